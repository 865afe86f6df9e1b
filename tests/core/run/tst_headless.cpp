// quorvel-run, the headless runner: exit statuses, the saved file, and the
// real time limit of a node.

#include "core/base/app_paths.h"
#include "core/base/file_io.h"
#include "core/base/json_value.h"
#include "support/process_groups.h"
#include "support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#endif

namespace {

// Runs the quorvel-run program as a child process on automation files written into a work folder,
// then checks its exit status, its printed text and the JSON it saved back. A typical case builds
// a file from node and wire, starts the runner through run and reads the file again with
// read_object. Cases that must act on a live runner hold the QProcess themselves. The work and
// temporary folders are shared members set once in initTestCase, and cleanup checks the temporary
// one after each test function. An exit code of -1 marks a run that timed out, crashed or never
// started.
struct RunOutcome {
    int exit_code = -1;
    QString out;
    QString err;
};

// Outputs are taken as any JSON value, not just an object, because a stored node may hold a list
// of output names instead; the chain case passes such a list. Left out, the node starts with empty
// outputs at the origin.
JsonObject node(const QString &id, const QString &name, const QString &code, JsonValue outputs = JsonObject{},
                JsonArray position = {0, 0})
{
    return JsonObject{{"id", id}, {"name", name}, {"position", std::move(position)}, {"code", code},
                      {"outputs", std::move(outputs)}};
}

// Wiring a node to itself, as in wire("stuck", "stuck"), makes a cycle. The cases use that to get
// a node that is saved but not run.
JsonObject wire(const QString &from, const QString &to)
{
    return JsonObject{{"from_node_id", from}, {"from_port_type", "output"}, {"to_node_id", to}, {"to_port_type", "input"}};
}

} // namespace

class TestHeadless : public QObject {
    Q_OBJECT

    QString work_dir;
    // Handed to the runner as TMPDIR, so that what it leaves behind lands here and
    // leftover_scripts can find it.
    QString temp_dir;

    // Starts the runner on arguments in the work folder, its temporary
    // folders in the test's own; extra names more of its environment.
    void start_runner(QProcess &process, const QStringList &arguments, const QProcessEnvironment &extra = {})
    {
        // Starting from the test's own environment keeps HOME the same for both processes, which
        // the automations directory cases rely on.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), temp_dir);
        // Inserted last, so a variable in extra replaces one of the same name that was inherited.
        // An empty extra changes nothing.
        env.insert(extra);
        process.setProcessEnvironment(env);
        // Relative arguments resolve against this folder; path_forms depends on it for
        // "./sub/flow" and "flow.json".
        process.setWorkingDirectory(work_dir);
        process.start(QStringLiteral(QUORVEL_BIN_DIR "/quorvel-run"), arguments);
    }

    // Blocks until the runner ends and collects both streams. On a timeout or a failed start it
    // gives the default outcome, with exit code -1 and empty texts, so a comparison with a real
    // status fails instead of hanging.
    RunOutcome run(const QStringList &arguments, int timeout_ms = 60000)
    {
        QProcess process;
        start_runner(process, arguments);
        // The wait also fails when the program could not be started. After the kill a second wait
        // lets the process end before the QProcess is destroyed.
        if (!process.waitForFinished(timeout_ms)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        // The exit code means something only after a normal exit, so a runner ended by a signal is
        // reported as -1 even if the number left in exitCode looks plausible.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }

    QString write_automation(const QString &file_name, const JsonObject &data)
    {
        const QString path = work_dir + QLatin1Char('/') + file_name;
        // QVERIFY returns from its function without a value and so cannot be used in a helper that
        // returns a path. A failed write ends the whole test program instead.
        if (!write_json_file(path, data, 4))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // A file that is missing, unreadable or not JSON gives an empty object rather than an error.
    // Where that difference matters, the cases read and parse the bytes themselves.
    static JsonObject read_object(const QString &path)
    {
        const auto bytes = read_file(path);
        const auto parsed = bytes ? json_parse(*bytes) : std::nullopt;
        return parsed ? parsed->as_object() : JsonObject{};
    }

    // The text Python's json.dumps(indent=4, ensure_ascii=True) gives for the file's own content.
    static QByteArray python_dump_of(const QString &path)
    {
        QProcess python;
        // The path travels as sys.argv[1], so it needs no quoting inside the Python source. The
        // text goes out through sys.stdout.write because print would add a newline that the saved
        // file would then have to match.
        python.start(QStandardPaths::findExecutable(QStringLiteral("python3")),
                     {QStringLiteral("-c"),
                      QStringLiteral("import json, sys\n"
                                     "with open(sys.argv[1], encoding='utf-8') as f: data = json.load(f)\n"
                                     "sys.stdout.write(json.dumps(data, indent=4, ensure_ascii=True))"),
                      path});
        python.waitForFinished(30000);
        return python.readAllStandardOutput();
    }

    QStringList leftover_scripts() const
    {
        // AllEntries makes the pattern match folders as well as files.
        return QDir(temp_dir).entryList({QStringLiteral("quorvel_node_*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
    }

private slots:
    // Runs once before the test functions. Both folders are emptied first, since entries from an
    // earlier run of this test program would otherwise make cleanup fail.
    void initTestCase()
    {
        QVERIFY(QFile::exists(QStringLiteral(QUORVEL_BIN_DIR "/quorvel-run")));
        work_dir = test_home() + QStringLiteral("/work");
        temp_dir = test_home() + QStringLiteral("/tmp");
        for (const QString &dir : {work_dir, temp_dir}) {
            QDir(dir).removeRecursively();
            QVERIFY(QDir().mkpath(dir));
        }
    }

    // Qt Test calls this after each test function and, for a data-driven one, after each row. A
    // case that leaves entries behind on purpose, like the one that kills the runner, must
    // therefore clear them before it returns.
    void cleanup() { QCOMPARE(leftover_scripts(), QStringList()); }

    // Follows values along a -> b -> c: A publishes a = 1 and a text, B publishes b = a + 1 = 2
    // and passes the text on, and C records which names it can see. The fourth node sits on a
    // cycle, and the run still exits with 0.
    void chain_passes_outputs_and_saves_like_the_editor()
    {
        const QString path = write_automation(
            QStringLiteral("chain.json"),
            JsonObject{{"name", "Chain shown name"},
                       {"nodes",
                        JsonArray{node("a", "A", QString::fromUtf8("print('é')\noutputs = {'a': 1, 'text': 'caf\u00e9 \U0001F600'}"),
                                       JsonObject{}, JsonArray{-12.7, 40.9}),
                                  node("b", "B", "outputs = {'b': a + 1, 'text': text}"),
                                  node("c", "C",
                                       "outputs = {'names': sorted(k for k in globals() if not k.startswith('_')), 'b': b}"),
                                  node("stuck", "Stuck", "outputs = {'ran': True}", JsonArray{"p", "q"})}},
                       {"connections", JsonArray{wire("a", "b"), wire("b", "c"), wire("stuck", "stuck")}},
                       {"extra", 1}});

        const RunOutcome outcome = run({path});
        QCOMPARE(outcome.exit_code, 0);
        QVERIFY(outcome.out.contains(QStringLiteral("List of all nodes:")));
        QVERIFY(outcome.out.contains(QString::fromUtf8("✅ Executed node: C")));
        QVERIFY(outcome.out.contains(QStringLiteral("Run summary:")));

        const JsonObject saved = read_object(path);
        // Only these two top-level keys come back: the name and the extra key that were in the
        // file before the run are not written again.
        QCOMPARE(saved.keys(), (QStringList{"nodes", "connections"}));
        const JsonArray &nodes = saved.value("nodes").as_array();
        QCOMPARE(nodes.size(), size_t(4));
        // Positions lose their fraction towards zero: -12.7 becomes -12, where rounding down would
        // give -13, and 40.9 becomes 40, where rounding to nearest would give 41.
        QCOMPARE(json_dump(nodes[0].as_object().value("position")), QByteArray("[-12,40]"));
        QCOMPARE(json_dump(nodes[1].as_object().value("outputs")),
                 QByteArray("{\"b\":2,\"text\":\"caf\\u00e9 \\ud83d\\ude00\"}"));
        // C sees only B's outputs (and the three modules of the script).
        QCOMPARE(json_dump(nodes[2].as_object().value("outputs")),
                 QByteArray("{\"names\":[\"b\",\"json\",\"sys\",\"text\",\"traceback\"],\"b\":2}"));
        // A node on a cycle keeps its list of output names, saved as an object of nulls.
        QCOMPARE(json_dump(nodes[3].as_object().value("outputs")), QByteArray("{\"p\":null,\"q\":null}"));
        QCOMPARE(saved.value("connections").as_array().size(), size_t(3));

        const QByteArray text = *read_file(path);
        // Python parses the saved file and dumps it again, so this compares the layout, the
        // escaping and the number format byte for byte. It says nothing about whether the values
        // are right; the checks above do that.
        QCOMPARE(text, python_dump_of(path));
        for (char c : text)
            QVERIFY(uchar(c) < 0x80);
    }

    void runs_by_name_from_the_automations_directory()
    {
        // The runner sees the same HOME, so the same automations directory.
        QVERIFY(QDir().mkpath(AUTOMATIONS_DIR()));
        // The file name has a space and an ending, while the argument below is just "My Flow": the
        // runner has to add both the directory and ".json".
        const QString path = AUTOMATIONS_DIR() + QStringLiteral("/My Flow.json");
        QVERIFY(write_json_file(path, JsonObject{{"nodes", JsonArray{node("n", "N", "outputs = {'ok': 1}")}}}, 4));
        const RunOutcome outcome = run({QStringLiteral("My Flow")});
        QCOMPARE(outcome.exit_code, 0);
        const JsonObject saved = read_object(path);
        QCOMPARE(json_dump(saved.value("nodes").as_array()[0].as_object().value("outputs")), QByteArray("{\"ok\":1}"));
        // The file was written without a connections key, and the save adds it as an empty array.
        QCOMPARE(json_dump(saved.value("connections")), QByteArray("[]"));
    }

    // Status 0 means that no node failed, 1 that a node failed although the file was loaded and
    // saved, and 2 that the file could not be used at all.
    void exit_statuses_data()
    {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<int>("expected_exit");

        const QByteArray failing = json_dump(JsonObject{{"nodes", JsonArray{node("f", "F", "raise ValueError('x')"),
                                                                           node("g", "G", "outputs = {'g': 1}")}}});
        // This node raises nothing; text on standard error is enough to count it as failed.
        const QByteArray warning = json_dump(JsonObject{{"nodes", JsonArray{node("w", "W", "import sys\nsys.stderr.write('w')")}}});
        const QByteArray fine = json_dump(JsonObject{{"nodes", JsonArray{node("g", "G", "outputs = {'g': 1}")}}});
        QTest::newRow("all nodes pass") << "fine.json" << fine << 0;
        QTest::newRow("empty object runs nothing") << "empty.json" << QByteArray("{}") << 0;
        QTest::newRow("a node raises") << "failing.json" << failing << 1;
        QTest::newRow("a node writes to stderr") << "warning.json" << warning << 1;
        QTest::newRow("missing file") << "missing.json" << QByteArray() << 2;
        QTest::newRow("not JSON") << "broken.json" << QByteArray("{\"nodes\": [") << 2;
        // This row and the "nodes not an array" row are valid JSON of the wrong shape, so they get
        // past the parser and must be refused by a later check.
        QTest::newRow("not an object") << "array.json" << QByteArray("[1, 2]") << 2;
        QTest::newRow("nodes not an array") << "odd.json" << QByteArray("{\"nodes\": 5}") << 2;
    }

    void exit_statuses()
    {
        QFETCH(QString, file_name);
        QFETCH(QByteArray, content);
        QFETCH(int, expected_exit);
        const QString path = work_dir + QLatin1Char('/') + file_name;
        // Makes sure the "missing file" row really starts without a file, even if something of
        // that name is there already.
        QFile::remove(path);
        if (!content.isEmpty())
            QVERIFY(write_file_atomic(path, content));

        const RunOutcome outcome = run({path});
        QCOMPARE(outcome.exit_code, expected_exit);
        // With status 2 nothing may be written: a missing file must not be created and a bad one
        // must keep its bytes. With status 0 or 1 the save takes place, and even "{}" comes back
        // with both keys.
        if (expected_exit == 2) {
            QVERIFY(outcome.err.contains(QStringLiteral("quorvel-run:")));
            if (content.isEmpty())
                QVERIFY(!QFile::exists(path));
            else
                QCOMPARE(*read_file(path), content); // untouched
        } else {
            QCOMPARE(read_object(path).keys(), (QStringList{"nodes", "connections"}));
        }
    }

    // What a run accepts as outputs is saved in a file the next run (and the
    // editor) can read; outputs nested deeper are refused, and the node keeps
    // the outputs it had.
    void nested_outputs_round_trip_data()
    {
        QTest::addColumn<int>("depth"); // of the published outputs object
        QTest::addColumn<bool>("kept");
        // Three levels enclose the outputs object in the saved file: the root object, the nodes
        // array and the node object. Outputs may therefore be JSON_MAX_DEPTH - 3 deep before the
        // whole file reaches the limit.
        QTest::newRow("at the limit") << int(JSON_MAX_DEPTH) - 3 << true;
        QTest::newRow("one level more") << int(JSON_MAX_DEPTH) - 2 << false;
        QTest::newRow("past the reader's own limit") << int(JSON_MAX_DEPTH) << false;
    }

    void nested_outputs_round_trip()
    {
        QFETCH(int, depth);
        QFETCH(bool, kept);
        // The loop wraps v in depth - 1 lists and the outputs object adds the last level. For a
        // depth of 5, range(4) gives [[[[0]]]] and {'deep': ...} makes it 5.
        const QString code = QStringLiteral("v = 0\nfor _ in range(%1):\n    v = [v]\noutputs = {'deep': v}").arg(depth - 1);
        const JsonObject earlier{{"earlier", 1}};
        // N starts with outputs that differ from what its code publishes, so a refusal shows as
        // {"earlier": 1} still being there. M only reports whether a variable named deep reached
        // it.
        const QString path = write_automation(
            QStringLiteral("nested.json"),
            JsonObject{{"nodes", JsonArray{node("n", "N", code, earlier), node("m", "M", "outputs = {'seen': 'deep' in globals()}")}},
                       {"connections", JsonArray{wire("n", "m")}}});

        const RunOutcome first = run({path});
        // Refused outputs count as a failure of the node, hence status 1, but the file is still
        // saved.
        QCOMPARE(first.exit_code, kept ? 0 : 1);
        const auto bytes = read_file(path);
        QVERIFY(bytes);
        const auto saved = json_parse(*bytes);
        QVERIFY2(saved, "the saved file must read back");
        const JsonValue &outputs = saved->as_object().value("nodes").as_array()[0].as_object().value("outputs");
        if (kept) {
            // Measured on the value read back from disk, so a level lost or added while saving
            // would show here.
            QCOMPARE(json_nesting_depth(outputs), std::size_t(depth));
        } else {
            QCOMPARE(outputs, JsonValue(earlier));
            QVERIFY2(first.out.contains(QStringLiteral("nested more than %1 levels deep").arg(JSON_MAX_DEPTH - 3)),
                     qPrintable(first.out.right(2000)));
        }
        // The dependent ran either way, with no inputs from refused outputs.
        QCOMPARE(saved->as_object().value("nodes").as_array()[1].as_object().value("outputs"),
                 JsonValue(JsonObject{{"seen", kept}}));
        // And the next run loads the file.
        QCOMPARE(run({path}).exit_code, kept ? 0 : 1);
    }

    // Integers of any size and lone surrogates are kept exactly, in the
    // outputs of a node that did not run and of one that published them.
    void stored_values_kept_exactly()
    {
        // The first number is 2^64 - 1, too large for a signed 64-bit integer, and the second fits
        // no 64-bit type. Kept as doubles, both would lose digits. The lone low surrogate has no
        // valid UTF-8 form and survives in the file only as an escape.
        const JsonObject values{{"u", JsonValue(JsonBigInt{"18446744073709551615"})},
                                {"big", JsonValue(JsonBigInt{"123456789012345678901234567890"})},
                                {"s", QStringLiteral("x") + QChar(0xDC00) + QStringLiteral("y")}};
        const QString path = write_automation(
            QStringLiteral("exact.json"),
            JsonObject{{"nodes", JsonArray{node("stuck", "Stuck", "outputs = {}", values),
                                           node("echo", "Echo", "outputs = {'u': 18446744073709551615, "
                                                                "'big': 123456789012345678901234567890, "
                                                                "'s': 'x\\udc00y'}")}},
                       {"connections", JsonArray{wire("stuck", "stuck")}}});
        QCOMPARE(run({path}).exit_code, 0);
        const QByteArray saved = *read_file(path);
        QCOMPARE(saved, python_dump_of(path));
        // Two hits are expected, one from the stored outputs of Stuck and one from those Echo
        // published. Echo's code is saved too but adds no hit, because its keys stand in single
        // quotes.
        for (const char *text : {"\"u\": 18446744073709551615", "\"big\": 123456789012345678901234567890",
                                 "\"s\": \"x\\udc00y\""})
            QVERIFY2(saved.count(text) == 2, text);
    }

    // The file changed on disk during the run: the run's outputs go into its
    // current content, so what was added or edited meanwhile is kept; a file
    // removed or broken meanwhile is left as it is and the run says so.
    void file_changed_during_the_run_data()
    {
        QTest::addColumn<QString>("change"); // Python code run by the first node, with the path in p
        QTest::addColumn<int>("expected_exit");
        // This row writes the file with indent 2 and a new top-level key, so the final checks can
        // tell a merge into the current content from a plain rewrite of what was loaded at the
        // start.
        QTest::newRow("node added and renamed")
            << "d = json.load(open(p))\n"
               "d['nodes'].append({'id': 'added', 'name': 'Added', 'position': [5, 5], 'code': '', 'outputs': {'kept': 1}})\n"
               "d['nodes'][0]['name'] = 'Renamed meanwhile'\n"
               "d['extra'] = True\n"
               "json.dump(d, open(p, 'w'), indent=2)"
            << 0;
        QTest::newRow("file removed") << "import os\nos.remove(p)" << 1;
        QTest::newRow("file broken") << "open(p, 'w').write('{\"nodes\": [')" << 1;
    }

    void file_changed_during_the_run()
    {
        QFETCH(QString, change);
        QFETCH(int, expected_exit);
        const QString path = work_dir + QStringLiteral("/changing.json");
        // A JSON string is also a valid Python literal here, so json_dump does the quoting of the
        // path. The change comes before outputs is set, so the file is already different when the
        // runner has A's result.
        const QString code = QStringLiteral("p = %1\n%2\noutputs = {'a': 1}").arg(QString::fromUtf8(json_dump(path)), change);
        // B depends on A and so runs after the file has changed. Its outputs must still reach the
        // file.
        write_automation(QStringLiteral("changing.json"),
                         JsonObject{{"nodes", JsonArray{node("a", "A", code), node("b", "B", "outputs = {'b': a + 1}")}},
                                    {"connections", JsonArray{wire("a", "b")}}});

        const RunOutcome outcome = run({path});
        QCOMPARE(outcome.exit_code, expected_exit);
        // Both rows expect 1 although no node failed: the status comes from the save. A removed
        // file must not be created again, and a broken one must keep its broken text.
        if (expected_exit != 0) {
            QVERIFY2(outcome.err.contains(QStringLiteral("during the run")), qPrintable(outcome.err));
            if (change.contains(QStringLiteral("remove")))
                QVERIFY(!QFile::exists(path));
            else
                QCOMPARE(*read_file(path), QByteArray("{\"nodes\": ["));
            // The checks below need a merged file, which these rows do not have.
            return;
        }
        const JsonObject saved = read_object(path);
        // The extra key stays here because it was added during the run, whereas the chain case
        // loses one that was there from the start.
        QCOMPARE(saved.keys(), (QStringList{"nodes", "connections", "extra"}));
        const JsonArray &nodes = saved.value("nodes").as_array();
        QCOMPARE(nodes.size(), size_t(3));
        // The new name stays and the outputs below still arrive, so a result cannot be matched to
        // its node by name.
        QCOMPARE(nodes[0].as_object().value("name"), JsonValue("Renamed meanwhile"));
        QCOMPARE(json_dump(nodes[0].as_object().value("outputs")), QByteArray("{\"a\":1}"));
        QCOMPARE(json_dump(nodes[1].as_object().value("outputs")), QByteArray("{\"b\":2}"));
        QCOMPARE(json_dump(nodes[2].as_object().value("outputs")), QByteArray("{\"kept\":1}"));
        QCOMPARE(*read_file(path), python_dump_of(path)); // written whole, indent 4
    }

    // A node flooding its output costs the runner a bounded amount of memory:
    // the largest resident size of the quorvel-run child, as the system
    // accounts it, stays far below what the node printed.
    void flooding_node_memory_is_bounded()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer keeps freed blocks in quarantine, so resident size says nothing here");
#endif
        // The node writes 300 MiB to standard output and 40 MiB to standard error, in pieces of 1
        // MiB. It uses sys without importing it, because the script around a node's code already
        // provides that module.
        const QString path = write_automation(
            QStringLiteral("flood.json"),
            JsonObject{{"nodes", JsonArray{node("f", "F",
                                                "chunk = 'x' * (1 << 20)\n"
                                                "for _ in range(300):\n    sys.stdout.write(chunk)\n"
                                                "for _ in range(40):\n    sys.stderr.write(chunk)\n"
                                                "outputs = {'done': True}")}}});
        // A separate Python process starts the runner, so that RUSAGE_CHILDREN covers this one run
        // and none of the test's other children. The runner's own output goes to DEVNULL, leaving
        // only the two printed numbers to read.
        QProcess wrapper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), temp_dir);
        wrapper.setProcessEnvironment(env);
        wrapper.start(QStandardPaths::findExecutable(QStringLiteral("python3")),
                      {QStringLiteral("-c"),
                       QStringLiteral("import resource, subprocess, sys\n"
                                      "r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
                                      "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"),
                       QStringLiteral(QUORVEL_BIN_DIR "/quorvel-run"), path});
        QVERIFY(wrapper.waitForFinished(120000));
        const QList<QByteArray> fields = wrapper.readAllStandardOutput().trimmed().split(' ');
        QCOMPARE(fields.size(), 2);
        QCOMPARE(fields[0], QByteArray("1")); // failed: it wrote to standard error
        const qint64 max_rss_kib = fields[1].toLongLong();
        // Linux gives ru_maxrss in KiB, so the bound is 256 MiB, less than the 300 MiB printed:
        // keeping all the output in memory would exceed it. A figure that cannot be parsed becomes
        // 0 and fails the first half.
        QVERIFY2(max_rss_kib > 0 && max_rss_kib < 256 * 1024, fields[1].constData());
        // Writing to standard error fails the node but does not discard what it published.
        QCOMPARE(read_object(path).value("nodes").as_array()[0].as_object().value("outputs"),
                 JsonValue(JsonObject{{"done", true}}));
    }

    // A save on a full disk says why it failed, and leaves the file whole: a
    // 64 KiB file system mounted in a private namespace (skipped where the
    // system allows no such namespace).
    void full_disk_save_says_why()
    {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("unshare is not available");
        const QString disk = work_dir + QStringLiteral("/tiny");
        QVERIFY(QDir().mkpath(disk));
        // The automation itself is small enough for the 64 KiB disk, but its outputs hold 200000
        // characters, so the first write of the file works and the save after the run cannot.
        const QByteArray flow = json_dump(
            JsonObject{{"nodes", JsonArray{node("f", "F", "outputs = {'t': 'x' * 200000}")}}, {"connections", JsonArray{}}});
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), temp_dir);
        env.insert(QStringLiteral("FLOW"), QString::fromLatin1(flow));
        process.setProcessEnvironment(env);
        // The shell receives the mount point as $1 and the runner as $2. It exits with 99 if the
        // mount fails, with 98 if the file differs from the original text afterwards, and
        // otherwise with the runner's status. The mount exists only in this private namespace.
        process.start(unshare, {QStringLiteral("--mount"), QStringLiteral("--map-root-user"), QStringLiteral("sh"),
                                QStringLiteral("-c"),
                                QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 99\n"
                                               "printf '%s' \"$FLOW\" > \"$1/flow.json\"\n"
                                               "\"$2\" \"$1/flow.json\"; status=$?\n"
                                               "printf '%s' \"$FLOW\" | cmp -s \"$1/flow.json\" - || exit 98\n"
                                               "exit $status"),
                                QStringLiteral("sh"), disk, QStringLiteral(QUORVEL_BIN_DIR "/quorvel-run")});
        QVERIFY(process.waitForFinished(60000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // Covers both refusals: unshare failing by itself, with its name in front of the message,
        // and the mount being denied inside the namespace.
        if (process.exitCode() == 99 || err.startsWith(QStringLiteral("unshare:")))
            QSKIP("no private mount namespace here");
        // The node itself succeeds, so the 1 comes from the failed save.
        QCOMPARE(process.exitCode(), 1); // and not 98: the file was left whole
        QVERIFY2(err.contains(QStringLiteral("No space left on device")), qPrintable(err));
    }

    // Neither blocks nor reads for ever: refused at once as not a regular file.
    void refuses_what_is_no_regular_file_data()
    {
        // The first two values select a way to set up the path; any other value is used as the
        // link's target.
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to a FIFO") << "link-fifo";
        QTest::newRow("link to an endless device") << "/dev/zero";
    }

    void refuses_what_is_no_regular_file()
    {
        QFETCH(QString, kind);
        const QString path = work_dir + QStringLiteral("/special.json");
        const QString pipe = work_dir + QStringLiteral("/pipe");
        // mkfifo and QFile::link both fail if the name exists, so leftovers of an interrupted run
        // go first. Removing a link leaves its target alone.
        QFile::remove(path);
        QFile::remove(pipe);
        if (kind == "fifo") {
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
        } else if (kind == "link-fifo") {
            QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0644) == 0);
            QVERIFY(QFile::link(pipe, path));
        } else {
            QVERIFY(QFile::link(kind, path));
        }
        // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero has no
        // end. A runner that tried either would hit the timeout in run and give -1 instead of 2.
        const RunOutcome outcome = run({path});
        QCOMPARE(outcome.exit_code, 2);
        QVERIFY2(outcome.err.contains(QStringLiteral("Not a regular file")), qPrintable(outcome.err));
        QFile::remove(path);
        QFile::remove(pipe);
    }

    // An argument with a separator or a .json ending is taken as a path; anything else is a name
    // in the automations directory. That is why "flow" gives 2 although flow.json lies in the
    // working folder.
    void path_forms_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("expected_exit");
        QTest::newRow("relative path with separator") << "./sub/flow" << 0;
        QTest::newRow("bare file name ending in .json") << "flow.json" << 0;
        QTest::newRow("name not in the automations directory") << "flow" << 2;
    }

    void path_forms()
    {
        QFETCH(QString, argument);
        QFETCH(int, expected_exit);
        QVERIFY(QDir().mkpath(work_dir + QStringLiteral("/sub")));
        const QByteArray fine = json_dump(JsonObject{{"nodes", JsonArray{node("g", "G", "outputs = {'g': 1}")}}});
        QVERIFY(write_file_atomic(work_dir + QStringLiteral("/sub/flow"), fine));
        QVERIFY(write_file_atomic(work_dir + QStringLiteral("/flow.json"), fine));
        QCOMPARE(run({argument}).exit_code, expected_exit);
    }

    // Asking for help succeeds and prints to standard output, while no argument or more than one
    // is a usage error with status 2.
    void usage()
    {
        const RunOutcome help = run({QStringLiteral("--help")});
        QCOMPARE(help.exit_code, 0);
        QVERIFY(help.out.contains(QStringLiteral("quorvel-run NAME | PATH")));
        QVERIFY(help.out.contains(QStringLiteral("Exit status")));
        QVERIFY2(help.out.contains(AUTOMATIONS_DIR() + QStringLiteral("/NAME.json")), qPrintable(help.out));
        QCOMPARE(run({}).exit_code, 2);
        QCOMPARE(run({QStringLiteral("a"), QStringLiteral("b")}).exit_code, 2);
    }

    // SIGINT (Ctrl-C), SIGTERM and SIGHUP (a closed terminal) stop the run:
    // the running node and the grandchild it started end, no further node
    // runs, what finished is saved, and the exit status is 128 + the first
    // signal's number. More signals while it stops (a storm of them, until it
    // has exited) never cut the save short.
    void stopped_by_a_signal_data()
    {
        QTest::addColumn<int>("signal_number");
        // A signal to keep sending after the first one, or 0 for none.
        QTest::addColumn<int>("then_storm");
        QTest::addColumn<int>("expected_exit");
        QTest::newRow("SIGINT") << int(SIGINT) << 0 << 130;
        QTest::newRow("SIGTERM") << int(SIGTERM) << 0 << 143;
        QTest::newRow("SIGHUP") << int(SIGHUP) << 0 << 129;
        QTest::newRow("SIGTERM, then SIGTERM until it ends") << int(SIGTERM) << int(SIGTERM) << 143;
        // The later SIGINT must not change the result: SIGHUP is 1, so the status stays 128 + 1 =
        // 129 and does not become 130.
        QTest::newRow("SIGHUP, then SIGINT until it ends") << int(SIGHUP) << int(SIGINT) << 129;
    }

    void stopped_by_a_signal()
    {
#ifndef Q_OS_UNIX
        QSKIP("signals are a Unix notion");
#else
        QFETCH(int, signal_number);
        QFETCH(int, then_storm);
        QFETCH(int, expected_exit);
        const QString ids_file = work_dir + QStringLiteral("/group_ids");
        // The file appearing is the sign that the sleeping node has started, so one left by the
        // row before would let the test go on too early, with stale ids.
        QFile::remove(ids_file);
        // Each node shows a different outcome: First finishes and gets new outputs, Sleeper is
        // interrupted, and After is not reached. The last two start with outputs of their own, so
        // a save that cleared them would be noticed.
        const QString path = write_automation(
            QStringLiteral("stoppable.json"),
            JsonObject{{"nodes", JsonArray{node("f", "First", "outputs = {'first': 1}"),
                                           node("s", "Sleeper", grandchild_spawning_node_code(ids_file),
                                                JsonObject{{"kept", true}}),
                                           node("a", "After", "outputs = {'after': 1}", JsonObject{{"old", 1}})}},
                       {"connections", JsonArray{wire("f", "s"), wire("s", "a")}}});
        QProcess process;
        start_runner(process, {path});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ids_file), 120000);
        const auto ids_text = read_file(ids_file);
        QVERIFY(ids_text);
        const QList<QByteArray> ids = ids_text->split(' ');
        QCOMPARE(ids.size(), 2);
        const qint64 pgid = ids[0].toLongLong();
        QVERIFY(live_processes_in_group(pgid).contains(ids[1].toLongLong())); // the grandchild runs

        QElapsedTimer clock;
        clock.start();
        // Kept in a variable because processId gives 0 once the process has ended, and kill with 0
        // would signal the test's own process group.
        const pid_t runner = pid_t(process.processId());
        QCOMPARE(::kill(runner, signal_number), 0);
        if (then_storm != 0) {
            // As fast as they can be sent, through the stop and the save, until it has ended.
            while (!process.waitForFinished(0) && process.state() != QProcess::NotRunning)
                ::kill(runner, then_storm);
        }
        // waitForFinished returns false for a process that has already ended, as it has after the
        // storm, so the state is looked at first.
        QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(60000));
        qDebug() << "stopped after" << clock.elapsed() << "ms";
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), expected_exit);
        // Processes in the group may take a moment to disappear after the runner has exited, so
        // this polls instead of checking once.
        QTRY_VERIFY_WITH_TIMEOUT(live_processes_in_group(pgid).isEmpty(), 10000);

        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(out.contains(QStringLiteral("Stopped")), qPrintable(out));
        QVERIFY(!out.contains(QStringLiteral("Executed node: After")));
        // Held as a copy, since the object from read_object is a temporary that is gone at the end
        // of this statement.
        const JsonArray nodes = read_object(path).value("nodes").as_array();
        QCOMPARE(nodes.size(), size_t(3));
        QCOMPARE(json_dump(nodes[0].as_object().value("outputs")), QByteArray("{\"first\":1}"));
        QCOMPARE(json_dump(nodes[1].as_object().value("outputs")), QByteArray("{\"kept\":true}"));
        QCOMPARE(json_dump(nodes[2].as_object().value("outputs")), QByteArray("{\"old\":1}"));
#endif
    }

    // A reader that goes away (quorvel-run NAME | head -1) neither ends the
    // run nor loses its outputs: every node runs, the file is saved, and the
    // temporary folder is gone.
    void closed_standard_output()
    {
#ifndef Q_OS_UNIX
        QSKIP("SIGPIPE is a Unix notion");
#else
        // Both nodes print a lot, so there is output to deliver both before and after the reader
        // has gone.
        const QString path = write_automation(
            QStringLiteral("chatty.json"),
            JsonObject{{"nodes", JsonArray{node("a", "Chatty", "print('x' * 100000)\noutputs = {'a': 1}"),
                                           node("b", "Next", "print('y' * 100000)\noutputs = {'b': 2}")}},
                       {"connections", JsonArray{wire("a", "b")}}});
        QProcess process;
        start_runner(process, {path});
        QVERIFY(process.waitForStarted());
        process.closeReadChannel(QProcess::StandardOutput);
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // Output that nobody reads does not count as a failure.
        QCOMPARE(process.exitCode(), 0);
        const JsonArray nodes = read_object(path).value("nodes").as_array();
        QCOMPARE(json_dump(nodes[0].as_object().value("outputs")), QByteArray("{\"a\":1}"));
        QCOMPARE(json_dump(nodes[1].as_object().value("outputs")), QByteArray("{\"b\":2}"));
#endif
    }

    // quorvel-run killed outright (nothing of it runs any more): the node,
    // what the node started, and (in the warm path) the prepared interpreter
    // and its spare child all end with it. What it left in the temporary
    // directory goes at the next start.
    void killed_outright_leaves_nothing_running_data()
    {
        QTest::addColumn<bool>("cold");
        QTest::newRow("prepared interpreter") << false;
        QTest::newRow("fresh interpreter per node") << true;
    }

    void killed_outright_leaves_nothing_running()
    {
#ifndef Q_OS_LINUX
        QSKIP("parent-death signals are a Linux facility");
#else
        QFETCH(bool, cold);
        const QString ids_file = work_dir + QStringLiteral("/killed_ids");
        QFile::remove(ids_file);
        // The node records its process group, its child's id and its parent's id. It writes them
        // to a .part file and renames that, so once the awaited name exists it holds all three
        // numbers.
        const QString path = write_automation(
            QStringLiteral("killed.json"),
            JsonObject{{"nodes", JsonArray{node("s", "Sleeper",
                                                QStringLiteral("import os, subprocess, time\n"
                                                               "child = subprocess.Popen(['sleep', '1000'])\n"
                                                               "with open(%1 + '.part', 'w') as f:\n"
                                                               "    f.write('%d %d %d' % (os.getpgid(0), child.pid, os.getppid()))\n"
                                                               "os.replace(%1 + '.part', %1)\n"
                                                               "time.sleep(1000)\n")
                                                    .arg(QString::fromUtf8(json_dump(JsonValue(ids_file)))))}},
                       {"connections", JsonArray{}}});
        QProcess process;
        QProcessEnvironment cold_start;
        // Set in both rows, so that a value inherited from the test's environment cannot decide
        // which path is tested.
        cold_start.insert(QStringLiteral("QUORVEL_COLD_START"), cold ? QStringLiteral("1") : QStringLiteral("0"));
        start_runner(process, {path}, cold_start);
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ids_file), 120000);
        const auto ids_text = read_file(ids_file);
        QVERIFY(ids_text);
        const QList<QByteArray> ids = ids_text->split(' ');
        QCOMPARE(ids.size(), 3);
        const qint64 pgid = ids[0].toLongLong();
        const qint64 grandchild = ids[1].toLongLong();
        const qint64 parent = ids[2].toLongLong();
        QVERIFY(live_processes_in_group(pgid).contains(grandchild));
        const qint64 runner = process.processId();
        // The groups of what it started (each leads its own). Warm: the node's
        // parent is the prepared interpreter, whose other child is the spare.
        QList<qint64> started = {pgid};
        // The node's parent tells the two modes apart: started cold, it is a child of the runner
        // itself; otherwise the prepared interpreter stands between them, and its live children
        // are collected before the kill, while they can still be found.
        if (!cold) {
            QVERIFY(parent != runner);
            started << parent << live_children_of(parent);
        } else {
            QCOMPARE(parent, runner);
        }

        // SIGKILL cannot be caught, so the runner gets no chance to stop its children or to remove
        // its temporary files.
        QCOMPARE(::kill(pid_t(runner), SIGKILL), 0);
        QVERIFY(process.waitForFinished(60000));
        // Each recorded id is treated as a process group, so a grandchild such as the sleep
        // command is found through the node's group without being listed.
        const auto alive = [&started] {
            QList<qint64> left;
            for (qint64 pid : started) {
                left << live_processes_in_group(pid);
            }
            return left;
        };
        QTRY_COMPARE_WITH_TIMEOUT(alive(), QList<qint64>(), 20000);

        // The next start clears what the killed run left behind.
        QVERIFY(!leftover_scripts().isEmpty());
        const QString other = write_automation(QStringLiteral("tidy.json"),
                                               JsonObject{{"nodes", JsonArray{node("t", "T", "outputs = {}")}},
                                                          {"connections", JsonArray{}}});
        // Besides showing that the next start tidies up, this run is needed for cleanup, which
        // would otherwise find the killed run's entries and fail.
        QCOMPARE(run({other}).exit_code, 0);
#endif
    }

    // The real limit: about 30 s, counted failed, the interpreter gone, the
    // downstream node run, no script file left behind.
    void node_past_the_real_time_limit()
    {
        // The sleeping node writes its own process id here before it sleeps, so the test can later
        // ask whether that interpreter still exists.
        const QString pid_file = work_dir + QStringLiteral("/sleeper.pid");
        const QString path = write_automation(
            QStringLiteral("sleepy.json"),
            JsonObject{{"nodes", JsonArray{node("s", "Sleeper",
                                                QStringLiteral("import os, time\n"
                                                               "with open(%1, 'w') as f: f.write(str(os.getpid()))\n"
                                                               "time.sleep(120)")
                                                    .arg(QString::fromUtf8(json_dump(JsonValue(pid_file))))),
                                           node("d", "After", "outputs = {'ran': True, 'inputs': len(_node_inputs)}")}},
                       {"connections", JsonArray{wire("s", "d")}}});
        QElapsedTimer clock;
        clock.start();
        // The 90 s allowed here lie well above the limit being tested, and the node's sleep of 120
        // s lies above both. Without a working limit, the run would end as -1.
        const RunOutcome outcome = run({path}, 90000);
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(outcome.exit_code, 1);
        // The lower bound rules out a node that failed early for another reason; the upper one
        // leaves 15 s for starting, stopping and the second node.
        QVERIFY2(elapsed >= 29000 && elapsed < 45000, qPrintable(QString::number(elapsed)));
        QVERIFY(outcome.out.contains(QStringLiteral("Node execution timed out after 30 seconds.")));
        const JsonArray nodes = read_object(path).value("nodes").as_array();
        // The timed-out node published nothing, so the one after it runs with zero inputs.
        QCOMPARE(json_dump(nodes[1].as_object().value("outputs")), QByteArray("{\"ran\":true,\"inputs\":0}"));
#ifdef Q_OS_UNIX
        const auto pid_text = read_file(pid_file);
        QVERIFY(pid_text);
        // Signal 0 is not delivered; it only asks whether the process exists. ESRCH means that it
        // is gone altogether, since one that had ended but was not yet reaped would still be
        // found.
        QCOMPARE(::kill(pid_t(pid_text->toLongLong()), 0), -1);
        QCOMPARE(errno, ESRCH);
#endif
    }
};

// The guiless form creates a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
