#pragma once
// The one model of an automation in the process: its graph, its file and its
// undo history. Editors, runs and scheduled runs of one automation share one
// document, so none of them can overwrite another's work.
//
// Reading. graph() is the truth; node(id) finds one node. The graph is written
// to the file by the core serializer (save_automation_graph), the same one the
// headless runner uses, so both write identical bytes.
//
// Changing. Every change is a QUndoCommand pushed on undo_stack(): call one of
// the gesture functions below (add_node, delete_node, move_node, ...), or push
// a command from document_commands.h yourself. A gesture that changes nothing
// pushes nothing and returns false.
//
// Saving. A change saves the whole file, atomically, right after it is applied
// (set_node_outputs with save_now false is the one change that waits for the
// next save); its undo and its redo save again in the same way. save() writes
// at once without a change. A failed save leaves the old file whole; its
// reason is in last_save_error() and is printed once per kind of failure.
// The steps of a drag are the exception (move_node with coalesce_save): their
// saves are coalesced and written on a worker thread from a copy of the graph,
// at most one write at a time and one start per SAVE_SOON_MS, so that a step
// never waits for the disk; the next save() (the end of the drag) or the end of
// the document writes whatever is still unwritten, after any write in flight.
//
// Signals. Views follow the fine-grained signals below. Each is emitted after
// the graph has changed and before the file is written.
//
// Threads. A document lives on the thread that opened it (the user-interface
// thread). Work on another thread takes a copy of graph() and brings its
// result back as one command, pushed on the document's thread.

#include "core/automation/automation_graph.h"
#include "core/base/json_value.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QThreadPool;
class QTimer;
class QUndoCommand;
class QUndoStack;

class AutomationDocument final : public QObject {
    Q_OBJECT
public:
    // ---- One document per automation ----

    // The document of the automation file at path, shared with everyone who
    // holds it already; documents are keyed by canonical path. A document not
    // open yet reads the file (a missing or unusable file gives an empty graph
    // and is left as it is until the first change). The document lives while
    // someone holds it.
    static std::shared_ptr<AutomationDocument> open(const QString &path);
    // The same, but a document not open yet starts from data (an automation
    // object as the editor read it) instead of reading the file. An empty path
    // (a name that cannot be a file name) gives a document of its own whose
    // every save fails.
    static std::shared_ptr<AutomationDocument> open(const QString &path, const JsonObject &data);
    // The document of path when someone holds it open, else null.
    static std::shared_ptr<AutomationDocument> find_open(const QString &path);

    ~AutomationDocument() override;

    // ---- Reading ----

    QString path() const { return path_; }
    // The automation's name: the file stem.
    QString name() const;
    const AutomationGraph &graph() const { return graph_; }
    // The node with id, or null.
    const WorkflowNode *node(const QString &id) const;
    // Index of the node in graph().nodes, or -1.
    int node_index(const QString &id) const;
    QUndoStack *undo_stack() const { return undo_stack_; }

    // ---- Gestures: each pushes one command ----

    // A new node with a fresh random id, appended; returns its id.
    QString add_node(const QString &title, const QPointF &position, const QString &code = QString(),
                     const JsonValue &outputs = JsonObject{});
    // Removes the node and every connection at either of its ports.
    bool delete_node(const QString &id);
    // Moves a node. Moves of one node with the same non-zero gesture number
    // (one drag) merge into one step of the history. With coalesce_save, the
    // file is written by save_soon() instead of at once.
    bool move_node(const QString &id, const QPointF &position, int gesture = 0, bool coalesce_save = false);
    bool rename_node(const QString &id, const QString &title);
    // Appends a connection; not judged by the rules of the canvas.
    bool connect_nodes(const WorkflowConnection &connection);
    // Removes the connection at index of graph().connections.
    bool disconnect(int index);
    bool set_node_code(const QString &id, const QString &code);
    // One node's outputs (a test run). With save_now false the file is written
    // by the next save, not by this change.
    bool set_node_outputs(const QString &id, const JsonValue &outputs, bool save_now = true);
    // The outputs of a run, as one step: node id -> outputs.
    bool set_run_outputs(const std::vector<std::pair<QString, JsonValue>> &outputs);
    // Moves several nodes as one step: id -> new position. Moves of the same
    // nodes with the same non-zero gesture (one drag) merge; coalesce_save as for move_node.
    bool move_nodes(const std::vector<std::pair<QString, QPointF>> &positions, int gesture = 0,
                    bool coalesce_save = false);
    // Removes several nodes and every connection at their ports as one step.
    bool delete_nodes(const QStringList &ids);
    // Appends a piece of graph (a paste) as one step: every node gets a fresh
    // id, the connections among them follow; connections naming a node not in
    // the piece are left out. Returns the new ids, in the piece's order.
    QStringList add_nodes(const AutomationGraph &piece, const QString &text = QStringLiteral("Paste nodes"));
    // A number for move_node that no earlier drag used.
    static int next_gesture();

    // ---- The file ----

    // Writes the graph now; false (and the file left whole) on failure. A
    // coalesced save in flight is waited for first; one still pending is done by this.
    bool save();
    // Has the graph written soon, from a worker thread: at once when no write
    // is in flight and none started in the last SAVE_SOON_MS, else once both hold.
    // saved() tells the outcome, as for save().
    void save_soon();
    static constexpr int SAVE_SOON_MS = 30;
    // Changes applied so far (undo and redo included), and how many of them the
    // file held after the last successful save.
    quint64 change_count() const { return change_count_; }
    quint64 saved_change_count() const { return saved_change_count_; }
    // Why the last save failed; empty after a successful one.
    QString last_save_error() const { return last_save_error_; }

signals:
    void node_added(const QString &id, int index);
    void node_removed(const QString &id, int index);
    void node_moved(const QString &id, const QPointF &position);
    void node_renamed(const QString &id, const QString &title);
    void node_code_changed(const QString &id, const QString &code);
    void node_outputs_changed(const QString &id);
    void connection_added(int index);
    void connection_removed(int index);
    // After every write attempt, with the reason of a failure (empty on success).
    void saved(const QString &error);

private:
    AutomationDocument(const QString &path, AutomationGraph graph);

    // The edits the commands make; each emits its signal and does not save.
    friend class AddNodeCommand;
    friend class DeleteNodeCommand;
    friend class MoveNodeCommand;
    friend class RenameNodeCommand;
    friend class ConnectCommand;
    friend class DisconnectCommand;
    friend class SetCodeCommand;
    friend class SetOutputsCommand;
    friend class MoveNodesCommand;
    friend class DeleteNodesCommand;
    friend class AddNodesCommand;
    void insert_node(int index, WorkflowNode node);
    WorkflowNode take_node(int index);
    void set_position(const QString &id, const QPointF &position);
    void set_title(const QString &id, const QString &title);
    void set_code(const QString &id, const QString &code);
    void set_outputs(const QString &id, const JsonValue &outputs);
    void insert_connection(int index, WorkflowConnection connection);
    WorkflowConnection take_connection(int index);
    void reindex();
    // After a command has applied or reverted its change: saves at once, or
    // soon for the step of a drag (see move_node).
    friend class DocumentCommand;
    void save_change(bool save_now);
    void start_pending_save();
    void finish_write(quint64 write, quint64 changes, const QString &error);
    void report_save(const QString &error, quint64 changes);

    QString path_;
    AutomationGraph graph_;
    QHash<QString, int> index_of_;
    QUndoStack *undo_stack_ = nullptr;
    QString last_save_error_;
    quint64 change_count_ = 0;
    quint64 saved_change_count_ = 0;
    // Coalesced saves: the one in flight (its number, 0 for none), whether
    // another is due, when the last one started, and the thread that writes.
    bool coalesce_next_save_ = false;
    bool save_pending_ = false;
    quint64 writing_ = 0;
    quint64 writes_started_ = 0;
    QElapsedTimer last_write_start_;
    QTimer *save_timer_ = nullptr;
    QThreadPool *writer_ = nullptr;
};
