// Running the tool: the server's start and stop, and the captured commands.
#include "core/ollama/ollama_command.h"
#include "core/ollama/ollama_output.h"
#include "core/ollama/ollama_server.h"
#include "fake_ollama/fake_ollama.h"

#include <QElapsedTimer>
#include <QtTest>

// Drives start_ollama(), stop_ollama() and run_ollama() against a FakeOllama that each test makes
// afresh before its first call. The server tests read the fake's log to learn what the process
// saw, and wait for its "serve started" line before they stop it. The captured commands share one
// table of arguments, settings and expected results.
class TestOllamaCommand : public QObject
{
    Q_OBJECT

private slots:
    void missing_tool()
    {
        // With false there is no tool to be found, and each entry point reports that in its own
        // way: an empty path, a null server, or the outcome NotFound.
        FakeOllama fake(false);
        QVERIFY(find_ollama().isEmpty());
        QVERIFY(start_ollama() == nullptr);
        const OllamaResult result = run_ollama({QStringLiteral("list")}, OLLAMA_LIST_TIMEOUT_MS);
        QCOMPARE(result.outcome, OllamaResult::Outcome::NotFound);
        QVERIFY(!result.succeeded());
        stop_ollama(nullptr); // nothing to stop
    }

    void server_stops_on_sigterm()
    {
        FakeOllama fake;
        auto server = start_ollama();
        QVERIFY(server);
        // A process that has been started may not yet be ready for signals. Without this wait
        // SIGTERM could end it before it logs the signal, and the exact log check below would
        // fail.
        QTRY_VERIFY(fake.log_lines().contains(QStringLiteral("serve started")));
        QCOMPARE(server->arguments(), QStringList{QStringLiteral("serve")});
        QElapsedTimer clock;
        clock.start();
        stop_ollama(server.get());
        QCOMPARE(server->state(), QProcess::NotRunning);
        // Bounds the stop, so that one which only ends after a long wait fails here.
        QVERIFY(clock.elapsed() < 4000);
        QCOMPARE(fake.log_lines(), (QStringList{"serve started", "serve got SIGTERM"}));
        stop_ollama(server.get()); // already ended: nothing is sent
        QCOMPARE(fake.log_lines().size(), 2);
    }

    void server_ignoring_sigterm_is_killed()
    {
        FakeOllama fake;
        fake.set("FAKE_OLLAMA_IGNORE_TERM", QStringLiteral("1"));
        auto server = start_ollama();
        QVERIFY(server);
        QTRY_VERIFY(fake.log_lines().contains(QStringLiteral("serve started")));
        // The second argument shortens the time given to the server to 300 ms, so the test need
        // not sit through the default. The state is read straight afterwards, so stop_ollama()
        // must not return before the process is gone.
        stop_ollama(server.get(), 300);
        QCOMPARE(server->state(), QProcess::NotRunning);
        // QProcess reports a process ended by a signal as CrashExit, which tells the kill from a
        // normal exit.
        QCOMPARE(server->exitStatus(), QProcess::CrashExit);
        QVERIFY(fake.log_lines().contains(QStringLiteral("serve ignored SIGTERM")));
    }

    void commands_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("env");          // NAME=value, or empty
        QTest::addColumn<int>("timeout_ms");
        QTest::addColumn<int>("outcome");
        // Compared only when the outcome is Finished; the -1 in the timeout row is never looked
        // at.
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("out_contains");
        QTest::addColumn<QString>("readable_err");
        QTest::newRow("list") << QStringList{"list"} << QString() << OLLAMA_LIST_TIMEOUT_MS
                              << int(OllamaResult::Outcome::Finished) << 0 << "llama3.2:latest" << "";
        // A tool that ran and failed still counts as Finished; the exit code and the error text
        // tell the failure.
        QTest::newRow("list fails") << QStringList{"list"} << "FAKE_OLLAMA_LIST_EXIT=1" << OLLAMA_LIST_TIMEOUT_MS
                                    << int(OllamaResult::Outcome::Finished) << 1 << ""
                                    << "Error: could not connect to ollama app, is it running?";
        QTest::newRow("list over its time") << QStringList{"list"} << "FAKE_OLLAMA_LIST_SLEEP=5" << 300
                                            << int(OllamaResult::Outcome::Timeout) << -1 << "" << "";
        QTest::newRow("rm") << QStringList{"rm", "llama3.2:latest"} << QString() << OLLAMA_RM_TIMEOUT_MS
                            << int(OllamaResult::Outcome::Finished) << 0 << "deleted 'llama3.2:latest'" << "";
        QTest::newRow("rm unknown") << QStringList{"rm", "nope:1b"} << QString() << OLLAMA_RM_TIMEOUT_MS
                                    << int(OllamaResult::Outcome::Finished) << 1 << ""
                                    << "Error: model 'nope:1b' not found";
        // A name that a shell would act on reaches the tool as one plain word.
        QTest::newRow("no shell") << QStringList{"rm", "x; touch pwned"} << QString() << OLLAMA_RM_TIMEOUT_MS
                                  << int(OllamaResult::Outcome::Finished) << 1 << ""
                                  << "Error: model 'x; touch pwned' not found";
    }
    void commands()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, env);
        QFETCH(int, timeout_ms);
        QFETCH(int, outcome);
        QFETCH(int, exit_code);
        QFETCH(QString, out_contains);
        QFETCH(QString, readable_err);
        FakeOllama fake;
        // Must come before run_ollama(), so that the tool starts with the setting in place. The
        // text is cut at the first '=', and whatever follows it, further '=' signs included, is
        // the value.
        if (!env.isEmpty())
            fake.set(env.section(u'=', 0, 0).toUtf8().constData(), env.section(u'=', 1));
        const OllamaResult result = run_ollama(arguments, timeout_ms);
        QCOMPARE(int(result.outcome), outcome);
        if (outcome == int(OllamaResult::Outcome::Finished))
            QCOMPARE(result.exit_code, exit_code);
        // Every string contains the empty string, so a row with no expected output checks nothing
        // here. The error text below is compared in full, even when empty.
        QVERIFY2(result.std_out.contains(out_contains), qPrintable(result.std_out));
        QCOMPARE(readable_terminal_text(result.std_err), readable_err);
    }
};

QTEST_GUILESS_MAIN(TestOllamaCommand)
#include "tst_ollama_command.moc"
