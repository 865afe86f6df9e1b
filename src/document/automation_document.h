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
// Other writers. The document remembers the content it last read or wrote
// (its base). Every save happens under the file's AutomationFileLock: when the
// file no longer holds the base (another writer saved meanwhile), the
// document's changes are merged into the file's content by node id
// (merge_graphs) and that is written, so neither side loses anything. The
// file is watched: a change on disk that is not the document's own save is
// merged in as one undoable step ("Reload"), and reloaded() says so.
//
// Run lock. While set_locked(true) lasts, every gesture, undo and redo is
// refused (refused() says why) and changes from disk wait for the unlock.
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

class QFileSystemWatcher;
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
    // Every document someone holds open now.
    static std::vector<std::shared_ptr<AutomationDocument>> all_open();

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
    // The history, refused while locked like every gesture.
    bool undo();
    bool redo();

    // ---- Run lock ----

    // While locked, the graph cannot change: every gesture, undo and redo is
    // refused with reason (told through refused()). Outputs given meanwhile
    // and changes found on disk are taken in at the unlock.
    void set_locked(bool locked, const QString &reason = QString());
    bool is_locked() const { return locked_; }
    QString lock_reason() const { return lock_reason_; }

    // ---- Other writers ----

    // Looks at the file now: when another writer changed it, its content is
    // merged in (see above). Returns whether the graph changed. The watcher
    // calls this by itself; callers that just replaced the file (an import)
    // may call it at once.
    bool reload_from_disk();
    // The automation was renamed (its file moved to new_path, which now holds
    // its content): the document follows it, keyed and watched under the new path.
    void follow_rename(const QString &new_path);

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

    // What tells a file apart from its earlier versions without reading it.
    struct FileStamp {
        bool exists = false;
        qint64 inode = 0;
        qint64 size = 0;
        qint64 modified = 0;
        bool operator==(const FileStamp &) const = default;
    };
    static FileStamp stamp_of(const QString &path);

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
    // Another writer's change was merged in from the file.
    void reloaded();
    // A change was refused because the document is locked.
    void refused(const QString &reason);
    // follow_rename() moved the document to another file.
    void path_changed(const QString &path);

private:
    AutomationDocument(const QString &path, AutomationGraph graph);
    template <typename MakeGraph>
    static std::shared_ptr<AutomationDocument> open_document(const QString &path, MakeGraph make_graph);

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
    friend class ReloadCommand;
    void insert_node(int index, WorkflowNode node);
    WorkflowNode take_node(int index);
    void set_position(const QString &id, const QPointF &position);
    void set_title(const QString &id, const QString &title);
    void set_code(const QString &id, const QString &code);
    void set_outputs(const QString &id, const JsonValue &outputs);
    void insert_connection(int index, WorkflowConnection connection);
    WorkflowConnection take_connection(int index);
    // Index of a connection equal to connection, hint first; -1 when none.
    int connection_index(const WorkflowConnection &connection, int hint) const;
    void reindex();
    // Brings graph() to next with the fine-grained signals, so views follow
    // without being rebuilt (and keep their pan and zoom).
    void replace_graph(const AutomationGraph &next);
    bool refuse_when_locked();
    // Sets the base: what the file holds now, as far as this document knows.
    void set_base(AutomationGraph graph, QByteArray bytes);
    void watch();
    void schedule_disk_check();
    // After a command has applied or reverted its change: saves at once, or
    // soon for the step of a drag (see move_node).
    friend class DocumentCommand;
    void save_change(bool save_now);
    // A change that the file already holds (a reload of what is on disk).
    void note_synced_change();
    void start_pending_save();
    void finish_write(quint64 write, quint64 changes, const QString &error, const AutomationGraph &graph,
                      const QByteArray &bytes, bool conflict);
    void report_save(const QString &error, quint64 changes);

    QString path_;
    QString registry_key_;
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
    // The content the file held when this document last read or wrote it.
    AutomationGraph base_;
    QByteArray base_bytes_;
    bool base_known_ = false;
    // The file as this document last read or wrote it.
    FileStamp checked_stamp_;
    QFileSystemWatcher *watcher_ = nullptr;
    QTimer *disk_check_timer_ = nullptr;
    bool locked_ = false;
    QString lock_reason_;
    bool disk_check_deferred_ = false;
    std::vector<std::pair<QString, JsonValue>> deferred_outputs_;
};
