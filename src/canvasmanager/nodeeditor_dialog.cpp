/*
 * Builds a modal dialog for editing the Python code of one node and test-running it in a child
 * interpreter. The constructor fills the panes from the inputs given and the node's data; saving
 * writes the code into the canvas's document and leaves a summary in result_data. A test run is
 * asynchronous: the code and inputs go to the child through its standard input, a temporary file
 * brings back the outcome, and the finish handler turns that into terminal text and node outputs.
 * The current process pointer marks a run in progress, so the paths that end a started run clear
 * it, drop the result file and re-enable the button.
 */
#include "canvasmanager/nodeeditor_dialog.h"

#include "canvasmanager/code_editor.h"
#include "canvasmanager/node.h"
#include "canvasmanager/canvas_widget.h"
#include "core/run/python_interpreter.h"
#include "core/run/python_text.h"
#include "core/automation/run_outputs.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryFile>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Both button texts hold non-ASCII characters in narrow literals and are read with fromUtf8, so
// the narrow execution character set has to be UTF-8.
const char RUN_BUTTON_TEXT[] = "\u25B6 Run Code";
const char RUNNING_BUTTON_TEXT[] = "Running\u2026";

// Runs the node code in the child interpreter. The code and the inputs come
// on standard input as one JSON document, never on the command line; the
// outcome goes to the file named by the only argument, so that everything the
// code prints on standard output and standard error stays its own.
// Namespaces: globals with the built-ins, `inputs` and one variable per input
// key; a separate locals mapping where top-level names land and `outputs` is read.
const char TEST_RUN_HARNESS[] = R"PY(import sys
# -c puts the working directory first on the module path: a json.py lying
# there must not stand in for the real module (node runs do not see it either).
if sys.path and sys.path[0] == '':
    del sys.path[0]
import builtins, json

def _quorvel_test_run():
    payload = json.loads(sys.stdin.buffer.read().decode('utf-8'))
    result_path = sys.argv[1]

    def report(text):
        with open(result_path, 'w', encoding='utf-8') as f:
            f.write(text)

    node_inputs = payload['inputs']
    scope_globals = {'__builtins__': builtins, 'inputs': node_inputs}
    scope_globals.update(node_inputs)
    scope_locals = {}
    try:
        exec(compile(payload['code'], '<node code>', 'exec'), scope_globals, scope_locals)
    except SystemExit as e:
        code = e.code if e.code is None or isinstance(e.code, int) else repr(e.code)
        report(json.dumps({'status': 'exit', 'code': code}))
        return
    except BaseException as e:
        report(json.dumps({'status': 'error', 'message': str(e)}))
        return
    outputs = scope_locals.get('outputs', {})
    try:
        text = json.dumps({'status': 'ok', 'outputs': outputs}, default=repr)
    except Exception:
        try:
            text = json.dumps({'status': 'ok', 'outputs': {k: repr(v) for k, v in outputs.items()}})
        except Exception as e:
            text = json.dumps({'status': 'error', 'message': 'The outputs cannot be stored as JSON: ' + str(e)})
    report(text)

_quorvel_test_run()
)PY";

const char TEMPLATE_CODE[] = R"PY(# Node code template
# ------------------
# The incoming variables are available through the dictionary `inputs`,
# written as inputs['variable_name'].
# Input variables whose names are valid identifiers are also available as
# variables of their own (for example `text`).
# At the end, set a dictionary named `outputs` to expose values to the
# downstream nodes.
#
# A script follows these steps:
#   1. read the inputs
#   2. process them
#   3. assign the results into `outputs`
#
# Keep values serializable: text, whole numbers, floating-point numbers,
# lists and dictionaries.

# --- Example ---
# `inputs` exists in this dialog's test run; a workflow run hands over the
# same map as `_node_inputs`.
inputs = globals().get('inputs', globals().get('_node_inputs', {}))

text = inputs.get('text', '')
user_id = inputs.get('user_id', None)

cleaned_text = text.strip()
summary = cleaned_text[:200]  # a naive summary: the first 200 characters

outputs = {
    'cleaned_text': cleaned_text,
    'summary': summary,
}
)PY";

const char MONO_FONTS[] = "font-family: Consolas, \"Courier New\", monospace;";

// Python's truth test: empty containers, empty text, zero, False and None are false.
bool is_truthy(const JsonValue &v)
{
    // No default branch, so a compiler that warns about unhandled enumerators can point here when
    // JsonValue gains a type.
    switch (v.type()) {
    case JsonValue::Type::Null: return false;
    case JsonValue::Type::Bool: return v.to_bool();
    case JsonValue::Type::Int: return v.to_int() != 0;
    case JsonValue::Type::Double: return v.to_double() != 0.0;
    case JsonValue::Type::String: return !v.to_string().isEmpty();
    case JsonValue::Type::Array: return !v.as_array().empty();
    case JsonValue::Type::Object: return !v.as_object().empty();
    }
    return false;
}

// The box comes back without a parent and owns the content through its layout; the caller has to
// put it into a splitter or layout that adopts it.
QGroupBox *group(const QString &title, QWidget *content)
{
    auto *box = new QGroupBox(title);
    auto *layout = new QVBoxLayout(box);
    layout->addWidget(content);
    return box;
}

} // namespace

// Null inputs become an empty array, which lists nothing and makes test runs use the sample
// inputs. The widgets must exist before the looks and the contents are applied, so build_layout()
// comes first.
NodeEditorDialog::NodeEditorDialog(NodeWidget *node_, const JsonValue &inputs_, const QString &initial_code,
                                   QWidget *parent)
    : QDialog(parent), node(node_), inputs(inputs_.is_null() ? JsonValue(JsonArray{}) : inputs_)
{
    // The node may be null: the title then ends after the dash, and later uses of the node are
    // guarded in the same way.
    setWindowTitle(QStringLiteral("Edit Node \u2014 %1").arg(node ? node->title() : QString()));
    setModal(true);
    resize(1200, 800);

    build_layout();
    apply_looks();

    // Inputs, shown as node code would print them.
    if (inputs.is_object()) {
        for (const auto &[key, value] : inputs.as_object())
            inputs_list->addItem(QStringLiteral("%1 = %2").arg(key, python_str(value)));
    } else if (inputs.is_array()) {
        for (const JsonValue &name : inputs.as_array())
            inputs_list->addItem(python_str(name));
    }

    // The code given wins, then the node's own, then the template. The first test is for empty
    // text and the second for blank text: initial code of two spaces skips the node's code, yet is
    // still replaced by the template.
    QString code = initial_code;
    if (code.isEmpty() && node)
        code = node->code();
    if (code.trimmed().isEmpty())
        code = template_code();
    code_edit->setPlainText(code);

    // Null or empty outputs leave the pane blank; without the test, null would be written out as a
    // value.
    if (node && is_truthy(node->outputs()))
        show_outputs(node->outputs());

    test_timer_ = new QTimer(this);
    test_timer_->setSingleShot(true);
    // The timeout only marks the run and kills the child. The reporting is left to
    // on_test_process_finished(), which runs once the process has ended and reads the mark. With
    // no run in progress a late timeout does nothing.
    connect(test_timer_, &QTimer::timeout, this, [this] {
        if (!test_process_)
            return;
        test_timed_out_ = true;
        test_process_->kill();
    });
}

// Covers a dialog deleted without passing through done(). The child widgets still exist here,
// since QWidget's destructor deletes them later, so stop_test_run() may touch the button.
NodeEditorDialog::~NodeEditorDialog() { stop_test_run(); }

void NodeEditorDialog::build_layout()
{
    inputs_list = new QListWidget;
    inputs_list->setSelectionMode(QAbstractItemView::NoSelection);
    inputs_list->setFocusPolicy(Qt::NoFocus);

    outputs_edit = new QTextEdit;
    outputs_edit->setReadOnly(true);
    outputs_edit->setAcceptRichText(false);

    code_edit = new CodeEditor;

    terminal_output = new QPlainTextEdit;
    terminal_output->setReadOnly(true);

    auto *left = new QSplitter(Qt::Vertical);
    left->addWidget(group(QStringLiteral("Available Inputs"), inputs_list));
    left->addWidget(group(QStringLiteral("Detected Outputs"), outputs_edit));
    // Inputs and outputs share extra height equally; on the right the code takes three parts to
    // the terminal's one.
    left->setStretchFactor(0, 1);
    left->setStretchFactor(1, 1);

    auto *right = new QSplitter(Qt::Vertical);
    right->addWidget(group(QStringLiteral("Python Code"), code_edit));
    right->addWidget(group(QStringLiteral("Terminal Window"), terminal_output));
    right->setStretchFactor(0, 3);
    right->setStretchFactor(1, 1);

    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);

    button_box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    // ActionRole emits neither accepted nor rejected, so a click on this button leaves the dialog
    // open.
    play_button = button_box->addButton(QString::fromUtf8(RUN_BUTTON_TEXT), QDialogButtonBox::ActionRole);
    // Push buttons in a QDialog are auto-default and can answer the Enter key; a run should start
    // only from this button itself.
    play_button->setAutoDefault(false);
    play_button->setToolTip(QStringLiteral("Test-run the code with the inputs shown (or sample inputs)"));
    connect(button_box, &QDialogButtonBox::accepted, this, &NodeEditorDialog::on_save);
    connect(button_box, &QDialogButtonBox::rejected, this, &NodeEditorDialog::reject);
    connect(play_button, &QPushButton::clicked, this, &NodeEditorDialog::on_run_code);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addWidget(button_box);
}

void NodeEditorDialog::apply_looks()
{
    setStyleSheet(QStringLiteral(
        "NodeEditorDialog { background-color: #2a2a2a; }"
        "QGroupBox { color: #d4d4d4; border: 1px solid #444444; margin-top: 10px;"
        " padding: 10px 5px 5px 5px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 10px;"
        " padding: 0 3px; }"
        "QLabel { color: #d4d4d4; }"));
    inputs_list->setStyleSheet(
        QStringLiteral("QListWidget { background-color: #1e1e1e; color: #d4d4d4; border: 1px solid #444444; }"));
    outputs_edit->setStyleSheet(
        QStringLiteral("QTextEdit { background-color: #1e1e1e; color: #d4d4d4; border: 1px solid #444444; }"));
    code_edit->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: #151515; color: #d4d4d4; %1"
                                            " font-size: 13px; border: 1px solid #444444; }")
                                 .arg(QLatin1String(MONO_FONTS)));
    terminal_output->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: #000000; color: #00ff00; %1"
                                                  " font-size: 12px; border: 1px solid #444444; }")
                                       .arg(QLatin1String(MONO_FONTS)));
    // Tabs as wide as four spaces of the code font.
    code_edit->ensurePolished();
    // The width is measured after the polish above, so that the style sheet's font is the one in
    // effect. A space 7 pixels wide gives tab stops every 28.
    code_edit->setTabStopDistance(code_edit->fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 4);
}

QString NodeEditorDialog::template_code() { return QString::fromUtf8(TEMPLATE_CODE); }

// The keys match those the template reads, so the untouched template runs: both of its outputs
// become "example input".
JsonObject NodeEditorDialog::sample_inputs()
{
    return JsonObject{{QStringLiteral("text"), QStringLiteral("example input")}, {QStringLiteral("user_id"), 123}};
}

QString NodeEditorDialog::nothing_printed_text() { return QStringLiteral("(The code ran and printed nothing.)"); }

// Only a non-empty object carries values to run with. An array such as ["text"] lists names alone,
// so it too falls back to the samples.
JsonObject NodeEditorDialog::test_run_inputs() const
{
    if (inputs.is_object() && !inputs.as_object().empty())
        return inputs.as_object();
    return sample_inputs();
}

bool NodeEditorDialog::is_test_running() const { return !test_process_.isNull(); }

// Replaces the pane's text with one line per entry: {"a": 1} becomes "a: 1", an array gives one
// line per element, and a single value gives one line.
void NodeEditorDialog::show_outputs(const JsonValue &outputs)
{
    QStringList lines;
    if (outputs.is_object()) {
        for (const auto &[key, value] : outputs.as_object())
            lines << QStringLiteral("%1: %2").arg(key, python_str(value));
    } else if (outputs.is_array()) {
        for (const JsonValue &element : outputs.as_array())
            lines << python_str(element);
    } else {
        lines << python_str(outputs);
    }
    outputs_edit->setPlainText(lines.join(QLatin1Char('\n')));
}

// Writes the code to the document first, then fills result_data, and accepts last, because
// accept() ends the dialog and its caller may read the result right after. accept() goes through
// done(), so saving also stops a test run in progress.
void NodeEditorDialog::on_save()
{
    const QString code = code_edit->toPlainText();
    JsonArray output_names;
    if (node) {
        // One step of the document's history, saved; unchanged code is saved all the same.
        node->canvas->save_edit(node->canvas->document()->set_node_code(node->id, code));
        // Only an object has names to report; outputs of another kind, or no node, leave the list
        // empty.
        if (node->outputs().is_object()) {
            for (const auto &[key, value] : node->outputs().as_object())
                output_names.emplace_back(key);
        }
    }
    result_data = JsonObject{{QStringLiteral("code"), code}, {QStringLiteral("outputs"), std::move(output_names)}};
    accept();
}

// Only the run button is disabled. The code stays editable during a run, which works on the text
// copied when it started.
void NodeEditorDialog::set_running(bool running)
{
    play_button->setEnabled(!running);
    play_button->setText(QString::fromUtf8(running ? RUNNING_BUTTON_TEXT : RUN_BUTTON_TEXT));
    // The placeholder shows only while the terminal is empty, so it never
    // mixes with what the run prints.
    terminal_output->setPlaceholderText(running ? QStringLiteral("Running the code\u2026") : QString());
    if (running)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

// Starts a run and returns at once. The end arrives through the finished signal, or through
// errorOccurred when the interpreter does not start.
void NodeEditorDialog::on_run_code()
{
    // A second run would overwrite the process pointer and result file of the first, whose end
    // could then no longer be handled.
    if (is_test_running())
        return;
    const QString code = code_edit->toPlainText();
    terminal_output->clear();
    // Left set by an earlier timeout, this would make the new run be reported as stopped.
    test_timed_out_ = false;

    QString problem;
    const QString program = python_interpreter(&problem);
    // The X's are replaced to make a unique name. Resetting the pointer later also removes the
    // file from disk.
    result_file_ = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/quorvel_test_run_XXXXXX.json"));
    if (program.isEmpty() || !result_file_->open()) {
        if (program.isEmpty())
            report_test_run(QStringLiteral("Error: %1").arg(problem), QString());
        else
            report_test_run(QStringLiteral("Error: Cannot create a file for the test run: %1")
                                .arg(result_file_->errorString()),
                            QString());
        // Nothing has been marked as running yet, so only the file needs dropping. The signal is
        // still emitted, so a listener waiting for the end is not left waiting.
        result_file_.reset();
        emit test_run_finished();
        return;
    }
    // Closing keeps the file and its name; the child opens it by that name to write, and the
    // finish handler reopens it to read.
    result_file_->close();

    auto *process = new QProcess(this);
    test_process_ = process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Makes the child print in UTF-8 whatever the system's locale, to match the decoding in
    // on_test_process_finished().
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    process->setProcessEnvironment(env);
    process->setProgram(program);
    // -u turns off Python's output buffering, so text printed before a timeout kill is not lost
    // with the process. With -c, the file name after the script arrives as sys.argv[1].
    process->setArguments({QStringLiteral("-u"), QStringLiteral("-c"), QString::fromUtf8(TEST_RUN_HARNESS),
                           result_file_->fileName()});
    connect(process, &QProcess::finished, this, &NodeEditorDialog::on_test_process_finished);
    // Handles a failed start only, since QProcess emits no finished signal then. Other errors,
    // such as the crash reported after a kill, are followed by finished and handled there.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || process != test_process_)
            return;
        test_timer_->stop();
        report_test_run(QStringLiteral("Error: Cannot start the Python interpreter: %1").arg(process->errorString()),
                        QString());
        test_process_ = nullptr;
        process->deleteLater();
        result_file_.reset();
        set_running(false);
        emit test_run_finished();
    });

    // Set before start(), so that a failure reported during that call has the last word and leaves
    // the button enabled.
    set_running(true);
    process->start();
    const JsonObject payload{{QStringLiteral("code"), code}, {QStringLiteral("inputs"), test_run_inputs()}};
    process->write(json_dump(JsonValue(payload)));
    // The harness reads standard input to its end, so without this it would wait until the
    // timeout. Node code that calls input() finds no text left.
    process->closeWriteChannel();
    // The timer counts milliseconds: a limit of 30 seconds would be passed as 30000.
    test_timer_->start(test_run_timeout_seconds * 1000);
}

// Ends a run whose process started, whether it finished, crashed or was killed by the timeout. The
// run's state is cleared before the signal at the end, so a listener may start the next run
// straight away.
void NodeEditorDialog::on_test_process_finished()
{
    QProcess *process = test_process_;
    if (!process)
        return;
    test_timer_->stop();
    test_process_ = nullptr;
    // Deletion waits for the event loop, so the output and exit status can still be read below.
    process->deleteLater();
    set_running(false);

    // The two streams are captured apart and joined, so error text follows all the normal output,
    // not the order of printing.
    const QString captured = QString::fromUtf8(process->readAllStandardOutput())
                             + QString::fromUtf8(process->readAllStandardError());
    std::optional<JsonValue> record;
    JsonLimit limit = JsonLimit::None;
    if (result_file_) {
        result_file_->open();
        record = json_parse(result_file_->readAll(), nullptr, &limit);
        result_file_.reset();
    }

    // Tested before the record: a run that timed out does not change the node's outputs, even if
    // it had just written its result.
    if (test_timed_out_) {
        report_test_run(QStringLiteral("Error: The test run was stopped after %1 seconds.").arg(test_run_timeout_seconds),
                        captured);
    } else if (limit == JsonLimit::TooDeep) {
        // Outputs nested so deep that even their record does not read back.
        report_test_run(QStringLiteral("Error: %1").arg(node_outputs_too_deep_text()), captured);
    } else if (!record || !record->is_object()) {
        // Reached, for example, when the code calls os._exit(3), which skips the harness's report:
        // the file stays empty and 3 is shown. After a crash the number is negated, so 9 is shown
        // as -9.
        const int code = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -process->exitCode();
        report_test_run(QStringLiteral("The test run ended without finishing the code (exit code %1).").arg(code),
                        captured);
    } else {
        const JsonObject &r = record->as_object();
        const QString status = r.value(QStringLiteral("status")).to_string();
        const JsonValue outputs = r.value(QStringLiteral("outputs"));
        // An empty refusal means the outputs can be kept.
        const QString refusal = status == QLatin1String("ok") ? node_outputs_refusal(outputs) : QString();
        if (!refusal.isEmpty()) {
            // Kept, they would make the automation file unreadable: the node keeps its outputs.
            report_test_run(QStringLiteral("Error: %1").arg(refusal), captured);
        } else if (status == QLatin1String("ok")) {
            // Into the document at once; they reach the file with its next save.
            if (node)
                node->canvas->document()->set_node_outputs(node->id, outputs, false);
            show_outputs(outputs);
            // An empty terminal would not tell a finished run from one that never started.
            report_test_run(captured.trimmed().isEmpty() ? nothing_printed_text() : QString(), captured);
        } else if (status == QLatin1String("exit")) {
            report_test_run(QStringLiteral("The test run ended with an exit call (code %1).")
                                .arg(python_str(r.value(QStringLiteral("code")))),
                            captured);
        } else {
            report_test_run(QStringLiteral("Error: %1").arg(r.value(QStringLiteral("message")).to_string()), captured);
        }
    }
    emit test_run_finished();
}

// The status line goes above the captured text. Blank output is left out, so a run that printed
// only newlines adds no empty lines.
void NodeEditorDialog::report_test_run(const QString &status_line, const QString &captured)
{
    if (!status_line.isEmpty())
        terminal_output->appendPlainText(status_line);
    if (!captured.trimmed().isEmpty())
        terminal_output->appendPlainText(captured);
}

// Abandons a run without a report and without test_run_finished. Calling it with no run in
// progress is harmless, which matters because done() and the destructor both call it.
void NodeEditorDialog::stop_test_run()
{
    if (test_timer_)
        test_timer_->stop();
    QProcess *process = test_process_;
    if (!process)
        return;
    test_process_ = nullptr;
    // Must come before the kill: waitForFinished() can emit finished, which would otherwise lead
    // back into this dialog's handlers while it is closing.
    process->disconnect(this);
    process->kill();
    // Blocks the interface for at most two seconds while the killed child ends.
    process->waitForFinished(2000);
    delete process;
    result_file_.reset();
    set_running(false);
}

// accept(), reject() and closing the window all come through here, so a child process does not
// outlive the dialog's closing.
void NodeEditorDialog::done(int result)
{
    stop_test_run();
    QDialog::done(result);
}
