#include "document/automation_document.h"

#include "core/automation/automation_file.h"
#include "core/automation/graph_merge.h"
#include "core/base/console_output.h"
#include "core/base/file_io.h"
#include "document/document_commands.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSet>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>
#include <QUuid>
#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif
#include <algorithm>
#include <utility>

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

// The graph a file's bytes hold, or nothing when they hold no automation.
std::optional<AutomationGraph> graph_from_bytes(const QByteArray &bytes)
{
    std::optional<JsonValue> data = json_parse(bytes);
    if (!data || !data->is_object())
        return std::nullopt;
    const JsonObject &object = data->as_object();
    for (const char *member : {"nodes", "connections"}) {
        const JsonValue *value = object.find(QString::fromLatin1(member));
        if (value && !value->is_array())
            return std::nullopt;
    }
    return automation_graph_from_data(object);
}

} // namespace

// Enough of a file's identity to tell, without reading it, that it is still
// the one last seen: an atomic replace gives a new inode, an in-place write a
// new size or modification time.
AutomationDocument::FileStamp AutomationDocument::stamp_of(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {true, qint64(info.st_ino), qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
#else
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {true, 0, info.size(), info.lastModified().toMSecsSinceEpoch()};
#endif
}

namespace {

// What one locked write came to.
struct LockedWrite {
    bool written = false;
    bool conflict = false; // the file changed and merging was not allowed: nothing written
    AutomationGraph graph; // what was written (ours, or ours merged into the file's content)
    QByteArray bytes;
    AutomationDocument::FileStamp stamp; // of the file as written
    QString error;
};

// Under the file's lock: when the file still holds base_bytes (or is gone),
// ours is written; when another writer changed it, ours's changes since base
// are merged into its content and that is written -- or, without may_merge,
// nothing is and conflict is set.
LockedWrite write_locked(const QString &path, const AutomationGraph &base, const QByteArray &base_bytes,
                         bool base_known, const AutomationGraph &ours, bool may_merge)
{
    LockedWrite result;
    const AutomationFileLock lock(path);
    if (!lock.locked()) {
        result.error = lock.error();
        return result;
    }
    std::optional<AutomationGraph> merged;
    if (base_known) {
        const std::optional<QByteArray> current = QFileInfo::exists(path) ? read_file(path) : std::nullopt;
        if (current && *current != base_bytes) {
            if (std::optional<AutomationGraph> theirs = graph_from_bytes(*current)) {
                if (!may_merge) {
                    result.conflict = true;
                    return result;
                }
                merged = merge_graphs(base, ours, *theirs);
            }
        }
    }
    const AutomationGraph &out = merged ? *merged : ours;
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        result.error = QStringLiteral("Cannot create the directory %1").arg(dir);
        return result;
    }
    QByteArray bytes = json_dump(automation_data_from_graph(out), 4, base_bytes.size());
    if (!write_file_atomic(path, bytes, &result.error)) {
        if (result.error.isEmpty())
            result.error = QStringLiteral("unknown error");
        return result;
    }
    result.written = true;
    // Still under the lock: nobody else has written since.
    result.stamp = AutomationDocument::stamp_of(path);
    result.graph = merged ? std::move(*merged) : ours;
    result.bytes = std::move(bytes);
    return result;
}

} // namespace

AutomationDocument::AutomationDocument(const QString &path, AutomationGraph graph)
    : path_(path), graph_(std::move(graph)), undo_stack_(new QUndoStack(this)), save_timer_(new QTimer(this)),
      writer_(new QThreadPool(this)), watcher_(new QFileSystemWatcher(this)), disk_check_timer_(new QTimer(this))
{
    reindex();
    save_timer_->setSingleShot(true);
    connect(save_timer_, &QTimer::timeout, this, &AutomationDocument::start_pending_save);
    // One write at a time, in the order they were asked for.
    writer_->setMaxThreadCount(1);
    // A writer's rename shows as a change of the directory and of the file,
    // often twice: one look at the file for the lot.
    disk_check_timer_->setSingleShot(true);
    disk_check_timer_->setInterval(20);
    connect(disk_check_timer_, &QTimer::timeout, this, [this] { reload_from_disk(); });
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, &AutomationDocument::schedule_disk_check);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &AutomationDocument::schedule_disk_check);
}

AutomationDocument::~AutomationDocument()
{
    // Nothing may be left unwritten, and no write may outlive the document.
    if (save_pending_)
        save();
    writer_->waitForDone();
}

void AutomationDocument::set_base(AutomationGraph graph, QByteArray bytes)
{
    base_ = std::move(graph);
    base_bytes_ = std::move(bytes);
    base_known_ = true;
}

void AutomationDocument::watch()
{
    if (path_.isEmpty())
        return;
    // An atomic save puts a new file (a new inode) in place, which a watch on
    // the old one does not see: the directory is watched too, and the file is
    // watched again after every change.
    const QString dir = QFileInfo(path_).absolutePath();
    if (!watcher_->directories().contains(dir) && QFileInfo::exists(dir))
        watcher_->addPath(dir);
    if (QFileInfo::exists(path_)) {
        watcher_->removePath(path_);
        watcher_->addPath(path_);
    }
}

void AutomationDocument::schedule_disk_check()
{
    if (!disk_check_timer_->isActive())
        disk_check_timer_->start();
}

std::vector<std::shared_ptr<AutomationDocument>> AutomationDocument::all_open()
{
    std::vector<std::shared_ptr<AutomationDocument>> documents;
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    for (const std::weak_ptr<AutomationDocument> &weak : std::as_const(r.documents)) {
        if (std::shared_ptr<AutomationDocument> document = weak.lock())
            documents.push_back(std::move(document));
    }
    return documents;
}

std::shared_ptr<AutomationDocument> AutomationDocument::find_open(const QString &path)
{
    if (path.isEmpty())
        return nullptr;
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    return r.documents.value(registry_key(path)).lock();
}

template <typename MakeGraph>
std::shared_ptr<AutomationDocument> AutomationDocument::open_document(const QString &path, MakeGraph make_graph)
{
    // A document without a file is nobody else's.
    if (path.isEmpty())
        return std::shared_ptr<AutomationDocument>(new AutomationDocument(path, make_graph()));
    Registry &r = registry();
    const QString key = registry_key(path);
    QMutexLocker lock(&r.mutex);
    if (std::shared_ptr<AutomationDocument> open = r.documents.value(key).lock())
        return open;
    auto *document = new AutomationDocument(path, make_graph());
    std::shared_ptr<AutomationDocument> shared(document, [](AutomationDocument *doc) {
        {
            Registry &reg = registry();
            QMutexLocker unregister(&reg.mutex);
            // Under its key of the moment (a rename moves it); a newer document
            // of the same path may have taken the key meanwhile.
            auto it = reg.documents.find(doc->registry_key_);
            if (it != reg.documents.end() && it->expired())
                reg.documents.erase(it);
        }
        // A QObject is deleted on its own thread.
        if (QThread::currentThread() == doc->thread())
            delete doc;
        else
            doc->deleteLater();
    });
    document->registry_key_ = key;
    r.documents.insert(key, shared);
    return shared;
}

std::shared_ptr<AutomationDocument> AutomationDocument::open(const QString &path)
{
    bool made = false;
    QByteArray bytes;
    bool readable = false;
    std::shared_ptr<AutomationDocument> document = open_document(path, [&] {
        made = true;
        if (path.isEmpty())
            return AutomationGraph();
        AutomationGraphLoad load = load_automation_graph(path);
        readable = load.ok;
        bytes = std::move(load.file_bytes);
        return load.ok ? std::move(load.graph) : AutomationGraph();
    });
    if (made && !path.isEmpty()) {
        if (readable)
            document->set_base(document->graph_, std::move(bytes));
        document->watch();
    }
    return document;
}

std::shared_ptr<AutomationDocument> AutomationDocument::open(const QString &path, const JsonObject &data)
{
    bool made = false;
    std::shared_ptr<AutomationDocument> document = open_document(path, [&] {
        made = true;
        return automation_graph_from_data(data);
    });
    if (made && !path.isEmpty()) {
        // The editor has just read the file; what it holds now is the base.
        if (const std::optional<QByteArray> bytes = read_file(path); bytes && graph_from_bytes(*bytes))
            document->set_base(document->graph_, *bytes);
        document->watch();
    }
    return document;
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
    if (refuse_when_locked())
        return QString();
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
    if (refuse_when_locked())
        return false;
    if (node_index(id) < 0)
        return false;
    undo_stack_->push(new DeleteNodeCommand(this, id));
    return true;
}

bool AutomationDocument::move_node(const QString &id, const QPointF &position, int gesture, bool coalesce_save)
{
    if (refuse_when_locked())
        return false;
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
    if (refuse_when_locked())
        return false;
    const WorkflowNode *n = node(id);
    if (!n || n->title == title)
        return false;
    undo_stack_->push(new RenameNodeCommand(this, id, n->title, title));
    return true;
}

bool AutomationDocument::connect_nodes(const WorkflowConnection &connection)
{
    if (refuse_when_locked())
        return false;
    if (node_index(connection.source_id) < 0 || node_index(connection.destination_id) < 0)
        return false;
    undo_stack_->push(new ConnectCommand(this, connection));
    return true;
}

bool AutomationDocument::disconnect(int index)
{
    if (refuse_when_locked())
        return false;
    if (index < 0 || size_t(index) >= graph_.connections.size())
        return false;
    undo_stack_->push(new DisconnectCommand(this, index));
    return true;
}

bool AutomationDocument::set_node_code(const QString &id, const QString &code)
{
    if (refuse_when_locked())
        return false;
    const WorkflowNode *n = node(id);
    if (!n || n->code == code)
        return false;
    undo_stack_->push(new SetCodeCommand(this, id, n->code, code));
    return true;
}

bool AutomationDocument::set_node_outputs(const QString &id, const JsonValue &outputs, bool save_now)
{
    if (refuse_when_locked())
        return false;
    const WorkflowNode *n = node(id);
    if (!n || n->outputs == outputs)
        return false;
    undo_stack_->push(new SetOutputsCommand(this, {{id, n->outputs, outputs}}, save_now));
    return true;
}

bool AutomationDocument::set_run_outputs(const std::vector<std::pair<QString, JsonValue>> &outputs)
{
    if (locked_) {
        // A run's outputs are never refused: they wait for the unlock.
        deferred_outputs_.insert(deferred_outputs_.end(), outputs.begin(), outputs.end());
        return false;
    }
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
    if (refuse_when_locked())
        return false;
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
    if (refuse_when_locked())
        return false;
    if (std::none_of(ids.cbegin(), ids.cend(), [this](const QString &id) { return node_index(id) >= 0; }))
        return false;
    undo_stack_->push(new DeleteNodesCommand(this, ids));
    return true;
}

QStringList AutomationDocument::add_nodes(const AutomationGraph &piece, const QString &text)
{
    if (refuse_when_locked())
        return {};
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

bool AutomationDocument::refuse_when_locked()
{
    if (!locked_)
        return false;
    emit refused(lock_reason_);
    return true;
}

bool AutomationDocument::undo()
{
    if (refuse_when_locked() || !undo_stack_->canUndo())
        return false;
    undo_stack_->undo();
    return true;
}

bool AutomationDocument::redo()
{
    if (refuse_when_locked() || !undo_stack_->canRedo())
        return false;
    undo_stack_->redo();
    return true;
}

void AutomationDocument::set_locked(bool locked, const QString &reason)
{
    if (locked == locked_) {
        lock_reason_ = reason;
        return;
    }
    locked_ = locked;
    lock_reason_ = locked ? reason : QString();
    if (locked)
        return;
    // What waited for the unlock: the file first, then the run's outputs over it.
    if (std::exchange(disk_check_deferred_, false))
        reload_from_disk();
    if (!deferred_outputs_.empty())
        set_run_outputs(std::exchange(deferred_outputs_, {}));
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
        // is not reported, this save's is. Its result is taken first, so that
        // this save compares the file against what that write left.
        writer_->waitForDone();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        writing_ = 0;
    }
    QString error;
    if (path_.isEmpty()) {
        error = QStringLiteral("the name cannot serve as a file name");
    } else {
        LockedWrite result = write_locked(path_, base_, base_bytes_, base_known_, graph_, true);
        error = result.error;
        if (result.written) {
            const bool merged = !same_saved_graph(result.graph, graph_);
            set_base(result.graph, std::move(result.bytes));
            checked_stamp_ = result.stamp;
            if (merged) {
                // Another writer's change, found under the lock and merged:
                // the graph takes it in as part of this change.
                replace_graph(result.graph);
                emit reloaded();
            }
            watch();
        }
    }
    report_save(error, change_count_);
    return error.isEmpty();
}

void AutomationDocument::note_synced_change()
{
    ++change_count_;
    if (last_save_error_.isEmpty())
        saved_change_count_ = change_count_;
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
    // The worker gets its own copy of the graph: the next steps change this one
    // meanwhile. It writes only while the file still holds the base; a change
    // by another writer is merged by a save on this thread instead.
    writer_->start([this, path = path_, graph = graph_, base = base_, base_bytes = base_bytes_,
                    base_known = base_known_, write = writing_, changes = change_count_] {
        LockedWrite result = write_locked(path, base, base_bytes, base_known, graph, false);
        // The document waits for this task before it goes, so it is still there.
        QMetaObject::invokeMethod(
            this,
            [this, write, changes, result = std::move(result)] {
                if (result.written)
                    checked_stamp_ = result.stamp;
                finish_write(write, changes, result.error, result.graph, result.bytes, result.conflict);
            },
            Qt::QueuedConnection);
    });
}

void AutomationDocument::finish_write(quint64 write, quint64 changes, const QString &error,
                                      const AutomationGraph &graph, const QByteArray &bytes, bool conflict)
{
    // A save() since has waited for this write; its base counts all the same.
    if (error.isEmpty() && !conflict && write != 0)
        set_base(graph, bytes);
    if (write != writing_)
        return;
    writing_ = 0;
    if (conflict) {
        // Another writer got there first: merge on this thread, now.
        save();
        return;
    }
    watch();
    report_save(error, changes);
    start_pending_save();
}

// ---- Edits made by the commands ----

void AutomationDocument::insert_node(int index, WorkflowNode node)
{
    const QString id = node.id;
    index = std::clamp(index, 0, int(graph_.nodes.size()));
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
    index = std::clamp(index, 0, int(graph_.connections.size()));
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

int AutomationDocument::connection_index(const WorkflowConnection &connection, int hint) const
{
    const auto &list = graph_.connections;
    if (hint >= 0 && size_t(hint) < list.size() && same_connection(list[size_t(hint)], connection))
        return hint;
    for (size_t i = list.size(); i-- > 0;) {
        if (same_connection(list[i], connection))
            return int(i);
    }
    return -1;
}

void AutomationDocument::replace_graph(const AutomationGraph &next)
{
    const bool same_connections = [&] {
        if (next.connections.size() != graph_.connections.size())
            return false;
        for (size_t i = 0; i < next.connections.size(); ++i) {
            if (!same_connection(next.connections[i], graph_.connections[i]))
                return false;
        }
        return true;
    }();
    if (!same_connections) {
        for (int i = int(graph_.connections.size()) - 1; i >= 0; --i)
            take_connection(i);
    }
    QSet<QString> next_ids;
    for (const WorkflowNode &node : next.nodes)
        next_ids.insert(node.id);
    for (int i = int(graph_.nodes.size()) - 1; i >= 0; --i) {
        if (!next_ids.contains(graph_.nodes[size_t(i)].id))
            take_node(i);
    }
    for (size_t i = 0; i < next.nodes.size(); ++i) {
        const WorkflowNode &node = next.nodes[i];
        const int at = node_index(node.id);
        if (at != int(i)) {
            if (at >= 0)
                take_node(at);
            insert_node(int(i), node);
            continue;
        }
        const WorkflowNode &current = graph_.nodes[i];
        if (current.position != node.position)
            set_position(node.id, node.position);
        if (current.title != node.title)
            set_title(node.id, node.title);
        if (current.code != node.code)
            set_code(node.id, node.code);
        if (!(current.outputs == node.outputs))
            set_outputs(node.id, node.outputs);
    }
    if (!same_connections) {
        for (size_t i = 0; i < next.connections.size(); ++i)
            insert_connection(int(i), next.connections[i]);
    }
}

bool AutomationDocument::reload_from_disk()
{
    if (path_.isEmpty())
        return false;
    watch();
    if (locked_) {
        disk_check_deferred_ = true;
        return false;
    }
    if (writing_ || save_pending_) {
        // A write of this document is on its way; look again once it has landed.
        disk_check_timer_->start();
        return false;
    }
    // Taken before the read: a change after it shows at the next look.
    const FileStamp stamp = stamp_of(path_);
    if (stamp.exists && stamp == checked_stamp_)
        return false; // nothing new: another file of the folder changed
    const std::optional<QByteArray> bytes = stamp.exists ? read_file(path_) : std::nullopt;
    if (bytes)
        checked_stamp_ = stamp;
    // Gone (a delete or a rename, which their callers handle) or this document's own save.
    if (!bytes || (base_known_ && *bytes == base_bytes_))
        return false;
    std::optional<AutomationGraph> theirs = graph_from_bytes(*bytes);
    if (!theirs) {
        // Half-written by a program that does not replace files whole, or
        // broken by hand: nothing to take in; the next save merges again.
        return false;
    }
    AutomationGraph merged = base_known_ ? merge_graphs(base_, graph_, *theirs) : *theirs;
    const bool synced = same_saved_graph(merged, *theirs);
    set_base(std::move(*theirs), *bytes);
    if (same_saved_graph(merged, graph_)) {
        if (!synced)
            save(); // this document's unsaved part: written over the new base
        return false;
    }
    undo_stack_->push(new ReloadCommand(this, graph_, std::move(merged), synced));
    emit reloaded();
    return true;
}

void AutomationDocument::follow_rename(const QString &new_path)
{
    if (new_path.isEmpty() || new_path == path_)
        return;
    {
        Registry &r = registry();
        QMutexLocker lock(&r.mutex);
        auto it = r.documents.find(registry_key_);
        std::weak_ptr<AutomationDocument> self;
        if (it != r.documents.end()) {
            self = *it;
            r.documents.erase(it);
        }
        registry_key_ = registry_key(new_path);
        if (!self.expired())
            r.documents.insert(registry_key_, self);
    }
    if (!watcher_->files().isEmpty())
        watcher_->removePaths(watcher_->files());
    if (!watcher_->directories().isEmpty())
        watcher_->removePaths(watcher_->directories());
    path_ = new_path;
    // The renamed file holds this document's content (with its new `name`):
    // that is the base, and anything else in it is taken in as a reload.
    if (const std::optional<QByteArray> bytes = read_file(path_); bytes && graph_from_bytes(*bytes)) {
        set_base(*graph_from_bytes(*bytes), *bytes);
    }
    watch();
    emit path_changed(path_);
}
