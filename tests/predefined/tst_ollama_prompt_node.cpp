// The Ollama Prompt node type, run as a node against the fake server's
// generate endpoint: an answer, the defaults, a missing model, no server.
#include "core/run/node_runner.h"
#include "predefined/ollama_prompt_node.h"
#include "predefined/registry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Runs the node's code in a subprocess, as a workflow run would, and has it talk to a fake server
// process that is started once for all the tests. The node finds the server through OLLAMA_HOST in
// the environment, which initTestCase() sets once the server has reported its port. That variable,
// the port and the server's log are shared by the tests, so no_server(), which points the variable
// elsewhere, has to set it back.
class TestOllamaPromptNode : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Declared after the directory and so destroyed before it: the process is gone before its
    // files are deleted.
    QProcess server;
    // Kept as text after the start, so that no_server() can restore the address.
    QString port;

    QString path(const char *name) const { return dir.filePath(QLatin1StringView(name)); }

    // Reads the file afresh at each call, so it sees the requests made so far. It returns an empty
    // list if there is no log yet.
    QStringList server_log() const
    {
        QFile file(path("calls.log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        // The fake server listens on a free port and says which.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Port 0 lets the system choose a free port, so runs side by side don't collide.
        env.insert(QStringLiteral("OLLAMA_HOST"), QStringLiteral("127.0.0.1:0"));
        env.insert(QStringLiteral("FAKE_OLLAMA_PORT_FILE"), path("port"));
        env.insert(QStringLiteral("FAKE_OLLAMA_LOG"), path("calls.log"));
        server.setProcessEnvironment(env);
        server.setProgram(QStringLiteral(QUORVEL_TEST_DATA_DIR "/fake_ollama/ollama"));
        server.setArguments({QStringLiteral("serve")});
        server.start();
        QVERIFY(server.waitForStarted(30000));
        // A started process isn't listening yet; the port file is the sign that its port is known.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("port")), 30000);
        QFile file(path("port"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        port = QString::fromLatin1(file.readAll()).trimmed();
        // toInt() gives 0 for an empty or garbled text, so a bad port file stops here and not in a
        // later test.
        QVERIFY(port.toInt() > 0);
        qputenv("OLLAMA_HOST", QStringLiteral("127.0.0.1:%1").arg(port).toUtf8());
    }
    void cleanupTestCase()
    {
        server.terminate();
        // Waits for the end, so the process no longer uses the directory when that is deleted.
        server.waitForFinished(10000);
        qunsetenv("OLLAMA_HOST");
    }

    void registered_beside_file_reader()
    {
        register_predefined_nodes();
        QCOMPARE(PredefinedNodeRegistry::get_node_names(), QStringList({"File Reader", "Ollama Prompt"}));
        const JsonObject data = PredefinedNodeRegistry::get_node(QStringLiteral("Ollama Prompt"))->get_node_data();
        QCOMPARE(data.value("name").to_string(), QString("Ollama Prompt"));
        QCOMPARE(data.value("inputs"), JsonValue(JsonArray{"prompt", "model"}));
        QCOMPARE(data.value("outputs"), JsonValue(JsonObject{{"response", ""}, {"model", ""}, {"error", nullptr}}));
        // Standard library only: nothing to install beside Python.
        const QString code = data.value("code").to_string();
        // "import " has 7 characters, so mid(7) leaves the module's name: "import json" gives
        // "json".
        for (const QString &line : code.split(u'\n'))
            if (line.startsWith(QStringLiteral("import ")))
                QVERIFY2(QStringList({"json", "os", "socket", "sys", "urllib.error", "urllib.request"})
                             .contains(line.mid(7)),
                         qPrintable(line));
    }

    void against_the_server_data()
    {
        QTest::addColumn<JsonObject>("inputs");
        QTest::addColumn<QString>("response");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("error"); // empty for none
        QTest::newRow("answer") << JsonObject{{"prompt", "Hello there"}, {"model", "deepseek-r1:1.5b"}}
                                << "Echo from deepseek-r1:1.5b: Hello there" << "deepseek-r1:1.5b" << QString();
        // With no inputs at all, the prompt and the model in the echo have to be the node's own
        // defaults.
        QTest::newRow("defaults") << JsonObject{} << "Echo from llama3.2: Say hello in one short sentence."
                                  << "llama3.2" << QString();
        QTest::newRow("model missing") << JsonObject{{"prompt", "Hi"}, {"model", "nosuch"}} << "" << "nosuch"
                                       << "Ollama refused the request (404): model 'nosuch' not found";
    }
    void against_the_server()
    {
        QFETCH(JsonObject, inputs);
        QFETCH(QString, response);
        QFETCH(QString, model);
        QFETCH(QString, error);
        // Runs the code constant directly, without going through the registry.
        const NodeRunResult result = _run_node_code_subprocess(QString::fromUtf8(OLLAMA_PROMPT_CODE), inputs);
        const JsonObject outputs = result.outputs.as_object();
        QCOMPARE(outputs.value("response").to_string(), response);
        QCOMPARE(outputs.value("model").to_string(), model);
        if (error.isEmpty()) {
            QVERIFY(outputs.value("error").is_null());
            QCOMPARE(result.stderr_text, QString());
            QCOMPARE(result.returncode, 0);
        } else {
            QCOMPARE(outputs.value("error").to_string(), error);
            // On standard error too, so the run counts the node as failed.
            QVERIFY2(result.stderr_text.contains(error), qPrintable(result.stderr_text));
        }
        // Shows that the request reached the server with the right model and streaming off, also
        // when it was refused. The log grows from row to row, but each row uses a different model,
        // so an earlier row's line can't satisfy the check.
        QVERIFY(server_log().contains(QStringLiteral("generate %1 stream=false").arg(model)));
    }

    // No server: a readable error within seconds, never a hang to the run's limit.
    void no_server()
    {
        // A second server, started only to learn a port that is free once it has been killed. It
        // reports to a file of its own, because "port" already exists.
        QProcess gone;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OLLAMA_HOST"), QStringLiteral("127.0.0.1:0"));
        env.insert(QStringLiteral("FAKE_OLLAMA_PORT_FILE"), path("gone_port"));
        gone.setProcessEnvironment(env);
        gone.start(QStringLiteral(QUORVEL_TEST_DATA_DIR "/fake_ollama/ollama"), {QStringLiteral("serve")});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("gone_port")), 30000);
        QFile file(path("gone_port"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString free_port = QString::fromLatin1(file.readAll()).trimmed();
        gone.kill(); // the port is free again, nothing listens on it
        // Until the process has ended, the port may still be open and the node could get through.
        QVERIFY(gone.waitForFinished(10000));

        qputenv("OLLAMA_HOST", QStringLiteral("http://127.0.0.1:%1").arg(free_port).toUtf8());
        QElapsedTimer timer;
        timer.start();
        const NodeRunResult result = _run_node_code_subprocess(QString::fromUtf8(OLLAMA_PROMPT_CODE), JsonObject{});
        const qint64 took = timer.elapsed();
        // Restored before the first check: a failing check returns at once and would leave the
        // dead address to whatever runs next.
        qputenv("OLLAMA_HOST", QStringLiteral("127.0.0.1:%1").arg(port).toUtf8());
        // The limit is in seconds and the timer in milliseconds, hence the factor.
        QVERIFY2(took < NODE_TIMEOUT_SECONDS * 1000, qPrintable(QString::number(took)));
        QVERIFY(!result.error.has_value()); // not a time-out
        const QString error = result.outputs.as_object().value("error").to_string();
        QVERIFY2(error.startsWith(QStringLiteral("Cannot reach the Ollama server at http://127.0.0.1:%1/api/generate: ")
                                      .arg(free_port)),
                 qPrintable(error));
        QVERIFY(error.endsWith(QStringLiteral("Is it running?")));
        QVERIFY(result.stderr_text.contains(error));
        QCOMPARE(result.outputs.as_object().value("response").to_string(), QString());
    }
};

// No widgets here, so a QCoreApplication without a display is enough.
QTEST_GUILESS_MAIN(TestOllamaPromptNode)
#include "tst_ollama_prompt_node.moc"
