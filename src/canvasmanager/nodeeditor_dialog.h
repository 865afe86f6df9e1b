#pragma once
// Modal dialog to read, edit, test-run and save one node's Python code, with
// the inputs the node would receive and the outputs it published.

#include "canvasmanager/code_editor.h"
#include "core/base/json_value.h"
#include "core/run/node_runner.h"

#include <QDialog>
#include <QPointer>
#include <memory>

class NodeWidget;
class QDialogButtonBox;
class QListWidget;
class QPlainTextEdit;
class QProcess;
class QPushButton;
class QTemporaryFile;
class QTextEdit;
class QTimer;

class NodeEditorDialog final : public QDialog {
    Q_OBJECT
public:
    // inputs: the node's input map (an object), or a list of names; null counts as an empty list.
    explicit NodeEditorDialog(NodeWidget *node, const JsonValue &inputs = JsonValue(),
                              const QString &initial_code = QString(), QWidget *parent = nullptr);
    ~NodeEditorDialog() override;

    // The edited node; null once it is gone from the canvas.
    QPointer<NodeWidget> node;
    JsonValue inputs;
    // Null until Save; then {"code": text, "outputs": [names]}.
    JsonValue result_data;

    QListWidget *inputs_list = nullptr;
    QTextEdit *outputs_edit = nullptr;
    // The code field: a plain-text code editor with line numbers and Python colours.
    CodeEditor *code_edit = nullptr;
    QPlainTextEdit *terminal_output = nullptr;
    QDialogButtonBox *button_box = nullptr;
    QPushButton *play_button = nullptr;

    // How long a test run may take before it is stopped.
    int test_run_timeout_seconds = NODE_TIMEOUT_SECONDS;

    // The code shown for a node that has none yet.
    static QString template_code();
    // What a test run gets when the node has no inputs: matches the template's example.
    static JsonObject sample_inputs();
    // The terminal's line for a test run that finished without printing anything.
    static QString nothing_printed_text();
    // The input map a test run uses.
    JsonObject test_run_inputs() const;
    bool is_test_running() const;

public slots:
    void on_save();
    // Starts a test run in a child interpreter and returns at once; the
    // terminal and the outputs are filled when it ends (test_run_finished).
    void on_run_code();

signals:
    void test_run_finished();

protected:
    // Closing the dialog in any way stops a test run that is still going.
    void done(int result) override;

private:
    void build_layout();
    void apply_looks();
    void show_outputs(const JsonValue &outputs);
    void on_test_process_finished();
    void report_test_run(const QString &status_line, const QString &captured);
    void stop_test_run();
    void set_running(bool running);

    QPointer<QProcess> test_process_;
    std::unique_ptr<QTemporaryFile> result_file_;
    QTimer *test_timer_ = nullptr;
    bool test_timed_out_ = false;
};
