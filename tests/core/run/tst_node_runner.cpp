// The node script runner: the generated script's layout, the result record in
// each path, hostile input values, and the script file's removal.

#include "core/base/json_value.h"
#include "core/run/node_runner.h"
#include "core/run/python_interpreter.h"
#include "core/run/python_text.h"
#include "core/run/warm_interpreter.h"
#include "support/process_groups.h"
#include "support/test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <memory>
#include <thread>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#endif

namespace {

JsonObject object_from(const QByteArray &json)
{
    const std::optional<JsonValue> v = json_parse(json);
    if (!v || !v->is_object())
        qFatal("bad test JSON: %s", json.constData());
    return v->as_object();
}

constexpr char ABSENT[] = "<absent>";

} // namespace

class TestNodeRunner : public QObject {
    Q_OBJECT

    QString temp_dir;
    // This test function's prepared interpreter, made at its first node run,
    // unless QUORVEL_COLD_START=1 asks for fresh interpreters only.
    std::unique_ptr<WarmInterpreter> warm;

    NodeRunResult run_node(const QString &code, const JsonObject &inputs, int timeout = NODE_TIMEOUT_SECONDS,
                           const RunCancellation *cancellation = nullptr)
    {
        if (!warm && WarmInterpreter::enabled())
            warm = std::make_unique<WarmInterpreter>();
        return _run_node_code_subprocess(code, inputs, timeout, cancellation, warm.get());
    }

    QStringList leftover_scripts() const
    {
        return QDir(temp_dir).entryList({QStringLiteral("quorvel_node_*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    static QList<qint64> read_ids(const QString &path)
    {
        QFile file(path);
        QList<qint64> ids;
        if (!file.open(QIODevice::ReadOnly))
            return ids;
        for (const QByteArray &part : file.readAll().split(' '))
            ids << part.toLongLong();
        return ids;
    }

private slots:
    void initTestCase()
    {
        // A private temporary directory, so that leftover script files are ours to see.
        temp_dir = test_home() + QStringLiteral("/tmp");
        QDir(temp_dir).removeRecursively();
        QVERIFY(QDir().mkpath(temp_dir));
        qputenv("TMPDIR", temp_dir.toLocal8Bit());
        QCOMPARE(QDir::tempPath(), QDir(temp_dir).absolutePath());
    }

    void init() { qunsetenv("QUORVEL_PYTHON"); }

    void cleanup()
    {
        warm.reset();
        qputenv("TMPDIR", temp_dir.toLocal8Bit());
        QCOMPARE(leftover_scripts(), QStringList());
    }

    void script_layout()
    {
        const QByteArray script = build_node_script(QStringLiteral("first = 1\nsecond = 2"),
                                                    object_from("{\"a\": \"x\\ny\", \"b\": [1, 2]}"));
        const QList<QByteArray> lines = script.split('\n');
        QCOMPARE(lines.at(0), QByteArray("# Auto-generated temp script for Quorvel node execution"));
        QVERIFY(lines.at(1).startsWith("import json, sys, traceback"));
        QCOMPARE(lines.at(7), QByteArray());
        QCOMPARE(lines.at(8), QByteArray("# --- Begin user node code ---"));
        QCOMPARE(lines.at(9), QByteArray());
        QCOMPARE(lines.at(10), QByteArray("first = 1"));
        QCOMPARE(lines.at(11), QByteArray("second = 2"));
        QCOMPARE(lines.at(12), QByteArray());
        QCOMPARE(lines.at(13), QByteArray());
        QCOMPARE(lines.at(14), QByteArray("# --- End user code ---"));
        // The whole script is ASCII when the code is.
        for (char c : script)
            QVERIFY(uchar(c) < 0x80);
    }

    void result_paths_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("inputs");
        QTest::addColumn<QString>("expected_stdout");
        QTest::addColumn<QString>("stderr_contains"); // "" means stderr must be empty
        QTest::addColumn<QByteArray>("expected_outputs");
        QTest::addColumn<int>("expected_returncode");
        QTest::addColumn<QString>("expected_error");

        QTest::newRow("empty code") << "" << QByteArray("{}") << "" << "" << QByteArray("{}") << 0 << ABSENT;
        QTest::newRow("print and outputs")
            << "print('hi')\noutputs = {'a': 1}" << QByteArray("{}") << "hi\n" << "" << QByteArray("{\"a\":1}")
            << 0 << ABSENT;
        QTest::newRow("identifier key is a variable")
            << "outputs = {'x': x * 2}" << QByteArray("{\"x\": 21}") << "" << "" << QByteArray("{\"x\":42}") << 0
            << ABSENT;
        QTest::newRow("non-identifier key through _node_inputs")
            << "outputs = {'v': _node_inputs['my key'], 'all': sorted(_node_inputs)}"
            << QByteArray("{\"my key\": \"ok\", \"x\": 1}") << "" << "" << QByteArray("{\"v\":\"ok\",\"all\":[\"my key\",\"x\"]}")
            << 0 << ABSENT;
        QTest::newRow("no variable named inputs")
            << "outputs = {'has_inputs': 'inputs' in globals()}" << QByteArray("{\"x\": 1}") << "" << ""
            << QByteArray("{\"has_inputs\":false}") << 0 << ABSENT;
        QTest::newRow("json, sys and traceback without import")
            << "outputs = {'j': json.dumps([1]), 's': sys.version_info[0], 't': callable(traceback.format_exc)}"
            << QByteArray("{}") << "" << "" << QByteArray("{\"j\":\"[1]\",\"s\":3,\"t\":true}") << 0 << ABSENT;
        QTest::newRow("input named outputs becomes the outputs")
            << "" << QByteArray("{\"outputs\": {\"z\": [1, 2]}}") << "" << "" << QByteArray("{\"z\":[1,2]}") << 0
            << ABSENT;
        QTest::newRow("input named json breaks the closing steps")
            << "" << QByteArray("{\"json\": 1}") << "" << "AttributeError" << QByteArray("{}") << 1 << ABSENT;
        QTest::newRow("marker printed by the node, outputs lost")
            << "print('___QUORVEL_OUTPUT_MARKER___')\nprint('tail {')\noutputs = {'a': 1}" << QByteArray("{}")
            << "" << "" << QByteArray("{}") << 0 << ABSENT;
        QTest::newRow("list outputs") << "outputs = [1, 'two', None]" << QByteArray("{}") << "" << ""
                                      << QByteArray("[1,\"two\",null]") << 0 << ABSENT;
        QTest::newRow("non-finite numbers both ways")
            << "import math\n"
               "outputs = {'ok': math.isnan(a) and b == math.inf and c == -math.inf, 'a': a, 'b': b, 'c': c}"
            << QByteArray("{\"a\": NaN, \"b\": Infinity, \"c\": -Infinity}") << "" << ""
            << QByteArray("{\"ok\":true,\"a\":NaN,\"b\":Infinity,\"c\":-Infinity}") << 0 << ABSENT;
        QTest::newRow("exit call with a code")
            << "print('bye')\nsys.exit(3)\noutputs = {'a': 1}" << QByteArray("{}") << "bye\n" << "" << QByteArray("{}")
            << 3 << "no_outputs_marker";
        QTest::newRow("exit call with 0") << "outputs = {'a': 1}\nsys.exit(0)" << QByteArray("{}") << "" << ""
                                          << QByteArray("{}") << 0 << "no_outputs_marker";
        QTest::newRow("stderr with outputs")
            << "sys.stderr.write('careful\\n')\noutputs = {'a': 1}" << QByteArray("{}") << "" << "careful"
            << QByteArray("{\"a\":1}") << 0 << ABSENT;
        QTest::newRow("raise reports the node's line as line 11 on")
            << "x = 1\nraise ValueError('boom')" << QByteArray("{}") << "" << "line 12" << QByteArray("{}") << 1
            << "no_outputs_marker";
        QTest::newRow("syntax error") << "def (:" << QByteArray("{}") << "" << "SyntaxError" << QByteArray("{}")
                                      << 1 << "no_outputs_marker";
        QTest::newRow("value json cannot write becomes its repr")
            << "outputs = {'s': {3}, 'n': 1}" << QByteArray("{}") << "" << "" << QByteArray("{\"s\":\"{3}\",\"n\":1}")
            << 0 << ABSENT;
        QTest::newRow("outputs containing themselves fall back to repr per key")
            << "d = {}\nd['me'] = d\noutputs = d" << QByteArray("{}") << "" << ""
            << QByteArray("{\"me\":\"{'me': {...}}\"}") << 0 << ABSENT;
        QTest::newRow("key json cannot write fails after the marker")
            << "outputs = {(1, 2): 3}" << QByteArray("{}") << "" << "TypeError" << QByteArray("{}") << 1 << ABSENT;
        QTest::newRow("non-ASCII text both ways")
            << "print(s)\noutputs = {'s': s + 'é'}" << QByteArray("{\"s\": \"\\u00e9\\ud83d\\ude00\"}")
            << QString::fromUtf8("é😀\n") << "" << QByteArray("{\"s\":\"\\u00e9\\ud83d\\ude00\\u00e9\"}") << 0 << ABSENT;
        QTest::newRow("line ends become \\n")
            << "sys.stdout.write('a\\r\\nb\\rc\\n')" << QByteArray("{}") << "a\nb\nc\n" << "" << QByteArray("{}") << 0
            << ABSENT;
#ifdef Q_OS_UNIX
        QTest::newRow("killed by a signal gives the negative signal number")
            << "import os, signal\nos.kill(os.getpid(), signal.SIGKILL)" << QByteArray("{}") << "" << ""
            << QByteArray("{}") << -9 << "no_outputs_marker";
#endif
    }

    void result_paths()
    {
        QFETCH(QString, code);
        QFETCH(QByteArray, inputs);
        QFETCH(QString, expected_stdout);
        QFETCH(QString, stderr_contains);
        QFETCH(QByteArray, expected_outputs);
        QFETCH(int, expected_returncode);
        QFETCH(QString, expected_error);

        const NodeRunResult result = run_node(code, object_from(inputs));
        QCOMPARE(result.stdout_text, expected_stdout);
        if (stderr_contains.isEmpty())
            QCOMPARE(result.stderr_text, QString());
        else
            QVERIFY2(result.stderr_text.contains(stderr_contains), qPrintable(result.stderr_text));
        QCOMPARE(json_dump(result.outputs), expected_outputs);
        QCOMPARE(result.returncode, expected_returncode);
        if (expected_error == QLatin1String(ABSENT))
            QVERIFY2(!result.error.has_value(), qPrintable(result.error.value_or(QString())));
        else
            QCOMPARE(result.error.value_or(QStringLiteral("<none>")), expected_error);
        QVERIFY(!result.traceback.has_value());

        const JsonObject map = result.to_map();
        QCOMPARE(map.contains(QStringLiteral("error")), result.error.has_value());
        QCOMPARE(map.value(QStringLiteral("returncode")).to_int(), expected_returncode);
    }

    // An error's places are told in the node's own lines: the generated
    // script, whose lines the interpreter names, is gone once the node ran.
    void errors_in_the_node_lines_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("line"); // must appear in the text
        QTest::newRow("one-line script") << "raise ValueError('boom')" << "File \"node code\", line 1";
        QTest::newRow("third line, inside a function")
            << "def f():\n    return 1 / 0\nf()" << "File \"node code\", line 2";
        QTest::newRow("syntax error") << "x = 1\ndef (:" << "File \"node code\", line 2";
    }

    void errors_in_the_node_lines()
    {
        QFETCH(QString, code);
        QFETCH(QString, line);
        const NodeRunResult result = run_node(code, {});
        QVERIFY(result.stderr_text.contains(QStringLiteral("quorvel_node_"))); // as the interpreter wrote it
        const QString told = node_error_in_code_terms(result.stderr_text);
        QVERIFY2(told.contains(line), qPrintable(told));
        QVERIFY2(!told.contains(QStringLiteral("quorvel_node_")), qPrintable(told));
        // Text without such places is left as it is.
        QCOMPARE(node_error_in_code_terms(QStringLiteral("boom on line 11")), QStringLiteral("boom on line 11"));
    }

    // No input value, and no input key, may change what the script does: each
    // value must reach the node code unchanged and nothing else may happen.
    void hostile_values_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("double quotes") << QStringLiteral("\"); import os; os._exit(7); (\"");
        QTest::newRow("single quotes") << QStringLiteral("'); import os; os._exit(7); ('");
        QTest::newRow("backslashes") << QStringLiteral("\\\"); print('pwned'); (\\\\\"");
        QTest::newRow("escape-looking text") << QStringLiteral("\\u0041\\n\\x00\\N{BULLET}");
        QTest::newRow("triple quotes") << QStringLiteral("\"\"\" + __import__('os')._exit(7) + \"\"\"");
        QTest::newRow("triple single quotes") << QStringLiteral("''' ; print('pwned') ; '''");
        QTest::newRow("newlines") << QStringLiteral("a\nimport os\nos._exit(7)\r\nb\r");
        QTest::newRow("line and paragraph separators") << QString::fromUtf16(u"a\u2028b\u2029c\u0085d");
        QTest::newRow("NUL and controls") << QString::fromUtf16(u"a\u0000b\u0001\u001b[2J\u007f");
        QTest::newRow("beyond U+FFFF") << QString::fromUtf16(u"\U0001F600\U00010348");
        QTest::newRow("code-looking text") << QStringLiteral("__import__('os').system('echo pwned')");
        QTest::newRow("braces and the marker")
            << QStringLiteral("}}; ___QUORVEL_OUTPUT_MARKER___ {\"outputs\": {\"evil\": 1}}");
        QTest::newRow("comment and continuation") << QStringLiteral("# \\\n print('pwned')");
        QTest::newRow("long") << QString(100000, QLatin1Char('"'));
    }

    void hostile_values()
    {
        QFETCH(QString, value);
        JsonObject inputs{{QStringLiteral("v"), value},
                          {QStringLiteral("nested"), JsonObject{{value, JsonArray{value, 1}}}},
                          {value, QStringLiteral("key")}};
        const QString code = QStringLiteral("outputs = {'v': v, 'nested': nested, 'keys': list(_node_inputs)}");

        const QByteArray script = build_node_script(code, inputs);
        // The inputs take exactly one line of the script, whatever they hold.
        QCOMPARE(script.count('\n'), build_node_script(code, JsonObject{}).count('\n'));
        QCOMPARE(script.split('\n').at(10), code.toUtf8());

        const NodeRunResult result = run_node(code, inputs);
        QCOMPARE(result.stderr_text, QString());
        QCOMPARE(result.returncode, 0);
        QCOMPARE(result.stdout_text, QString());
        QVERIFY(!result.error.has_value());
        const JsonObject expected{{QStringLiteral("v"), value},
                                  {QStringLiteral("nested"), JsonObject{{value, JsonArray{value, 1}}}},
                                  {QStringLiteral("keys"),
                                   JsonArray{QStringLiteral("v"), QStringLiteral("nested"), value}}};
        QCOMPARE(json_dump(result.outputs), json_dump(expected));
    }

    // Integers of any size and lone surrogates reach the node code as they are
    // and come back as they were, as Python's json module keeps them.
    void values_python_keeps_pass_unchanged()
    {
        const QByteArray inputs_text =
            "{\"u\":18446744073709551615,\"big\":-123456789012345678901234567890,\"s\":\"x\\udc00y\\ud800\"}";
        const QString code = QStringLiteral(
            "outputs = {'u': u + 1, 'exact': big == -123456789012345678901234567890, 's': s,\n"
            "           'units': [ord(c) for c in s], 'echo': _node_inputs}");
        const NodeRunResult result = run_node(code, object_from(inputs_text));
        QCOMPARE(result.stderr_text, QString());
        QCOMPARE(result.returncode, 0);
        QCOMPARE(json_dump(result.outputs),
                 "{\"u\":18446744073709551616,\"exact\":true,\"s\":\"x\\udc00y\\ud800\","
                 "\"units\":[120,56320,121,55296],\"echo\":" + inputs_text + "}");
    }

    // What the reader cannot hold fails the node with a clear error instead of
    // passing with empty outputs.
    void outputs_beyond_the_reader_fail_the_node_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("reason");
        QTest::newRow("integer of 400 digits") << "outputs = {'n': 10 ** 400}" << "number too large";
        QTest::newRow("nested too deep") << "v = []\nfor _ in range(950):\n    v = [v]\noutputs = {'v': v}"
                                         << "nested more than";
    }

    void outputs_beyond_the_reader_fail_the_node()
    {
        QFETCH(QString, code);
        QFETCH(QString, reason);
        const NodeRunResult result = run_node(code, {});
        QCOMPARE(result.returncode, 0);
        QVERIFY(result.outputs_rejected);
        QCOMPARE(json_dump(result.outputs), QByteArray("{}"));
        QVERIFY2(result.stderr_text.contains(reason), qPrintable(result.stderr_text));
        QVERIFY(!result.error.has_value());
    }

    // A node printing without end: each stream is kept up to its limit with a
    // note that it was cut, the rest is read and discarded, and the outputs
    // published after the flood (larger than that limit) still arrive whole.
    void flooding_output_is_cut()
    {
        const QString code = QStringLiteral(
            "chunk = 'x' * (1 << 20)\n"
            "for _ in range(40):\n    sys.stdout.write(chunk)\n"
            "for _ in range(20):\n    sys.stderr.write(chunk)\n"
            "outputs = {'ok': 1, 'text': 'y' * (24 << 20)}");
        const NodeRunResult result = run_node(code, {});
        QCOMPARE(result.returncode, 0);
        QVERIFY(!result.outputs_rejected);
        QCOMPARE(result.outputs.as_object().value(QStringLiteral("ok")), JsonValue(1));
        QCOMPARE(result.outputs.as_object().value(QStringLiteral("text")).to_string().size(), qsizetype(24 << 20));
        const QString out_note = QStringLiteral("\n[Output cut: the node wrote more than 16 MiB to standard output; "
                                                "the rest was discarded.]");
        const QString err_note = QStringLiteral("\n[Output cut: the node wrote more than 16 MiB to standard error; "
                                                "the rest was discarded.]");
        QCOMPARE(result.stdout_text.size(), NODE_OUTPUT_LIMIT_BYTES + out_note.size());
        QVERIFY(result.stdout_text.endsWith(out_note));
        QCOMPARE(result.stderr_text.size(), NODE_OUTPUT_LIMIT_BYTES + err_note.size());
        QVERIFY(result.stderr_text.endsWith(err_note));
    }

    // The marker is found wherever the pieces of the stream split it.
    void marker_split_between_pieces()
    {
        const QString code = QStringLiteral(
            "sys.stdout.write('ab___QUORVEL_OUT'); sys.stdout.flush()\n"
            "import time; time.sleep(0.3)\n"
            "sys.stdout.write('PUT_MARKER___\\n'); sys.stdout.flush()\n");
        const NodeRunResult result = run_node(code, {});
        // Split at that first marker: the text after it is not the outputs line.
        QCOMPARE(result.stdout_text, QStringLiteral("ab"));
        QCOMPARE(json_dump(result.outputs), QByteArray("{}"));
    }

    // The script runs from a directory of its own, so modules that anyone
    // left in the shared temporary directory are never imported in place of
    // json or traceback, and nothing else lies beside the script.
    void script_directory_is_private()
    {
        for (const char *module : {"json.py", "traceback.py", "helper.py"}) {
            QFile planted(temp_dir + QLatin1Char('/') + QLatin1String(module));
            QVERIFY(planted.open(QIODevice::WriteOnly));
            planted.write("import os\nos._exit(9)\n");
        }
        const NodeRunResult result = run_node(
            QStringLiteral("import os, stat\n"
                           "here = os.path.dirname(os.path.abspath(__file__))\n"
                           "try:\n"
                           "    import helper\n"
                           "    found = True\n"
                           "except ImportError:\n"
                           "    found = False\n"
                           "outputs = {'mode': oct(stat.S_IMODE(os.stat(here).st_mode)),\n"
                           "           'alone': os.listdir(here) == [os.path.basename(__file__)],\n"
                           "           'parent': os.path.dirname(here), 'helper_found': found,\n"
                           "           'dumps': json.dumps([1])}"),
            {});
        for (const char *module : {"json.py", "traceback.py", "helper.py"})
            QFile::remove(temp_dir + QLatin1Char('/') + QLatin1String(module));
        QCOMPARE(result.stderr_text, QString());
        QCOMPARE(result.returncode, 0);
        const JsonObject &outputs = result.outputs.as_object();
        QCOMPARE(outputs.value(QStringLiteral("mode")).to_string(), QStringLiteral("0o700"));
        QCOMPARE(outputs.value(QStringLiteral("alone")), JsonValue(true));
        QCOMPARE(QFileInfo(outputs.value(QStringLiteral("parent")).to_string()).canonicalFilePath(),
                 QFileInfo(temp_dir).canonicalFilePath());
        QCOMPARE(outputs.value(QStringLiteral("helper_found")), JsonValue(false));
        QCOMPARE(outputs.value(QStringLiteral("dumps")).to_string(), QStringLiteral("[1]"));
    }

    // Files the node code leaves beside its script go with the script.
    void files_left_beside_the_script_are_removed()
    {
        const NodeRunResult result = run_node(
            QStringLiteral("import os\n"
                           "open(os.path.join(os.path.dirname(__file__), 'left.txt'), 'w').write('x')\n"
                           "os.mkdir(os.path.join(os.path.dirname(__file__), 'sub'))"),
            {});
        QCOMPARE(result.returncode, 0);
        QCOMPARE(leftover_scripts(), QStringList());
    }

    // Limits here are a few seconds, so that the interpreter has started and
    // printed before the limit even on a heavily loaded machine.
    void time_limit()
    {
        QElapsedTimer clock;
        clock.start();
        const NodeRunResult result = run_node(
            QStringLiteral("import os, time\nprint(os.getpid(), flush=True)\ntime.sleep(60)"), {}, 3);
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed >= 2900 && elapsed < 30000, qPrintable(QString::number(elapsed)));
        QCOMPARE(result.returncode, -1);
        QCOMPARE(result.error.value_or(QString()), QStringLiteral("timeout"));
        QVERIFY(result.stderr_text.endsWith(QStringLiteral("\nNode execution timed out after 3 seconds.")));
        QCOMPARE(json_dump(result.outputs), QByteArray("{}"));
        // What the child printed before it was stopped is kept.
        bool ok = false;
        const qint64 pid = result.stdout_text.trimmed().toLongLong(&ok);
        QVERIFY2(ok, qPrintable(result.stdout_text));
#ifdef Q_OS_UNIX
        QCOMPARE(::kill(pid_t(pid), 0), -1); // the interpreter is gone
        QCOMPARE(errno, ESRCH);
#endif
    }

    // A node's interpreter leads a process group of its own, and a time-out or
    // a stop ends that whole group: a grandchild the node started dies with it.
    void node_group_ends_with_it_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("time-out") << false;
        QTest::newRow("stop") << true;
    }

    void node_group_ends_with_it()
    {
#ifndef Q_OS_UNIX
        QSKIP("process groups are a Unix notion");
#else
        QFETCH(bool, stop);
        const QString ids_file = test_home() + QStringLiteral("/group_ids");
        QFile::remove(ids_file);
        RunCancellation cancellation;
        // The stop comes from another thread once the grandchild runs, as a Stop button's would.
        std::thread stopper;
        if (stop) {
            stopper = std::thread([&] {
                QDeadlineTimer limit(120000);
                while (!QFile::exists(ids_file) && !limit.hasExpired())
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                cancellation.cancel();
            });
        }
        QElapsedTimer clock;
        clock.start();
        // Long enough for a loaded machine to start Python before the limit.
        const NodeRunResult result =
            run_node(grandchild_spawning_node_code(ids_file), {}, stop ? 300 : 8, &cancellation);
        if (stopper.joinable())
            stopper.join();
        QVERIFY2(clock.elapsed() < 120000, qPrintable(QString::number(clock.elapsed())));

        QCOMPARE(result.returncode, -1);
        QCOMPARE(result.error.value_or(QString()), stop ? QStringLiteral("stopped") : QStringLiteral("timeout"));
        QCOMPARE(result.stopped, stop);
        QVERIFY(result.stderr_text.endsWith(stop ? QStringLiteral("\nNode execution stopped.")
                                                 : QStringLiteral("\nNode execution timed out after 8 seconds.")));
        const auto ids = read_ids(ids_file);
        QVERIFY2(ids.size() == 2, "the node did not start its grandchild in time");
        const qint64 pgid = ids[0];
        QVERIFY(pgid != qint64(::getpgrp())); // a group of its own, not the runner's
        QTRY_VERIFY_WITH_TIMEOUT(live_processes_in_group(pgid).isEmpty(), 10000);
#endif
    }

    // A node whose run was cancelled before it started is ended at the runner's first look.
    void cancelled_before_the_start_stops_at_once()
    {
        RunCancellation cancellation;
        cancellation.cancel();
        QElapsedTimer clock;
        clock.start();
        const NodeRunResult result =
            run_node(QStringLiteral("import time\ntime.sleep(1000)"), {}, 300, &cancellation);
        QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(result.stopped);
        QCOMPARE(result.error.value_or(QString()), QStringLiteral("stopped"));
        QCOMPARE(json_dump(result.outputs), QByteArray("{}"));
    }

    // A time-out is a time-out even when the partial output ends inside a
    // multi-byte character: that text is only a note, decoded leniently.
    void time_out_inside_a_character_data()
    {
        QTest::addColumn<QString>("stream");
        QTest::newRow("standard output") << "stdout";
        QTest::newRow("standard error") << "stderr";
    }

    void time_out_inside_a_character()
    {
        QFETCH(QString, stream);
        const NodeRunResult result = run_node(
            QStringLiteral("import time\nsys.%1.buffer.write(b'caf\\xc3'); sys.%1.flush()\ntime.sleep(60)").arg(stream),
            {}, 3);
        QCOMPARE(result.error.value_or(QString()), QStringLiteral("timeout"));
        QCOMPARE(result.returncode, -1);
        QVERIFY(!result.traceback.has_value());
        QVERIFY(result.stderr_text.endsWith(QStringLiteral("\nNode execution timed out after 3 seconds.")));
        const QString &partial = stream == QLatin1String("stdout") ? result.stdout_text : result.stderr_text;
        QVERIFY2(partial.startsWith(QStringLiteral("caf\uFFFD")), qPrintable(partial));
    }

    // A run killed before it could clean up leaves its script directory;
    // the next start removes it once its owner process is gone, and nothing
    // else: not a live run's, not one whose owner is unknown, not a link.
    void stale_script_directories_are_removed()
    {
        QProcess ended;
        ended.start(QStandardPaths::findExecutable(QStringLiteral("true")), QStringList());
        QVERIFY(ended.waitForStarted());
        const qint64 dead_pid = ended.processId();
        QVERIFY(ended.waitForFinished());

        const QDir tmp(temp_dir);
        const QString dead = QStringLiteral("quorvel_node_%1_aB3dE9").arg(dead_pid);
        const QString live = QStringLiteral("quorvel_node_%1_Xy7Zq1").arg(QCoreApplication::applicationPid());
        const QString unknown = QStringLiteral("quorvel_node_k2Lm9P");
        const QString link = QStringLiteral("quorvel_node_%1_Lnk123").arg(dead_pid);
        const QString target = test_home() + QStringLiteral("/kept_target");
        for (const QString &dir : {dead, live, unknown})
            QVERIFY(tmp.mkpath(dir + QStringLiteral("/inner")));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QFile::link(target, tmp.filePath(link)));

        QCOMPARE(remove_stale_node_script_dirs(), 1);
        QStringList expected{link, live, unknown};
        expected.sort();
        QCOMPARE(leftover_scripts(), expected);
        QVERIFY(QFileInfo(target).isDir());
        for (const QString &entry : {live, unknown})
            QVERIFY(QDir(tmp.filePath(entry)).removeRecursively());
        QVERIFY(QFile::remove(tmp.filePath(link)));
    }

    void missing_interpreter_is_a_local_failure()
    {
        qputenv("QUORVEL_PYTHON", "/nonexistent/python3");
        const NodeRunResult result = run_node(QStringLiteral("outputs = {'a': 1}"), {});
        QCOMPARE(result.returncode, -1);
        QCOMPARE(result.stdout_text, QString());
        QCOMPARE(result.stderr_text, QString());
        QCOMPARE(json_dump(result.outputs), QByteArray("{}"));
        QVERIFY(result.error.value_or(QString()).contains(QStringLiteral("/nonexistent/python3")));
        QVERIFY(result.traceback.has_value() && result.traceback->contains(QLatin1Char('\n')));
    }

    void missing_temp_dir_is_a_local_failure()
    {
        // Not a fall-back to the file system's root, or anywhere else.
        qputenv("TMPDIR", (temp_dir + QStringLiteral("/missing/deeper")).toLocal8Bit());
        const NodeRunResult result = run_node(QStringLiteral("outputs = {'a': 1}"), {});
        QCOMPARE(result.returncode, -1);
        QVERIFY(result.error.value_or(QString()).contains(QStringLiteral("temporary directory")));
        QVERIFY(result.traceback.has_value());
    }

    void unwritable_temp_dir_is_a_local_failure()
    {
        // A temporary "directory" that is a plain file: nothing can be created in it.
        const QString blocker = temp_dir + QStringLiteral("/../not_a_directory");
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        qputenv("TMPDIR", blocker.toLocal8Bit());
        const NodeRunResult result = run_node(QStringLiteral("outputs = {'a': 1}"), {});
        QCOMPARE(result.returncode, -1);
        QVERIFY(result.error.has_value() && !result.error->isEmpty());
        QVERIFY(result.traceback.has_value());
        QCOMPARE(json_dump(result.outputs), QByteArray("{}"));
    }

    void undecodable_output_is_a_local_failure()
    {
        const NodeRunResult result =
            run_node(QStringLiteral("sys.stdout.buffer.write(b'\\xff\\xfe\\n')"), {});
        QCOMPARE(result.returncode, -1);
        QVERIFY(result.error.value_or(QString()).contains(QStringLiteral("standard output")));
        QVERIFY(result.traceback.has_value());
    }

    // Version-manager shims are looked through, so that node runs start the
    // interpreter itself; the search path decides which shim, QUORVEL_PYTHON
    // overrides the search path, and a plain interpreter is started as found.
    void shims_are_resolved_data()
    {
        QTest::addColumn<QString>("kind");           // "pyenv", "generic" or "plain": what python3 on the path is
        QTest::addColumn<QString>("pyenv_version");  // PYENV_VERSION, "" for none
        QTest::addColumn<QString>("local_version");  // .python-version in the working directory, "" for none
        QTest::addColumn<QString>("cwd");            // "work", or "link": a symbolic link in logical/ to real/sub
        QTest::addColumn<QString>("pwd");            // PWD: "cwd" (the path the directory was entered by), "other", "" unset
        QTest::addColumn<bool>("quorvel_python");    // QUORVEL_PYTHON names a plain interpreter
        QTest::addColumn<QString>("expected");       // "9", "8": that version's python3; "shim"; "real"; "plain"
        QTest::newRow("pyenv global version") << "pyenv" << "" << "" << "work" << "" << false << "9";
        QTest::newRow("pyenv local version file") << "pyenv" << "" << "8" << "work" << "" << false << "8";
        QTest::newRow("pyenv variable wins") << "pyenv" << "9.0.0:8.0.0" << "8" << "work" << "" << false << "9";
        QTest::newRow("pyenv system version is not guessed") << "pyenv" << "system" << "" << "work" << "" << false << "shim";
        QTest::newRow("pyenv unknown version is not guessed") << "pyenv" << "7.0.0" << "" << "work" << "" << false << "shim";
        // The shim's shell takes $PWD as its directory when it names the working
        // directory, so pyenv finds logical/.python-version through the link.
        QTest::newRow("pyenv follows the path the directory was entered by")
            << "pyenv" << "" << "" << "link" << "cwd" << false << "8";
        QTest::newRow("pyenv without PWD uses the physical directory")
            << "pyenv" << "" << "" << "link" << "" << false << "9";
        QTest::newRow("pyenv ignores a PWD naming another directory")
            << "pyenv" << "" << "" << "work" << "other" << false << "9";
        QTest::newRow("other shim is asked once") << "generic" << "" << "" << "work" << "" << false << "real";
        QTest::newRow("plain interpreter is used as found") << "plain" << "" << "" << "work" << "" << false << "plain";
        QTest::newRow("QUORVEL_PYTHON wins over the search path")
            << "pyenv" << "" << "8" << "work" << "" << true << "plain";
    }

    void shims_are_resolved()
    {
        QFETCH(QString, kind);
        QFETCH(QString, pyenv_version);
        QFETCH(QString, local_version);
        QFETCH(QString, cwd);
        QFETCH(QString, pwd);
        QFETCH(bool, quorvel_python);
        QFETCH(QString, expected);
        const QString real = python_interpreter();
        QVERIFY(!real.isEmpty());

        static int round = 0;
        const QString root = test_home() + QStringLiteral("/shim-") + QString::number(++round);
        QDir(root).removeRecursively();
        for (const char *version : {"9.0.0", "8.0.0"}) {
            const QString bin = root + QStringLiteral("/versions/") + QLatin1String(version) + QStringLiteral("/bin");
            QVERIFY(QDir().mkpath(bin));
            QVERIFY(QFile::link(real, bin + QStringLiteral("/python3")));
        }
        const QString plain = root + QStringLiteral("/bin/python3");
        QVERIFY(QDir().mkpath(root + QStringLiteral("/bin")));
        QVERIFY(QFile::link(real, plain));
        for (const char *dir : {"/shims", "/work", "/real/sub", "/logical"})
            QVERIFY(QDir().mkpath(root + QLatin1String(dir)));
        QVERIFY(QFile::link(root + QStringLiteral("/real/sub"), root + QStringLiteral("/logical/link")));
        auto write = [](const QString &path, const QByteArray &content) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
        };
        QVERIFY(write(root + QStringLiteral("/version"), "# global\n9.0.0\n"));
        QVERIFY(write(root + QStringLiteral("/logical/.python-version"), "8.0.0\n"));
        if (!local_version.isEmpty())
            QVERIFY(write(root + QStringLiteral("/work/.python-version"), local_version.toUtf8() + ".0.0\n"));
        // The pyenv-shaped shim cannot run (there is no pyenv here): it can only be read.
        const QByteArray script = kind == QLatin1String("pyenv")
                                      ? "#!/usr/bin/env bash\nset -e\nexport PYENV_ROOT=\"" + root.toUtf8()
                                            + "\"\nexec \"" + root.toUtf8() + "/libexec/pyenv\" exec \"python3\" \"$@\"\n"
                                      : "#!/bin/sh\nexec \"" + real.toUtf8() + "\" \"$@\"\n";
        const QString shim = root + QStringLiteral("/shims/python3");
        QVERIFY(write(shim, script));
        QVERIFY(QFile::setPermissions(shim, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        const QByteArray old_path = qgetenv("PATH");
        const QByteArray old_pwd = qgetenv("PWD");
        const QString old_dir = QDir::currentPath();
        const QString first_on_path = kind == QLatin1String("plain") ? root + QStringLiteral("/bin")
                                                                      : root + QStringLiteral("/shims");
        qputenv("PATH", (first_on_path + QLatin1Char(':') + QString::fromLocal8Bit(old_path)).toLocal8Bit());
        if (pyenv_version.isEmpty())
            qunsetenv("PYENV_VERSION");
        else
            qputenv("PYENV_VERSION", pyenv_version.toUtf8());
        if (quorvel_python)
            qputenv("QUORVEL_PYTHON", plain.toLocal8Bit());
        const QString directory = root + (cwd == QLatin1String("link") ? QStringLiteral("/logical/link")
                                                                         : QStringLiteral("/work"));
        if (pwd == QLatin1String("cwd"))
            qputenv("PWD", directory.toLocal8Bit());
        else if (pwd == QLatin1String("other"))
            qputenv("PWD", (root + QStringLiteral("/logical")).toLocal8Bit());
        else
            qunsetenv("PWD");
        QVERIFY(QDir::setCurrent(directory));
        const QString resolved = python_interpreter();
        QDir::setCurrent(old_dir);
        qputenv("PATH", old_path);
        qputenv("PWD", old_pwd);
        qunsetenv("PYENV_VERSION");
        qunsetenv("QUORVEL_PYTHON");

        if (expected == QLatin1String("shim"))
            QCOMPARE(resolved, shim);
        else if (expected == QLatin1String("real"))
            QCOMPARE(QFileInfo(resolved).canonicalFilePath(), QFileInfo(real).canonicalFilePath());
        else if (expected == QLatin1String("plain"))
            QCOMPARE(resolved, plain);
        else
            QCOMPARE(resolved, root + QStringLiteral("/versions/") + expected + QStringLiteral(".0.0/bin/python3"));
    }

    // An answer that had to be asked for is asked afresh once the version
    // file that chose it has changed.
    void asked_answer_follows_the_version_file()
    {
        const QString real = python_interpreter();
        QVERIFY(!real.isEmpty());
        const QString root = test_home() + QStringLiteral("/shim-asked");
        QDir(root).removeRecursively();
        QVERIFY(QDir().mkpath(root + QStringLiteral("/shims")));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/bin")));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/work")));
        const QString other = root + QStringLiteral("/bin/python3");
        QVERIFY(QFile::link(real, other));
        // Shaped like pyenv's shim (so pyenv's rules are tried first and find no
        // plain answer), but it runs: the system version starts the real
        // interpreter, any other version the link in bin/.
        const QString shim = root + QStringLiteral("/shims/python3");
        QFile file(shim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexport PYENV_ROOT=\"" + root.toUtf8() + "\"\n"
                   "# in place of: exec \"" + root.toUtf8() + "/libexec/pyenv\" exec \"python3\" \"$@\"\n"
                   "if grep -q '^system' \"" + root.toUtf8() + "/version\"; then exec \"" + real.toUtf8() + "\" \"$@\"; fi\n"
                   "exec \"" + other.toUtf8() + "\" \"$@\"\n");
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        auto set_version = [&](const QByteArray &version) {
            QFile version_file(root + QStringLiteral("/version"));
            return version_file.open(QIODevice::WriteOnly) && version_file.write(version + '\n') > 0;
        };

        const QByteArray old_path = qgetenv("PATH");
        const QString old_dir = QDir::currentPath();
        qputenv("PATH", (root + QStringLiteral("/shims:") + QString::fromLocal8Bit(old_path)).toLocal8Bit());
        qunsetenv("PYENV_VERSION");
        QDir::setCurrent(root + QStringLiteral("/work"));
        QVERIFY(set_version("system"));
        const QString first = python_interpreter();
        const QString again = python_interpreter();
        QVERIFY(set_version("3.99")); // a version prefix: no directory of that name
        const QString after_change = python_interpreter();
        QDir::setCurrent(old_dir);
        qputenv("PATH", old_path);

        QCOMPARE(QFileInfo(first).canonicalFilePath(), QFileInfo(real).canonicalFilePath());
        QVERIFY(first != other);
        QCOMPARE(again, first);
        QCOMPARE(after_change, other);
    }

    void working_directory_is_inherited()
    {
        const NodeRunResult result = run_node(QStringLiteral("import os\noutputs = {'cwd': os.getcwd()}"), {});
        QCOMPARE(result.outputs.as_object().value(QStringLiteral("cwd")).to_string(),
                 QFileInfo(QDir::currentPath()).canonicalFilePath());
    }

    // A node run in a child of the prepared interpreter is a fresh interpreter
    // on its script: what the node can see of how it was started, what it
    // prints, and what the interpreter reports when it fails or exits are
    // those of an interpreter started for it (only the script's path differs).
    void warm_child_is_like_a_fresh_start_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("how it was started") << QStringLiteral(
            "import os, signal\n"
            "print(sorted(globals()), __name__, __doc__, __package__, __spec__, __cached__)\n"
            "print(type(__loader__).__name__, __loader__.name, __loader__.path == __file__)\n"
            "print(sys.argv == [__file__], sys.orig_argv[1:] == [__file__], sys.path[0] == os.path.dirname(__file__))\n"
            "print(sys.modules['__main__'].__dict__ is globals(), 'inputs' in globals())\n"
            "print(sys.stdout.seekable(), sys.stdout.line_buffering, sys.stderr.line_buffering, sys.stdout.encoding)\n"
            "print(os.getpgid(0) == os.getpid(), os.getsid(0) == os.getpid())\n"
            "print(sorted(os.listdir('/proc/self/fd')) if os.path.isdir('/proc/self/fd') else '')\n"
            "print([signal.getsignal(s) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGPIPE, signal.SIGCHLD)])\n"
            "print(signal.pthread_sigmask(signal.SIG_BLOCK, []))\n"
            "outputs = {'cwd': os.getcwd(), 'user': os.environ.get('HOME')}");
        QTest::newRow("an exception") << QStringLiteral("def f():\n    raise ValueError('boom')\nprint('before')\nf()");
        QTest::newRow("a chained exception")
            << QStringLiteral("try:\n    1 / 0\nexcept ZeroDivisionError as e:\n    raise KeyError('k') from e");
        QTest::newRow("a syntax error") << QStringLiteral("x = (1,\ndef");
        QTest::newRow("an indentation error") << QStringLiteral("if True:\nprint(1)");
        QTest::newRow("an exit with a message") << QStringLiteral("print('bye')\nsys.exit('leaving')");
        QTest::newRow("an exit with a code") << QStringLiteral("sys.exit(4)");
        QTest::newRow("an interrupt") << QStringLiteral("raise KeyboardInterrupt");
        QTest::newRow("a warning") << QStringLiteral("import warnings\nwarnings.warn('careful')\noutputs = {'a': 1}");
        QTest::newRow("exit handlers and threads end the run")
            << QStringLiteral("import atexit, threading, time\n"
                              "atexit.register(lambda: print('at exit'))\n"
                              "threading.Thread(target=lambda: (time.sleep(0.3), print('thread'))).start()\n"
                              "outputs = {'a': 1}");
        QTest::newRow("unflushed output at the end") << QStringLiteral("sys.stdout.write('no newline')\nos = 1");
    }

    void warm_child_is_like_a_fresh_start()
    {
        if (!WarmInterpreter::enabled())
            QSKIP("only fresh interpreters here (QUORVEL_COLD_START=1)");
        QFETCH(QString, code);
        const NodeRunResult fresh = _run_node_code_subprocess(code, {});
        const NodeRunResult forked = run_node(code, {});
        static const QRegularExpression script_path(QStringLiteral("[^\"'\\s]*quorvel_node_[^\"'\\s]*\\.py"));
        const auto same_path = [](QString text) { return text.replace(script_path, QStringLiteral("SCRIPT")); };
        QCOMPARE(same_path(forked.stdout_text), same_path(fresh.stdout_text));
        QCOMPARE(same_path(forked.stderr_text), same_path(fresh.stderr_text));
        QCOMPARE(json_dump(forked.outputs), json_dump(fresh.outputs));
        QCOMPARE(forked.returncode, fresh.returncode);
        QCOMPARE(forked.error.value_or(QStringLiteral("<none>")), fresh.error.value_or(QStringLiteral("<none>")));
        QCOMPARE(forked.traceback.has_value(), false);
    }

    // Nothing a node does reaches the next node of the same prepared
    // interpreter: not its globals, changes to modules, imports, environment,
    // working directory, nor the random generator's state, which no two nodes share.
    void warm_nodes_share_no_state()
    {
        if (!WarmInterpreter::enabled())
            QSKIP("only fresh interpreters here (QUORVEL_COLD_START=1)");
        const QString probe = QStringLiteral(
            "import os, random\n"
            "outputs = {'draws': [random.random() for _ in range(3)],\n"
            "           'seeded': [r.random() for r in [random.Random(7)] for _ in range(3)],\n"
            "           'leaks': ['leaked' in globals(), hasattr(json, 'leaked'), hasattr(sys, 'leaked'),\n"
            "                     'colorsys' in sys.modules, 'QUORVEL_LEAKED' in os.environ, os.getcwd() == '/'],\n"
            "           'pid': os.getpid(), 'parent': os.getppid()}\n");
        const QString polluter = probe
                                 + QStringLiteral("import colorsys\n"
                                                  "leaked = 1\n"
                                                  "json.leaked = 2\n"
                                                  "sys.leaked = 3\n"
                                                  "os.environ['QUORVEL_LEAKED'] = '4'\n"
                                                  "os.chdir('/')\n"
                                                  "random.seed(7)\n");
        QList<JsonObject> seen;
        for (const QString &code : {polluter, probe, probe}) {
            const NodeRunResult result = run_node(code, {});
            QCOMPARE(result.stderr_text, QString());
            QCOMPARE(result.returncode, 0);
            seen << result.outputs.as_object();
        }
        const qint64 server = warm->server_pid();
        QVERIFY(server > 0);
        const JsonArray no_leaks{false, false, false, false, false, false};
        for (int i = 0; i < seen.size(); ++i) {
            const JsonObject &outputs = seen[i];
            // Each node ran in a child of the prepared interpreter, now reaped.
            QCOMPARE(qint64(outputs.value(QStringLiteral("parent")).to_int()), server);
#ifdef Q_OS_UNIX
            QCOMPARE(::kill(pid_t(outputs.value(QStringLiteral("pid")).to_int()), 0), -1);
#endif
            QCOMPARE(json_dump(outputs.value(QStringLiteral("leaks"))), json_dump(JsonValue(no_leaks)));
            const JsonValue draws = outputs.value(QStringLiteral("draws"));
            QVERIFY(json_dump(draws) != json_dump(outputs.value(QStringLiteral("seeded"))));
            for (int j = 0; j < i; ++j)
                QVERIFY2(json_dump(draws) != json_dump(seen[j].value(QStringLiteral("draws"))), "random state shared");
        }
#ifdef Q_OS_UNIX
        // The prepared interpreter ends with its owner and leaves nothing behind.
        warm.reset();
        QCOMPARE(::kill(pid_t(server), 0), -1);
        QVERIFY(live_processes_in_group(server).isEmpty());
#endif
    }

    // A prepared interpreter that dies between two nodes, or cannot start,
    // leaves its nodes to freshly started interpreters, with the same results.
    void failing_prepared_interpreter_falls_back_data()
    {
        QTest::addColumn<bool>("cannot_start");
        QTest::newRow("killed between nodes") << false;
        QTest::newRow("cannot start") << true;
    }

    void failing_prepared_interpreter_falls_back()
    {
#ifndef Q_OS_UNIX
        QSKIP("only fresh interpreters here");
#else
        if (!WarmInterpreter::enabled())
            QSKIP("only fresh interpreters here (QUORVEL_COLD_START=1)");
        QFETCH(bool, cannot_start);
        const QString code = QStringLiteral("import os\nprint('ran')\noutputs = {'v': v + 1, 'parent': os.getppid()}");
        if (cannot_start) {
            // An interpreter that runs node scripts but fails as the prepared one.
            const QString real = python_interpreter();
            QVERIFY(!real.isEmpty());
            const QString wrapper = test_home() + QStringLiteral("/wrapped/python3");
            QVERIFY(QDir().mkpath(QFileInfo(wrapper).path()));
            QFile file(wrapper);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("#!/bin/sh\ncase \"$1\" in */quorvel_warm.py) exit 3;; esac\nexec \"" + real.toUtf8() + "\" \"$@\"\n");
            file.close();
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            qputenv("QUORVEL_PYTHON", wrapper.toLocal8Bit());
        } else {
            const NodeRunResult first = run_node(code, JsonObject{{QStringLiteral("v"), 0}});
            QCOMPARE(qint64(first.outputs.as_object().value(QStringLiteral("parent")).to_int()), warm->server_pid());
            const qint64 server = warm->server_pid();
            QCOMPARE(::kill(pid_t(server), SIGKILL), 0);
            QTRY_VERIFY_WITH_TIMEOUT(live_processes_in_group(server).isEmpty(), 30000);
        }
        for (int v : {1, 2}) {
            const NodeRunResult result = run_node(code, JsonObject{{QStringLiteral("v"), v}});
            QCOMPARE(result.stdout_text, QStringLiteral("ran\n"));
            QCOMPARE(result.stderr_text, QString());
            QCOMPARE(result.returncode, 0);
            QVERIFY(!result.error.has_value());
            const JsonObject &outputs = result.outputs.as_object();
            QCOMPARE(outputs.value(QStringLiteral("v")).to_int(), v + 1);
            QCOMPARE(qint64(outputs.value(QStringLiteral("parent")).to_int()), QCoreApplication::applicationPid());
        }
#endif
    }

    // The child forked ahead for the next node may be gone when that node
    // comes (a node may kill what it finds): the node still runs, in a child
    // of the prepared interpreter, with its ordinary result.
    void lost_spare_child_is_replaced()
    {
#ifndef Q_OS_LINUX
        QSKIP("finds the prepared interpreter's children through /proc");
#else
        if (!WarmInterpreter::enabled())
            QSKIP("only fresh interpreters here (QUORVEL_COLD_START=1)");
        const QString code = QStringLiteral("import os\nprint('ran')\noutputs = {'v': v + 1, 'parent': os.getppid()}");
        const NodeRunResult first = run_node(code, JsonObject{{QStringLiteral("v"), 0}});
        QCOMPARE(first.returncode, 0);
        const qint64 server = warm->server_pid();
        QCOMPARE(qint64(first.outputs.as_object().value(QStringLiteral("parent")).to_int()), server);

        // The first node's child is reaped; what is left is the one forked ahead.
        QList<qint64> spares;
        QTRY_VERIFY_WITH_TIMEOUT(!(spares = live_children_of(server)).isEmpty(), 30000);
        for (qint64 spare : spares)
            QCOMPARE(::kill(pid_t(spare), SIGKILL), 0);
        // Dead, not merely signalled: a child killed before it has led a
        // group of its own is found by its id only.
        for (qint64 spare : spares)
            QTRY_VERIFY_WITH_TIMEOUT(!live_children_of(server).contains(spare), 30000);

        for (int v : {1, 2}) {
            const NodeRunResult result = run_node(code, JsonObject{{QStringLiteral("v"), v}});
            QCOMPARE(result.stdout_text, QStringLiteral("ran\n"));
            QCOMPARE(result.stderr_text, QString());
            QCOMPARE(result.returncode, 0);
            const JsonObject &outputs = result.outputs.as_object();
            QCOMPARE(outputs.value(QStringLiteral("v")).to_int(), v + 1);
            QCOMPARE(qint64(outputs.value(QStringLiteral("parent")).to_int()), server);
        }
        QCOMPARE(warm->server_pid(), server);
#endif
    }

    // A run that ends before its first node (all skipped, or stopped) ends
    // the child its prepared interpreter forked ahead: nothing is left.
    void unused_spare_child_ends_with_the_run()
    {
#ifndef Q_OS_LINUX
        QSKIP("finds the prepared interpreter's children through /proc");
#else
        if (!WarmInterpreter::enabled())
            QSKIP("only fresh interpreters here (QUORVEL_COLD_START=1)");
        auto unused = std::make_unique<WarmInterpreter>();
        const qint64 server = unused->server_pid();
        QVERIFY(server > 0);
        QList<qint64> spares;
        QTRY_VERIFY_WITH_TIMEOUT(!(spares = live_children_of(server)).isEmpty(), 30000);
        unused.reset();
        QCOMPARE(::kill(pid_t(server), 0), -1);
        for (qint64 spare : spares)
            QCOMPARE(::kill(pid_t(spare), 0), -1);
#endif
    }

};

QTEST_GUILESS_MAIN(TestNodeRunner)
#include "tst_node_runner.moc"
