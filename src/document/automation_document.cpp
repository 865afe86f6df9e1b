#include "document/automation_document.h"

#include "core/base/console_output.h"
#include "document/document_commands.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>
#include <QUuid>
#include <algorithm>

namespace {

// The open documents by canonical path; an entry dies with its document.
struct Registry {
    QMutex mutex;
    QHash<QString, std::weak_ptr<AutomationDocument>> documents;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

// One key for every spelling of a path: the canonical file when it exists,
// else the canonical directory and the file name, else the cleaned absolute path.
QString registry_key(const QString &path)
{
    const QFileInfo info(path);
    const QString file = info.canonicalFilePath();
    if (!file.isEmpty())
        return file;
    const QString dir = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (!dir.isEmpty())
        return QDir(dir).filePath(info.fileName());
    return QDir::cleanPath(info.absoluteFilePath());
}

AutomationGraph graph_from_file(const QString &path)
{
    AutomationGraphLoad load = load_automation_graph(path);
    return load.ok ? std::move(load.graph) : AutomationGraph();
}

} // namespace

AutomationDocument::AutomationDocument(const QString &path, AutomationGraph graph)
    : path_(path), graph_(std::move(graph)), undo_stack_(new QUndoStack(this)), save_timer_(new QTimer(this)),
      writer_(new QThreadPool(this))
{
    reindex();
    save_timer_->setSingleShot(true);
    connect(save_timer_, &QTimer::timeout, this, &AutomationDocument::start_pending_save);
    // One write at a time, in the order they were asked for.
    writer_->setMaxThreadCount(1);
}

AutomationDocument::~AutomationDocument()
{
    // Nothing may be left unwritten, and no write may outlive the document.
    if (save_pending_)
        save();
    writer_->waitForDone();
}

std::shared_ptr<AutomationDocument> AutomationDocument::find_open(const QString &path)
{
    if (path.isEmpty())
        return nullptr;
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    return r.documents.value(registry_key(path)).lock();
}

namespace {

template <typename MakeGraph>
std::shared_ptr<AutomationDocument> open_document(const QString &path, MakeGraph make_graph,
                                                  AutomationDocument *(*construct)(const QString &, AutomationGraph))
{
    // A document without a file is nobody else's.
    if (path.isEmpty())
        return std::shared_ptr<AutomationDocument>(construct(path, make_graph()));
    Registry &r = registry();
    const QString key = registry_key(path);
    QMutexLocker lock(&r.mutex);
    if (std::shared_ptr<AutomationDocument> open = r.documents.value(key).lock())
        return open;
    AutomationDocument *document = construct(path, make_graph());
    std::shared_ptr<AutomationDocument> shared(document, [key](AutomationDocument *doc) {
        {
            Registry &reg = registry();
            QMutexLocker unregister(&reg.mutex);
            // A newer document of the same path may have taken the key meanwhile.
            auto it = reg.documents.find(key);
            if (it != reg.documents.end() && it->expired())
                reg.documents.erase(it);
        }
        // A QObject is deleted on its own thread.
        if (QThread::currentThread() == doc->thread())
            delete doc;
        else
            doc->deleteLater();
    });
    r.documents.insert(key, shared);
    return shared;
}

} // namespace

std::shared_ptr<AutomationDocument> AutomationDocument::open(const QString &path)
{
    return open_document(
        path, [&path] { return path.isEmpty() ? AutomationGraph() : graph_from_file(path); },
        [](const QString &p, AutomationGraph g) { return new AutomationDocument(p, std::move(g)); });
}

std::shared_ptr<AutomationDocument> AutomationDocument::open(const QString &path, const JsonObject &data)
{
    return open_document(
        path, [&data] { return automation_graph_from_data(data); },
        [](const QString &p, AutomationGraph g) { return new AutomationDocument(p, std::move(g)); });
}

QString AutomationDocument::name() const { return QFileInfo(path_).completeBaseName(); }

const WorkflowNode *AutomationDocument::node(const QString &id) const
{
    const int i = node_index(id);
    return i >= 0 ? &graph_.nodes[size_t(i)] : nullptr;
}

int AutomationDocument::node_index(const QString &id) const { return index_of_.value(id, -1); }

void AutomationDocument::reindex()
{
    index_of_.clear();
    index_of_.reserve(qsizetype(graph_.nodes.size()));
    for (size_t i = 0; i < graph_.nodes.size(); ++i)
        index_of_.insert(graph_.nodes[i].id, int(i));
}

// ---- Gestures ----

QString AutomationDocument::add_node(const QString &title, const QPointF &position, const QString &code,
                                     const JsonValue &outputs)
{
    WorkflowNode node;
    do
        node.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    while (index_of_.contains(node.id));
    node.title = title;
    node.position = position;
    node.code = code;
    node.outputs = outputs;
    const QString id = node.id;
    undo_stack_->push(new AddNodeCommand(this, std::move(node)));
    return id;
}

bool AutomationDocument::delete_node(const QString &id)
{
    if (node_index(id) < 0)
        return false;
    undo_stack_->push(new DeleteNodeCommand(this, id));
    return true;
}

bool AutomationDocument::move_node(const QString &id, const QPointF &position, int gesture, bool coalesce_save)
{
    const WorkflowNode *n = node(id);
    if (!n || n->position == position)
        return false;
    // Only the save of this push is coalesced; undo and redo later save at once.
    coalesce_next_save_ = coalesce_save;
    undo_stack_->push(new MoveNodeCommand(this, id, n->position, position, gesture));
    coalesce_next_save_ = false;
    return true;
}

bool AutomationDocument::rename_node(const QString &id, const QString &title)
{
    const WorkflowNode *n = node(id);
    if (!n || n->title == title)
        return false;
    undo_stack_->push(new RenameNodeCommand(this, id, n->title, title));
    return true;
}

bool AutomationDocument::connect_nodes(const WorkflowConnection &connection)
{
    if (node_index(connection.source_id) < 0 || node_index(connection.destination_id) < 0)
        return false;
    undo_stack_->push(new ConnectCommand(this, connection));
    return true;
}

bool AutomationDocument::disconnect(int index)
{
    if (index < 0 || size_t(index) >= graph_.connections.size())
        return false;
    undo_stack_->push(new DisconnectCommand(this, index));
    return true;
}

bool AutomationDocument::set_node_code(const QString &id, const QString &code)
{
    const WorkflowNode *n = node(id);
    if (!n || n->code == code)
        return false;
    undo_stack_->push(new SetCodeCommand(this, id, n->code, code));
    return true;
}

bool AutomationDocument::set_node_outputs(const QString &id, const JsonValue &outputs, bool save_now)
{
    const WorkflowNode *n = node(id);
    if (!n || n->outputs == outputs)
        return false;
    undo_stack_->push(new SetOutputsCommand(this, {{id, n->outputs, outputs}}, save_now));
    return true;
}

bool AutomationDocument::set_run_outputs(const std::vector<std::pair<QString, JsonValue>> &outputs)
{
    std::vector<SetOutputsCommand::Change> changes;
    for (const auto &[id, value] : outputs) {
        const WorkflowNode *n = node(id);
        if (n && !(n->outputs == value))
            changes.push_back({id, n->outputs, value});
    }
    if (changes.empty())
        return false;
    undo_stack_->push(new SetOutputsCommand(this, std::move(changes)));
    return true;
}

bool AutomationDocument::move_nodes(const std::vector<std::pair<QString, QPointF>> &positions, int gesture,
                                    bool coalesce_save)
{
    std::vector<MoveNodesCommand::Move> moves;
    bool any_change = false;
    for (const auto &[id, position] : positions) {
        const WorkflowNode *n = node(id);
        if (!n)
            continue;
        // Unmoved nodes stay in the step, so that the steps of one drag keep matching.
        moves.push_back({id, n->position, position});
        any_change = any_change || n->position != position;
    }
    if (!any_change)
        return false;
    coalesce_next_save_ = coalesce_save;
    undo_stack_->push(new MoveNodesCommand(this, std::move(moves), gesture));
    coalesce_next_save_ = false;
    return true;
}

bool AutomationDocument::delete_nodes(const QStringList &ids)
{
    if (std::none_of(ids.cbegin(), ids.cend(), [this](const QString &id) { return node_index(id) >= 0; }))
        return false;
    undo_stack_->push(new DeleteNodesCommand(this, ids));
    return true;
}

QStringList AutomationDocument::add_nodes(const AutomationGraph &piece, const QString &text)
{
    if (piece.nodes.empty())
        return {};
    QHash<QString, QString> renamed;
    std::vector<WorkflowNode> nodes;
    QStringList ids;
    for (WorkflowNode node : piece.nodes) {
        QString id;
        do
            id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        while (index_of_.contains(id) || ids.contains(id));
        if (!renamed.contains(node.id))
            renamed.insert(node.id, id);
        node.id = id;
        ids.append(id);
        nodes.push_back(std::move(node));
    }
    std::vector<WorkflowConnection> connections;
    for (WorkflowConnection connection : piece.connections) {
        if (!renamed.contains(connection.source_id) || !renamed.contains(connection.destination_id))
            continue;
        connection.source_id = renamed.value(connection.source_id);
        connection.destination_id = renamed.value(connection.destination_id);
        connections.push_back(std::move(connection));
    }
    undo_stack_->push(new AddNodesCommand(this, std::move(nodes), std::move(connections), text));
    return ids;
}

int AutomationDocument::next_gesture()
{
    static int last = 0;
    if (++last <= 0)
        last = 1;
    return last;
}

// ---- The file ----

void AutomationDocument::save_change(bool save_now)
{
    ++change_count_;
    if (!save_now)
        return;
    if (coalesce_next_save_)
        save_soon();
    else
        save();
}

bool AutomationDocument::save()
{
    save_timer_->stop();
    save_pending_ = false;
    if (writing_) {
        // An older coalesced write must not land after this one; its outcome
        // is not reported, this save's is.
        writer_->waitForDone();
        writing_ = 0;
    }
    QString error;
    if (path_.isEmpty())
        error = QStringLiteral("the name cannot serve as a file name");
    else if (!save_automation_graph(path_, graph_, &error) && error.isEmpty())
        error = QStringLiteral("unknown error");
    report_save(error, change_count_);
    return error.isEmpty();
}

void AutomationDocument::report_save(const QString &error, quint64 changes)
{
    if (!error.isEmpty() && error != last_save_error_) {
        // Reported once per kind of failure, not at every step of a drag.
        console_print(QStringLiteral("Failed to save automation '%1': %2").arg(name(), error));
    }
    last_save_error_ = error;
    if (error.isEmpty())
        saved_change_count_ = changes;
    emit saved(error);
}

void AutomationDocument::save_soon()
{
    save_pending_ = true;
    start_pending_save();
}

void AutomationDocument::start_pending_save()
{
    if (!save_pending_ || writing_ || save_timer_->isActive())
        return;
    if (last_write_start_.isValid() && last_write_start_.elapsed() < SAVE_SOON_MS) {
        save_timer_->start(int(SAVE_SOON_MS - last_write_start_.elapsed()));
        return;
    }
    if (path_.isEmpty()) {
        save(); // fails at once and says why
        return;
    }
    save_pending_ = false;
    writing_ = ++writes_started_;
    last_write_start_.start();
    // The worker gets its own copy of the graph: the next steps change this one meanwhile.
    writer_->start([this, path = path_, graph = graph_, write = writing_, changes = change_count_] {
        QString error;
        if (!save_automation_graph(path, graph, &error) && error.isEmpty())
            error = QStringLiteral("unknown error");
        // The document waits for this task before it goes, so it is still there.
        QMetaObject::invokeMethod(
            this, [this, write, changes, error] { finish_write(write, changes, error); }, Qt::QueuedConnection);
    });
}

void AutomationDocument::finish_write(quint64 write, quint64 changes, const QString &error)
{
    // A save() since has waited for this write and written after it.
    if (write != writing_)
        return;
    writing_ = 0;
    report_save(error, changes);
    start_pending_save();
}

// ---- Edits made by the commands ----

void AutomationDocument::insert_node(int index, WorkflowNode node)
{
    const QString id = node.id;
    graph_.nodes.insert(graph_.nodes.begin() + index, std::move(node));
    reindex();
    emit node_added(id, index);
}

WorkflowNode AutomationDocument::take_node(int index)
{
    WorkflowNode node = std::move(graph_.nodes[size_t(index)]);
    graph_.nodes.erase(graph_.nodes.begin() + index);
    reindex();
    emit node_removed(node.id, index);
    return node;
}

void AutomationDocument::set_position(const QString &id, const QPointF &position)
{
    const int i = node_index(id);
    if (i < 0)
        return;
    graph_.nodes[size_t(i)].position = position;
    emit node_moved(id, position);
}

void AutomationDocument::set_title(const QString &id, const QString &title)
{
    const int i = node_index(id);
    if (i < 0)
        return;
    graph_.nodes[size_t(i)].title = title;
    emit node_renamed(id, title);
}

void AutomationDocument::set_code(const QString &id, const QString &code)
{
    const int i = node_index(id);
    if (i < 0)
        return;
    graph_.nodes[size_t(i)].code = code;
    emit node_code_changed(id, code);
}

void AutomationDocument::set_outputs(const QString &id, const JsonValue &outputs)
{
    const int i = node_index(id);
    if (i < 0)
        return;
    graph_.nodes[size_t(i)].outputs = outputs;
    emit node_outputs_changed(id);
}

void AutomationDocument::insert_connection(int index, WorkflowConnection connection)
{
    graph_.connections.insert(graph_.connections.begin() + index, std::move(connection));
    emit connection_added(index);
}

WorkflowConnection AutomationDocument::take_connection(int index)
{
    WorkflowConnection connection = std::move(graph_.connections[size_t(index)]);
    graph_.connections.erase(graph_.connections.begin() + index);
    emit connection_removed(index);
    return connection;
}
