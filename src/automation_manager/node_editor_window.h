#pragma once
// The window in which one automation is edited and run: the node palette
// beside the canvas, and a run button. A run goes on a worker thread, so the
// window keeps answering; the nodes show their state as it goes, the run
// button turns into a Stop button, and the graph cannot change until it ends.

#include "core/base/json_value.h"
#include "core/run/run_worker.h"

#include <QMainWindow>
#include <QString>

class CanvasWidget;
class NodePalette;
class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class RunEditGuard;
class RunStatusMarks;

class NodeEditorWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit NodeEditorWindow(const QString &automation_name, QWidget *parent = nullptr);
    // A run still going is stopped, and what finished is stored, first.
    ~NodeEditorWindow() override;

    QString automation_name;
    JsonObject automation_data;
    CanvasWidget *canvas_widget = nullptr;
    QPushButton *play_button = nullptr;
    // Fits the canvas's view to every node, or to the selected ones.
    QPushButton *fit_button = nullptr;
    NodePalette *palette = nullptr;
    // The title row's "Edit" button and its menu: the editing gestures of the
    // canvas, with their keys shown, for those who look for them in a menu.
    QPushButton *edit_button = nullptr;
    QMenu *edit_menu = nullptr;
    // Ctrl+Z; Ctrl+Shift+Z and Ctrl+Y: the automation document's history.
    QAction *undo_action = nullptr;
    QAction *redo_action = nullptr;

    void setup_ui();
    // The undo and redo actions of the window, with their keys.
    void setup_undo_actions();
    void setup_run_node_keys();
    // Fills edit_menu; its entries act as the canvas's keys do.
    void setup_edit_menu();
    // Reads (creating or completing) the automation file; an empty automation when it cannot be used.
    JsonObject load_automation();

    // Why the file could not be used at opening; empty when it could.
    QString load_error;
    // Where the bytes of an unusable file were kept before anything could replace it.
    QString kept_copy_path;
    // Set when an unusable file could not be kept aside: nothing may then write
    // the automation, so the canvas, the palette and the run button are disabled.
    bool read_only = false;
    // The message that told the user about an unusable file (empty when none).
    QString load_notice;

    // True from the run button's start of a run until its results are stored.
    bool run_in_progress() const { return run_worker_ != nullptr; }
    // The marks the last run left on the nodes.
    RunStatusMarks *run_marks() const { return run_marks_; }
    // Stops the run, waits for its worker, and stores what finished, as a
    // finished run would. Nothing when no run lasts.
    void stop_run_and_wait();

    // The message bar above the canvas: a failed save (with its reason, kept
    // until a save succeeds) or a note such as "Reloaded: NAME changed on disk".
    QFrame *message_bar = nullptr;
    QLabel *message_label = nullptr;
    enum class MessageKind { None, Information, Error };
    MessageKind message_kind() const { return message_kind_; }
    QString message_text() const;
    void show_message(MessageKind kind, const QString &text);
    void hide_message();

    // Adds a node (a template's) at the middle of the canvas's view, selected,
    // as one step of the history; its title gets a number when the name is
    // taken. Its id, or empty when the automation cannot change now (a run,
    // read-only): the status bar then says why.
    QString add_template_node(const QString &name, const QString &code);

    // The automation was renamed (its document followed the file): title and name follow.
    void follow_rename(const QString &new_name);

public slots:
    // The run button: starts a run of the automation on a worker, or stops
    // the one in progress. (The name is the button's of old: no busy cursor
    // is shown any more, the window keeps answering.)
    void run_automation_with_cursor();
    void start_run();
    // "Run this node": the node alone, its inputs the outputs its upstream
    // nodes hold; its outputs are stored as a run's. Nothing during a run.
    void run_node(const QString &node_id);
    // "Run from here": the node and every node downstream of it.
    void run_from_node(const QString &node_id);
    void stop_run();

signals:
    void closed();
    // After a run's results are stored (and saved).
    void run_ended(bool stopped);

protected:
    // During a run, asks whether to stop it; stops it before closing, or stays open.
    void closeEvent(QCloseEvent *event) override;

private:
    // Keeps an unusable file's bytes beside it (or turns the window read-only)
    // and tells the user once the window is up.
    void handle_unusable_file();

    // Starts a worker on the document's graph: every node when only_ids is empty.
    void start_worker(const QSet<QString> &only_ids, const QString &announcement);
    void on_run_finished(const WorkerRunResult &result);
    void show_run_button(bool running);

    RunWorker *run_worker_ = nullptr;
    RunStatusMarks *run_marks_ = nullptr;
    RunEditGuard *edit_guard_ = nullptr;
    QLabel *title_label_ = nullptr;
    MessageKind message_kind_ = MessageKind::None;
    // Once the user chose to discard unsaved changes, the close goes on.
    bool discarding_ = false;
};
