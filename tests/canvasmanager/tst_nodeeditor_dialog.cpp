// The node code dialog: what it shows, Save and Cancel, and the test run in a
// child interpreter (namespaces, terminal text, time limit, exit calls). Also
// the File Reader script in both kinds of run.
#include "canvasmanager/canvas_test_util.h"

#include "canvasmanager/nodeeditor_dialog.h"
#include "core/automation/automation_graph.h"
#include "core/run/node_runner.h"
#include "core/run/workflow_executor.h"
#include "predefined/file_reader_node.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#endif

using namespace canvas_test;

namespace {

// Gives the row texts in list order, so one comparison covers the number of rows, their order and
// their wording.
QStringList list_entries(const QListWidget *list)
{
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->item(i)->text();
    return entries;
}

// Turns a JSON literal from a test into an object. Text that does not parse, or whose top level is
// not an object, gives an empty object and no failure, so a typo in a literal shows up only later,
// as a result that does not match.
JsonObject object_from(const QByteArray &json)
{
    const std::optional<JsonValue> v = json_parse(json);
    return v && v->is_object() ? v->as_object() : JsonObject{};
}

} // namespace

// The tests share one canvas, built afresh by init(). A test adds a node with make_node(), opens a
// NodeEditorDialog on it and works the dialog through its buttons, then looks at the dialog's
// fields, at the node and, where saving matters, at the automation file "Dialog". The dialogs are
// locals of the tests, so they are gone before cleanup() destroys the canvas they were given.
class TestNodeEditorDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<CanvasWidget> canvas;
    // Set once by initTestCase() and used by cleanup() to look for leftovers. Tests that need
    // files of their own put them beside this directory, through "/../".
    QString temp_dir;

    // Needs the canvas from init(). The fixed name "Worker" is the one frame() expects in the
    // window title.
    NodeWidget *make_node(const QString &code = {}, const JsonValue &outputs = JsonObject{})
    {
        return canvas->add_node(QStringLiteral("Worker"), QPointF(0, 0), outputs, code);
    }

    // Runs the test run to its end, keeping the event loop turning meanwhile.
    static bool run_test(NodeEditorDialog &dialog, int timeout_ms = 20000)
    {
        // The spy is connected before the click, so a run that ends while click() is still
        // executing is counted too.
        QSignalSpy finished(&dialog, &NodeEditorDialog::test_run_finished);
        dialog.play_button->click();
        // wait() waits for a further signal. Had the run already finished inside click(), calling
        // it would sit out the whole timeout and return false, so the recorded signals are looked
        // at first.
        return !finished.isEmpty() || finished.wait(timeout_ms);
    }

private slots:
    void initTestCase()
    {
        temp_dir = QDir::homePath() + QStringLiteral("/tmp");
        QDir().mkpath(temp_dir);
        // On Unix both Qt and Python take their temporary directory from TMPDIR. Setting it before
        // the first dialog exists brings temporary files into a directory that cleanup() can
        // inspect.
        qputenv("TMPDIR", temp_dir.toLocal8Bit());
    }

    void init()
    {
        start_clean();
        // The canvas name is also the name under which the tests look up the saved file, so the
        // two must change together.
        canvas = std::make_unique<CanvasWidget>(QStringLiteral("Dialog"), JsonObject{});
    }

    void cleanup()
    {
        canvas.reset();
        // A test run must not leave a temporary file behind. Checking after each test ties a
        // leftover to the test that has just ended.
        QCOMPARE(QDir(temp_dir).entryList({QStringLiteral("quorvel_*")}, QDir::Files), QStringList());
    }

    void frame()
    {
        NodeWidget *node = make_node(QStringLiteral("x = 1"));
        NodeEditorDialog dialog(node, JsonValue(), QString(), canvas.get());
        QCOMPARE(dialog.windowTitle(), QString::fromUtf8("Edit Node \u2014 Worker"));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.size(), QSize(1200, 800));
        QCOMPARE(dialog.play_button->text(), QString::fromUtf8("\u25B6 Run Code"));
        // A button with ActionRole neither accepts nor rejects the dialog, so starting a test run
        // does not close it.
        QCOMPARE(dialog.button_box->buttonRole(dialog.play_button), QDialogButtonBox::ActionRole);
        QVERIFY(dialog.button_box->button(QDialogButtonBox::Save));
        QVERIFY(dialog.button_box->button(QDialogButtonBox::Cancel));
        QVERIFY(dialog.outputs_edit->isReadOnly());
        QVERIFY(dialog.terminal_output->isReadOnly());
        QCOMPARE(dialog.inputs_list->selectionMode(), QAbstractItemView::NoSelection);
        // Null stands for "nothing saved". The Cancel test relies on it staying null until Save is
        // clicked.
        QVERIFY(dialog.result_data.is_null());
    }

    // Initial code outranks the node's own code, and a text of white space alone counts as no
    // code. Rows with expect_template set leave expected empty, because code_shown() does not read
    // it for them.
    void code_shown_data()
    {
        QTest::addColumn<QString>("node_code");
        QTest::addColumn<QString>("initial_code");
        QTest::addColumn<bool>("expect_template");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no code gives the template") << "" << "" << true << "";
        QTest::newRow("white space gives the template") << " \n\t " << "" << true << "";
        QTest::newRow("node code") << "print(1)" << "" << false << "print(1)";
        QTest::newRow("initial code wins") << "print(1)" << "print(2)" << false << "print(2)";
        QTest::newRow("white-space initial code falls back to the template") << "" << "  " << true << "";
    }

    void code_shown()
    {
        QFETCH(QString, node_code);
        QFETCH(QString, initial_code);
        QFETCH(bool, expect_template);
        QFETCH(QString, expected);
        NodeEditorDialog dialog(make_node(node_code), JsonValue(), initial_code, canvas.get());
        const QString shown = dialog.code_edit->toPlainText();
        if (expect_template) {
            // Both sides of this comparison come from template_code(), so it would hold for an
            // empty template too. The two checks after it make sure that real template text is
            // there.
            QCOMPARE(shown, NodeEditorDialog::template_code());
            QVERIFY(shown.startsWith(QStringLiteral("# Node code template")));
            QVERIFY(shown.contains(QStringLiteral("# --- Example ---")));
        } else {
            QCOMPARE(shown, expected);
        }
    }

    // A string at the top level is shown bare (s = text), while strings inside a map or list get
    // Python's quotes, double ones when the text holds an apostrophe. The keys are not in
    // alphabetical order, so the comparison also shows that the rows keep the order of the JSON.
    void inputs_and_outputs_shown_as_python_prints_them()
    {
        NodeWidget *node = make_node(QString(), JsonValue(object_from("{\"k\": \"v\", \"n\": [1, 2.5, null]}")));
        const JsonObject inputs = object_from(
            "{\"a\": {\"k\": 1, \"q\": \"it's\"}, \"b\": true, \"c\": null, \"s\": \"text\", \"l\": [1, \"x\"], \"f\": 1e16}");
        NodeEditorDialog dialog(node, JsonValue(inputs), QString(), canvas.get());
        QCOMPARE(list_entries(dialog.inputs_list),
                 (QStringList{"a = {'k': 1, 'q': \"it's\"}", "b = True", "c = None", "s = text", "l = [1, 'x']",
                              "f = 1e+16"}));
        QCOMPARE(dialog.outputs_edit->toPlainText(), QStringLiteral("k: v\nn: [1, 2.5, None]"));

        // Inputs given as a list are only names without values, so the rows carry no " = " part. A
        // node with empty outputs leaves the outputs field empty.
        NodeEditorDialog by_names(make_node(), JsonValue(JsonArray{"first", "second"}), QString(), canvas.get());
        QCOMPARE(list_entries(by_names.inputs_list), (QStringList{"first", "second"}));
        QCOMPARE(by_names.outputs_edit->toPlainText(), QString());
    }

    // test_runs() gives the node the outputs {"keep":1} before the run. A row that expects them
    // again is a run that failed and stored nothing; a row that expects {} is a run that succeeded
    // without assigning outputs, which replaces the old ones.
    void test_runs_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("inputs");
        QTest::addColumn<QString>("expected_terminal");
        QTest::addColumn<QByteArray>("expected_node_outputs");
        QTest::addColumn<QString>("expected_outputs_field");

        const QString untouched = QStringLiteral("keep: 1");
        const QString nothing = NodeEditorDialog::nothing_printed_text();
        QTest::newRow("template with the sample inputs")
            << NodeEditorDialog::template_code() << QByteArray("{}") << nothing
            << QByteArray("{\"cleaned_text\":\"example input\",\"summary\":\"example input\"}")
            << "cleaned_text: example input\nsummary: example input";
        // The error line comes first in the terminal and the printed text after it, although the
        // print ran before the error.
        QTest::newRow("printed line then an unknown name")
            << "print('hello')\nundefined_name" << QByteArray("{}")
            << "Error: name 'undefined_name' is not defined\nhello\n" << QByteArray("{\"keep\":1}") << untouched;
        QTest::newRow("no outputs assigned") << "x = 1" << QByteArray("{}") << nothing << QByteArray("{}") << "";
        // Python behaves this way when code runs with separate global and local dictionaries: y =
        // 5 lands in the locals, while the body of f() looks y up in the globals.
        QTest::newRow("function does not see top-level names")
            << "y = 5\ndef f():\n    return y\noutputs = {'v': f()}" << QByteArray("{}")
            << "Error: name 'y' is not defined" << QByteArray("{\"keep\":1}") << untouched;
        // With n = 2 the variable gives 2 * 2 = 4 and the map gives 2. The third entry checks that
        // _node_inputs is not visible to the code; its false is shown in the field as Python's
        // False.
        QTest::newRow("inputs as a map and as variables")
            << "outputs = {'double': n * 2, 'via': inputs['n'], 'node_inputs': '_node_inputs' in globals()}"
            << QByteArray("{\"n\": 2}") << nothing << QByteArray("{\"double\":4,\"via\":2,\"node_inputs\":false}")
            << "double: 4\nvia: 2\nnode_inputs: False";
        // Shows that json is not in the code's namespace unless the code imports it.
        QTest::newRow("json needs an import") << "outputs = {'j': json.dumps(1)}" << QByteArray("{}")
                                              << "Error: name 'json' is not defined" << QByteArray("{\"keep\":1}")
                                              << untouched;
        // The input's variable takes the place of the map of the same name, so the result is 7 and
        // not {"inputs": 7}.
        QTest::newRow("input named inputs replaces the map")
            << "outputs = {'i': inputs}" << QByteArray("{\"inputs\": 7}") << nothing << QByteArray("{\"i\":7}") << "i: 7";
        // E is written before O, yet O is shown first: the terminal text is ordered by stream, not
        // by time. Writing to standard error does not make the run fail, so the outputs become {}.
        QTest::newRow("standard output before standard error")
            << "import sys\nsys.stderr.write('E\\n')\nprint('O')" << QByteArray("{}") << "O\nE\n" << QByteArray("{}")
            << "";
        // The exit is reported with its code, and the text printed before it is kept.
        QTest::newRow("exit call ends only the test run")
            << "print('bye')\nraise SystemExit(4)" << QByteArray("{}")
            << "The test run ended with an exit call (code 4).\nbye\n" << QByteArray("{\"keep\":1}") << untouched;
        // os._exit() ends the process without flushing Python's buffers, so the print needs
        // flush=True to be seen at all. Exit code 0 does not count as success here: the code did
        // not reach its end, so the node's outputs stay.
        QTest::newRow("interpreter ended by the code")
            << "import os\nprint('x', flush=True)\nos._exit(0)" << QByteArray("{}")
            << "The test run ended without finishing the code (exit code 0).\nx\n" << QByteArray("{\"keep\":1}")
            << untouched;
        // JSON has no sets, so {1} is stored as the string "{1}".
        QTest::newRow("value json cannot write is kept as its repr")
            << "outputs = {'s': {1}}" << QByteArray("{}") << nothing << QByteArray("{\"s\":\"{1}\"}") << "s: {1}";
        // Outputs need not be a map. A list is stored as a list and shown with one value per line
        // and no names.
        QTest::newRow("list outputs") << "outputs = ['a', 2]" << QByteArray("{}") << nothing << QByteArray("[\"a\",2]")
                                      << "a\n2";
        // Standard JSON has no Infinity, but it must survive the way in and the way out. Infinity
        // * 2 is still infinite, and the field shows it as Python prints it.
        QTest::newRow("non-finite numbers pass through")
            << "outputs = {'v': v * 2}" << QByteArray("{\"v\": Infinity}") << nothing << QByteArray("{\"v\":Infinity}")
            << "v: inf";
        // The quote and bracket would end a Python string literal, so the value comes back
        // unchanged only if it travels as data and not as part of the code. The last character is
        // appended on its own because fromUtf16() stops at the first zero.
        QTest::newRow("hostile input value stays a value")
            << "outputs = {'v': v}" << QByteArray("{\"v\": \"\\\"); import os; os._exit(3) #\\u2028\\u0000\"}") << nothing
            << QByteArray("{\"v\":\"\\\"); import os; os._exit(3) #\\u2028\\u0000\"}")
            // (the text field shows U+2028 as a line break)
            << QString::fromUtf16(u"v: \"); import os; os._exit(3) #\n") + QChar(0);
        // input() must fail at once instead of waiting for typing until the time limit.
        QTest::newRow("standard input is empty")
            << "input()" << QByteArray("{}") << "Error: EOF when reading a line" << QByteArray("{\"keep\":1}")
            << untouched;
    }

    void test_runs()
    {
        QFETCH(QString, code);
        QFETCH(QByteArray, inputs);
        QFETCH(QString, expected_terminal);
        QFETCH(QByteArray, expected_node_outputs);
        QFETCH(QString, expected_outputs_field);

        NodeWidget *node = make_node(QString(), JsonValue(JsonObject{{"keep", 1}}));
        NodeEditorDialog dialog(node, JsonValue(object_from(inputs)), code, canvas.get());
        // Text planted before the run shows that the terminal is replaced and not added to.
        dialog.terminal_output->setPlainText(QStringLiteral("old text"));
        QVERIFY(run_test(dialog));
        QCOMPARE(dialog.terminal_output->toPlainText(), expected_terminal);
        // Comparing the dumped text instead of the values also fixes the order of the keys and the
        // way numbers are written.
        QCOMPARE(json_dump(node->outputs()), expected_node_outputs);
        QCOMPARE(dialog.outputs_edit->toPlainText(), expected_outputs_field);
        QVERIFY(!dialog.is_test_running());
        QVERIFY(dialog.play_button->isEnabled());
        // A test run never stores code.
        QCOMPARE(node->code(), QString());
    }

    // Outputs a test run may store are those an automation file can hold and
    // read back: deeper ones fail the test run with the runs' error, and the
    // node keeps its outputs.
    void test_run_outputs_nested_too_deep_data()
    {
        // The rows cast the limits to int because the type streamed in must be the type of the
        // column.
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("kept");
        QTest::newRow("deepest a file can hold") << int(NODE_OUTPUTS_MAX_DEPTH) << true;
        QTest::newRow("one level deeper") << int(NODE_OUTPUTS_MAX_DEPTH) + 1 << false;
        // Far beyond the limit the run must still end with the same message as one level beyond
        // it.
        QTest::newRow("too deep for the record itself") << int(JSON_MAX_DEPTH) << false;
    }

    void test_run_outputs_nested_too_deep()
    {
        QFETCH(int, depth);
        QFETCH(bool, kept);
        NodeWidget *node = make_node(QString(), JsonValue(JsonObject{{"keep", 1}}));
        canvas->save_canvas_state();
        // The empty map is level 1 and each pass of the loop wraps one more level around it, hence
        // depth - 1 passes. For depth 3 two passes give {'a': {'a': {}}}.
        NodeEditorDialog dialog(node, JsonValue(),
                                QStringLiteral("x = {}\nfor _ in range(%1):\n    x = {'a': x}\noutputs = x").arg(depth - 1),
                                canvas.get());
        QVERIFY(run_test(dialog));
        if (kept) {
            QCOMPARE(json_nesting_depth(node->outputs()), std::size_t(depth));
            QCOMPARE(dialog.terminal_output->toPlainText(), NodeEditorDialog::nothing_printed_text());
        } else {
            QCOMPARE(json_dump(node->outputs()), QByteArray("{\"keep\":1}"));
            QCOMPARE(dialog.terminal_output->toPlainText(),
                     QStringLiteral("Error: The node's outputs are nested more than %1 levels deep, more than an "
                                    "automation file can hold; they were not kept.")
                         .arg(NODE_OUTPUTS_MAX_DEPTH));
        }
        // Saved, the file reads back with the node's outputs.
        canvas->save_canvas_state();
        const AutomationGraphLoad load = load_automation_graph(automation_path(QStringLiteral("Dialog")));
        QVERIFY2(load.ok, qPrintable(load.error));
        QCOMPARE(load.graph.nodes.size(), std::size_t(1));
        // For a refused run these are the old {"keep":1}. For a kept one this shows that outputs
        // at the very limit can be loaded again.
        QCOMPARE(load.graph.nodes[0].outputs, node->outputs());
    }

    // Modules lying in the working directory neither replace the test run's
    // own json nor become importable by the code, as in a node run.
    void test_run_ignores_modules_in_the_working_directory()
    {
        const QString work = temp_dir + QStringLiteral("/../cwd_modules");
        QVERIFY(QDir().mkpath(work));
        // Either module ends the interpreter with code 9 as soon as it is imported, so a wrong
        // import shows up as an unfinished run in the terminal.
        for (const char *module : {"json.py", "helper.py"})
            QVERIFY(write_file_atomic(work + QLatin1Char('/') + QLatin1String(module), "import os\nos._exit(9)\n"));
        const QString old_dir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work));
        NodeWidget *node = make_node();
        NodeEditorDialog dialog(node, JsonValue(),
                                QStringLiteral("try:\n    import helper\n    found = True\nexcept ImportError:\n"
                                               "    found = False\noutputs = {'found': found}"),
                                canvas.get());
        // The result is held back until the working directory is restored. A failing QVERIFY
        // returns from the test, and the tests after it would then run in the wrong directory.
        const bool finished = run_test(dialog);
        QDir::setCurrent(old_dir);
        QVERIFY(finished);
        QCOMPARE(dialog.terminal_output->toPlainText(), NodeEditorDialog::nothing_printed_text());
        QCOMPARE(json_dump(node->outputs()), QByteArray("{\"found\":false}"));
    }

    void test_run_keeps_the_window_responsive_and_stops_at_the_limit()
    {
        NodeWidget *node = make_node(QString(), JsonValue(JsonObject{{"keep", 1}}));
        NodeEditorDialog dialog(node, JsonValue(), QStringLiteral("import time\nprint('started')\ntime.sleep(60)"),
                                canvas.get());
        // One second against a sleep of 60, so only the limit can end this run within the 10
        // seconds waited for below.
        dialog.test_run_timeout_seconds = 1;
        QSignalSpy finished(&dialog, &NodeEditorDialog::test_run_finished);
        QElapsedTimer clock;
        clock.start();
        dialog.play_button->click();
        // Less than the limit of one second: a click that blocked until the run was stopped would
        // not pass.
        QVERIFY(clock.elapsed() < 1000); // returns at once
        QVERIFY(dialog.is_test_running());
        QVERIFY(!dialog.play_button->isEnabled());
        QVERIFY(dialog.play_button->text().contains(QStringLiteral("Running")));
        dialog.play_button->click(); // ignored while running
        QVERIFY(finished.wait(10000));
        // Exactly one signal, so the second click started no run of its own.
        QCOMPARE(finished.count(), 1);
        // 900 instead of 1000 leaves room for a timer that fires slightly early.
        QVERIFY(clock.elapsed() >= 900);
        // The code prints without flushing and is then stopped, yet its line must still appear
        // below the error.
        QCOMPARE(dialog.terminal_output->toPlainText(),
                 QStringLiteral("Error: The test run was stopped after 1 seconds.\nstarted\n"));
        QCOMPARE(json_dump(node->outputs()), QByteArray("{\"keep\":1}"));
        QVERIFY(dialog.play_button->isEnabled());
        QCOMPARE(dialog.play_button->text(), QString::fromUtf8("\u25B6 Run Code"));
    }

    void closing_during_a_test_run_stops_it()
    {
        const QString pid_file = temp_dir + QStringLiteral("/../sleeper.pid");
        // A file left from an earlier run would satisfy the wait below before the new child has
        // written its own id.
        QFile::remove(pid_file);
        NodeWidget *node = make_node();
        auto dialog = std::make_unique<NodeEditorDialog>(
            node, JsonValue(JsonObject{{"pid_file", pid_file}}),
            QStringLiteral("import os, time\nwith open(pid_file, 'w') as f: f.write(str(os.getpid()))\ntime.sleep(60)"),
            canvas.get());
        dialog->play_button->click();
        // open() creates the file empty before the id is written, so its existence alone is not
        // enough; the size must be above zero too.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pid_file) && QFileInfo(pid_file).size() > 0, 10000);
        dialog->reject();
        QVERIFY(!dialog->is_test_running());
#ifdef Q_OS_UNIX
        const qint64 pid = read_file(pid_file).value_or(QByteArray()).toLongLong();
        // An unreadable or empty file gives 0, and kill() with 0 would address the test's own
        // process group instead of the child.
        QVERIFY(pid > 0);
        // Signal 0 delivers nothing and only asks whether the process exists; ESRCH means it does
        // not. A child that had ended but was not yet waited for would still be found, so reject()
        // must have collected it as well.
        QCOMPARE(::kill(pid_t(pid), 0), -1);
        QCOMPARE(errno, ESRCH);
#endif
    }

    void cancel_keeps_test_run_outputs_but_not_the_code()
    {
        NodeWidget *node = make_node(QStringLiteral("outputs = {'old': 1}"));
        // Saved first so that there are file bytes to compare after the dialog is cancelled.
        canvas->save_canvas_state();
        const QByteArray file_before = file_bytes(QStringLiteral("Dialog"));
        NodeEditorDialog dialog(node, JsonValue(), QString(), canvas.get());
        // The test run takes the text in the editor, not the node's stored code: the outputs
        // become {"new":2} while the node keeps its old code.
        dialog.code_edit->setPlainText(QStringLiteral("outputs = {'new': 2}"));
        QVERIFY(run_test(dialog));
        dialog.button_box->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(dialog.result_data.is_null());
        QCOMPARE(node->code(), QStringLiteral("outputs = {'old': 1}"));
        QCOMPARE(json_dump(node->outputs()), QByteArray("{\"new\":2}"));
        QCOMPARE(file_bytes(QStringLiteral("Dialog")), file_before); // reaches the file with the next save
    }

    void save_stores_code_and_lists_output_names()
    {
        NodeWidget *node = make_node(QStringLiteral("old"), JsonValue(JsonArray{"a", "b"}));
        NodeEditorDialog dialog(node, JsonValue(), QString(), canvas.get());
        dialog.code_edit->setPlainText(QStringLiteral("outputs = {'z': 0}"));
        dialog.button_box->button(QDialogButtonBox::Save)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(node->code(), QStringLiteral("outputs = {'z': 0}"));
        // Save does not run the code. The names listed are the node's present outputs a and b, not
        // the z that the new code would assign.
        QCOMPARE(json_dump(dialog.result_data),
                 QByteArray("{\"code\":\"outputs = {'z': 0}\",\"outputs\":[\"a\",\"b\"]}"));
        // The test makes no save call of its own, so finding the code in the file shows that the
        // Save button writes it.
        const JsonObject saved = read_automation(QStringLiteral("Dialog"));
        QCOMPARE(saved.value("nodes").as_array()[0].as_object().value("code").to_string(),
                 QStringLiteral("outputs = {'z': 0}"));
    }

    // The File Reader script reads its file in a node run and in a test run alike.
    void file_reader_runs_data()
    {
        QTest::addColumn<QString>("file_path"); // "<none>": no input at all
        QTest::addColumn<QString>("expected_content");
        QTest::addColumn<QString>("expected_error_start"); // "" means null

        const QString text_file = QDir::homePath() + QStringLiteral("/notes.txt");
        QTest::newRow("a text file") << text_file << QString::fromUtf8("caf\u00e9\nline 2\n") << "";
        QTest::newRow("no input") << "<none>" << "" << "No file path provided";
        QTest::newRow("empty path") << "" << "" << "No file path provided";
        QTest::newRow("missing file") << QDir::homePath() + QStringLiteral("/absent.txt") << ""
                                      << "File not found: " + QDir::homePath() + QStringLiteral("/absent.txt");
        QTest::newRow("a directory") << QDir::homePath() << "" << "Error reading file: ";
    }

    void file_reader_runs()
    {
        QFETCH(QString, file_path);
        QFETCH(QString, expected_content);
        QFETCH(QString, expected_error_start);
        QVERIFY(write_file_atomic(QDir::homePath() + QStringLiteral("/notes.txt"),
                                  QString::fromUtf8("caf\u00e9\nline 2\n").toUtf8()));
        const FileReaderNode reader;
        JsonObject inputs;
        if (file_path != QLatin1String("<none>"))
            inputs.set(QStringLiteral("file_path"), file_path);

        // Shared by the node run and the test run, so both are held to the same outputs. A failing
        // check in here leaves only the lambda; the failure is recorded, but the test goes on.
        auto check = [&](const JsonValue &outputs) {
            const JsonObject &o = outputs.as_object();
            QCOMPARE(o.keys(), (QStringList{"content", "error"}));
            QCOMPARE(o.value("content").to_string(), expected_content);
            if (expected_error_start.isEmpty())
                QVERIFY(o.value("error").is_null());
            else
                QVERIFY2(o.value("error").to_string().startsWith(expected_error_start),
                         qPrintable(o.value("error").to_string()));
        };

        const NodeRunResult node_run = _run_node_code_subprocess(reader.code, inputs);
        // A file that cannot be read fails the node (its mark shows Failed), the
        // outputs still carrying the error for the nodes downstream.
        if (expected_error_start.isEmpty()) {
            QCOMPARE(node_run.stderr_text, QString());
            QVERIFY(node_failure_text(node_run).isEmpty());
        } else {
            QVERIFY2(node_run.stderr_text.startsWith(expected_error_start), qPrintable(node_run.stderr_text));
            QVERIFY(!node_failure_text(node_run).isEmpty());
        }
        // Holds for the failing rows too: an unreadable file is told through standard error and
        // the outputs, not through the exit code.
        QCOMPARE(node_run.returncode, 0);
        check(node_run.outputs);
        if (expected_error_start.isEmpty())
            QCOMPARE(node_run.stdout_text, QStringLiteral("Successfully read file: %1\n").arg(file_path));

        NodeWidget *node = make_node(reader.code, JsonValue(reader.outputs));
        // The initial code is empty, so the dialog shows and runs the node's own code, which is
        // the reader's script.
        NodeEditorDialog dialog(node, JsonValue(inputs), QString(), canvas.get());
        QVERIFY(run_test(dialog));
        // A file that cannot be read does not make the test run itself fail. The script's own
        // "Error reading file: " does not match, as it has no colon right after "Error".
        QVERIFY2(!dialog.terminal_output->toPlainText().startsWith(QStringLiteral("Error:")),
                 qPrintable(dialog.terminal_output->toPlainText()));
        check(node->outputs());
    }
};

QTEST_MAIN(TestNodeEditorDialog)
#include "tst_nodeeditor_dialog.moc"
