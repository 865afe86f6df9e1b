// The predefined node types, their registry, and what the File Reader script does.
#include "predefined/file_reader_node.h"
#include "predefined/registry.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A type used only here to exercise registration.
class ProbeNode : public PredefinedNode {
public:
    // Two probes differ in their description alone, so a lookup under their shared name shows
    // which one is registered.
    explicit ProbeNode(const QString &description_text)
    {
        name = QStringLiteral("Probe");
        description = description_text;
    }
};
} // namespace

// Test functions run in the order they are declared and share one process-wide registry.
// Registration is tested after the functions that expect exactly two nodes, because it leaves
// Probe and a changed File Reader behind. The script test that follows is unaffected: it feeds
// FILE_READER_CODE to Python directly.
class TestPredefinedNodes : public QObject {
    Q_OBJECT
private slots:
    // Runs first. Nothing here registers before this reads: the registry is
    // filled before it is first read, whoever reads it.
    void registered_before_the_first_read()
    {
        QCOMPARE(PredefinedNodeRegistry::get_node_names(), QStringList({"File Reader", "Ollama Prompt"}));
        register_predefined_nodes(); // the start-up call changes nothing
        register_predefined_nodes();
        QCOMPARE(PredefinedNodeRegistry::get_node_names(), QStringList({"File Reader", "Ollama Prompt"}));
        QVERIFY(PredefinedNodeRegistry::get_node("File Reader"));
    }

    void unknown_names_give_null_data()
    {
        // Lookup is by exact, case-sensitive name, so "file reader" finds nothing. "Base Node" is
        // the name a plain PredefinedNode carries, but no entry is registered under it.
        QTest::addColumn<QString>("name");
        QTest::newRow("custom node") << "Custom Node";
        QTest::newRow("other case") << "file reader";
        QTest::newRow("empty") << "";
        QTest::newRow("base") << "Base Node";
    }
    void unknown_names_give_null()
    {
        QFETCH(QString, name);
        QVERIFY(!PredefinedNodeRegistry::get_node(name));
    }

    void base_values()
    {
        PredefinedNode base;
        QCOMPARE(base.get_node_data(), JsonObject({{"name", "Base Node"},
                                                   {"description", "Base predefined node"},
                                                   {"code", ""},
                                                   {"inputs", JsonArray{}},
                                                   {"outputs", JsonObject{}}}));
    }

    void file_reader_data()
    {
        const JsonObject data = PredefinedNodeRegistry::get_node("File Reader")->get_node_data();
        // The keys are compared as a list, so their order counts as well as their presence.
        QCOMPARE(data.keys(), QStringList({"name", "description", "code", "inputs", "outputs"}));
        QCOMPARE(data.value("name").to_string(), QString("File Reader"));
        QCOMPARE(data.value("description").to_string(), QString("Reads content from a file and outputs the text"));
        QCOMPARE(data.value("inputs"), JsonValue(JsonArray{"file_path"}));
        QCOMPARE(data.value("outputs"), JsonValue(JsonObject{{"content", ""}, {"error", nullptr}}));
        QCOMPARE(data.value("code").to_string(), QString::fromUtf8(FILE_READER_CODE));
    }

    void copies_do_not_change_the_registry()
    {
        PredefinedNodeList copy = PredefinedNodeRegistry::get_all_nodes();
        QCOMPARE(copy.size(), size_t(2));
        copy.clear();
        QCOMPARE(PredefinedNodeRegistry::get_all_nodes().size(), size_t(2));
    }

    void registration_replaces_in_place()
    {
        auto first = register_predefined_node(std::make_shared<const ProbeNode>("first"));
        // Registration hands back the node it stored, so its result must equal what a lookup
        // returns.
        QCOMPARE(PredefinedNodeRegistry::get_node("Probe"), first);
        QCOMPARE(PredefinedNodeRegistry::get_node_names(), QStringList({"File Reader", "Ollama Prompt", "Probe"}));
        // Not const, so that the description can be changed before registering. The name is still
        // File Reader, so this object takes over the existing entry and its first place, just as
        // the second probe keeps the third place.
        auto reader = std::make_shared<FileReaderNode>();
        reader->description = "changed";
        PredefinedNodeRegistry::register_node(reader);
        auto second = register_predefined_node(std::make_shared<const ProbeNode>("second"));
        QCOMPARE(PredefinedNodeRegistry::get_node_names(), QStringList({"File Reader", "Ollama Prompt", "Probe"}));
        QCOMPARE(PredefinedNodeRegistry::get_node("Probe")->description, QString("second"));
        QCOMPARE(PredefinedNodeRegistry::get_node("File Reader")->description, QString("changed"));
        QCOMPARE(second, PredefinedNodeRegistry::get_node("Probe"));
    }

    // The script itself, given the `inputs` and `outputs` dictionaries it expects.
    void file_reader_script_data()
    {
        QTest::addColumn<QString>("file_path"); // "{dir}" stands for a temporary directory
        // Empty bytes mean that no file is written before the script runs.
        QTest::addColumn<QByteArray>("file_bytes");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("error");     // a prefix of the error, "None" for null
        QTest::addColumn<QString>("printed");   // a prefix of the printed text
        // Standard error holds the error too, so that a run marks the node Failed.
        QTest::newRow("no path") << "" << QByteArray() << "" << "No file path provided" << "";
        QTest::newRow("missing file") << "{dir}/missing.txt" << QByteArray() << ""
                                      << "File not found: {dir}/missing.txt" << "";
        // The bytes C3 A9 are UTF-8 for U+00E9, so this row shows that the content is decoded text
        // and not raw bytes.
        QTest::newRow("text file") << "{dir}/file.txt" << QByteArray("caf\xc3\xa9\nline 2") << "caf\u00e9\nline 2"
                                   << "None" << "Successfully read file: {dir}/file.txt";
        // FF cannot begin a UTF-8 sequence, so decoding fails although the file exists. Content
        // stays empty and, unlike for a missing file, a message is printed as well.
        QTest::newRow("not utf-8") << "{dir}/file.txt" << QByteArray("\xff\xfe\xfa") << ""
                                   << "Error reading file: 'utf-8' codec can't decode"
                                   << "Error reading file {dir}/file.txt: ";
        QTest::newRow("a directory") << "{dir}" << QByteArray() << "" << "Error reading file: " << "Error reading file {dir}: ";
    }
    void file_reader_script()
    {
        QFETCH(QString, file_path);
        QFETCH(QByteArray, file_bytes);
        QFETCH(QString, content);
        QFETCH(QString, error);
        QFETCH(QString, printed);
        const QString python = QStandardPaths::findExecutable("python3");
        if (python.isEmpty())
            QSKIP("python3 is not available");
        QTemporaryDir dir;
        auto expand = [&](QString s) { return s.replace("{dir}", dir.path()); };
        if (!file_bytes.isEmpty()) {
            // The file object ends with this block, which flushes and closes it before Python
            // opens the path.
            QFile f(expand(file_path));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(file_bytes);
        }
        // The script's printed text is collected in buf, so standard output carries just the JSON
        // line parsed below. Standard error is not redirected and reaches the test as it is. An
        // empty argument leaves inputs without file_path, which is the "no path" row.
        const QString harness = QStringLiteral(
            "import json, sys, io, contextlib\n"
            "inputs = {'file_path': sys.argv[1]} if sys.argv[1] else {}\n"
            "outputs = {}\n"
            "script = sys.stdin.read()\n"
            "buf = io.StringIO()\n"
            "with contextlib.redirect_stdout(buf):\n"
            "    exec(script, {'inputs': inputs, 'outputs': outputs})\n"
            "print(json.dumps({'outputs': outputs, 'printed': buf.getvalue()}))\n");
        QProcess process;
        process.start(python, {"-c", harness, expand(file_path)});
        QVERIFY(process.waitForStarted());
        process.write(FILE_READER_CODE);
        // The harness reads its standard input to the end. Without this close the read would go on
        // waiting and the 30 second limit below would fail the test.
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(30000));
        // Failing rows must exit with 0 too: the script reports errors through outputs, while an
        // exception escaping it would give another code.
        QCOMPARE(process.exitCode(), 0);
        const std::optional<JsonValue> result = json_parse(process.readAllStandardOutput());
        QVERIFY(result);
        const JsonObject outputs = result->as_object().value("outputs").as_object();
        QCOMPARE(outputs.keys(), QStringList({"content", "error"}));
        QCOMPARE(outputs.value("content").to_string(), content);
        if (error == "None")
            QVERIFY(outputs.value("error").is_null());
        else
            QVERIFY2(outputs.value("error").to_string().startsWith(expand(error)),
                     qPrintable(outputs.value("error").to_string()));
        const QString out = result->as_object().value("printed").to_string();
        // An empty expectation means that nothing may be printed. It needs its own branch, since
        // startsWith() accepts every text when the prefix is empty.
        QVERIFY2(printed.isEmpty() ? out.isEmpty() : out.startsWith(expand(printed)), qPrintable(out));
        // The error also goes to standard error, which is what makes a run count the node as failed.
        const QString err = QString::fromUtf8(process.readAllStandardError()).trimmed();
        if (error == "None")
            QVERIFY2(err.isEmpty(), qPrintable(err));
        else
            QVERIFY2(err.startsWith(expand(error)), qPrintable(err));
    }
};

// This main creates a QCoreApplication, which is enough for QProcess and needs no display.
QTEST_GUILESS_MAIN(TestPredefinedNodes)
#include "tst_predefined_nodes.moc"
