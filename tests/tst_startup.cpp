// The real program started as a child process: data directories, console
// lines, the background model server and its stop at exit.
#include "support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Processes whose command line mentions needle (Linux /proc), this one aside.
int processes_mentioning(const QString &needle)
{
    int count = 0;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid == self || !pid.at(0).isDigit())
            continue;
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (cmdline.open(QIODevice::ReadOnly) && QString::fromUtf8(cmdline.readAll()).contains(needle))
            ++count;
    }
    return count;
}
} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void start_and_quit_data();
    void start_and_quit();
};

void TestStartup::start_and_quit_data()
{
    QTest::addColumn<bool>("with_ollama");
    QTest::addColumn<bool>("ignore_term");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QStringList>("expected_server_log");
    const QStringList stopped{"serve started", "serve got SIGTERM"};
    QTest::newRow("no ollama on PATH") << false << false << "close" << QStringList{};
    QTest::newRow("server stopped with SIGTERM") << true << false << "close" << stopped;
    QTest::newRow("server ignoring SIGTERM is killed")
        << true << true << "close" << QStringList{"serve started", "serve ignored SIGTERM"};
    QTest::newRow("app terminated by a signal still stops the server") << true << false << "sigterm" << stopped;
    QTest::newRow("fatal start-up error still stops the server") << true << false << "fatal" << stopped;
}

void TestStartup::start_and_quit()
{
    QFETCH(bool, with_ollama);
    QFETCH(bool, ignore_term);
    QFETCH(QString, ending);
    QFETCH(QStringList, expected_server_log);

    QTemporaryDir home;
    QTemporaryDir bin;
    const QString log = bin.filePath("ollama.log");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const QString close_file = bin.filePath("close-now");
    if (ending == "close")
        env.insert("QUORVEL_TEST_CLOSE_WHEN_FILE", close_file);
    if (ending == "fatal") // no such platform plugin: Qt gives up right after the server started
        env.insert("QT_QPA_PLATFORM", "no-such-platform");
    env.insert("FAKE_OLLAMA_LOG", log);
    // The fake tool needs python3 from the original PATH; put it first when wanted.
    const QString path = env.value("PATH");
    if (with_ollama) {
        QVERIFY(QFile::link(QUORVEL_TEST_DATA_DIR "/fake_ollama/ollama", bin.filePath("ollama")));
        env.insert("PATH", bin.path() + ":" + path);
    } else {
        QStringList kept; // every PATH entry that holds no ollama
        for (const QString &dir : path.split(':'))
            if (!QFileInfo::exists(dir + "/ollama"))
                kept << dir;
        env.insert("PATH", kept.join(':'));
    }
    if (ignore_term)
        env.insert("FAKE_OLLAMA_IGNORE_TERM", "1");

    QProcess app;
    app.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    app.start(QUORVEL_BIN_DIR "/quorvel", {});
    QVERIFY(app.waitForStarted());
    QByteArray printed;
    QElapsedTimer since_close;
    if (ending == "sigterm" || ending == "close") {
        // Up and running: the signal handling is in place before the fonts load,
        // and the server has noted its start.
        const auto up = [&] {
            printed += app.readAllStandardOutput();
            QFile started(log);
            return printed.contains("[OK] Loaded font: Poppins-SemiBold.ttf")
                && (!with_ollama || (started.open(QIODevice::ReadOnly) && started.readAll().contains("serve started")));
        };
        QTRY_VERIFY_WITH_TIMEOUT(up(), 60000);
        since_close.start();
        if (ending == "sigterm") {
            app.terminate();
        } else {
            QFile trigger(close_file);
            QVERIFY(trigger.open(QIODevice::WriteOnly));
        }
    }
    QVERIFY(app.waitForFinished(60000));
    const qint64 elapsed = since_close.isValid() ? since_close.elapsed() : clock.elapsed();
    if (ending == "fatal") {
        QCOMPARE(app.exitStatus(), QProcess::CrashExit);
    } else {
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    const QString out = QString::fromUtf8(printed + app.readAllStandardOutput());
    QCOMPARE(out.count("Error: Ollama is not installed or not in PATH."), with_ollama ? 0 : 1);
    for (const char *dir : {"automations", "config", "cache", "logs"})
        QVERIFY(QFileInfo(home.filePath(QStringLiteral(".quorvel/%1").arg(QLatin1String(dir)))).isDir());
    if (ending != "fatal")
        for (const char *font : {"Poppins-Regular.ttf", "Poppins-Medium.ttf", "Poppins-SemiBold.ttf"})
            QVERIFY2(out.contains(QStringLiteral("[OK] Loaded font: %1\n").arg(QLatin1String(font))), qPrintable(out));

    QFile log_file(log);
    QStringList lines;
    if (log_file.open(QIODevice::ReadOnly))
        lines = QString::fromUtf8(log_file.readAll()).split('\n', Qt::SkipEmptyParts);
    // However the program ended, no server of its own is left running.
    QCOMPARE(processes_mentioning(bin.filePath("ollama")), 0);
    if (ending == "fatal") // the server may be stopped before it could note anything
        QVERIFY(lines.isEmpty() || lines == expected_server_log || lines == QStringList{"serve started"});
    else
        QCOMPARE(lines, expected_server_log);
    if (ignore_term)
        QVERIFY2(elapsed >= 5000, qPrintable(QString::number(elapsed)));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
