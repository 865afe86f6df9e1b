// One running program per user and data directory: a second start brings the
// first one's window forward and exits 0; a lock left by a crashed instance
// does not keep the program from starting.
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The program with its own home (so its own data directory) and no model server.
void prepare(QProcess &app, const QString &home, const QString &close_file)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QUORVEL_TEST_CLOSE_WHEN_FILE", close_file);
    QStringList kept; // every PATH entry that holds no ollama
    for (const QString &dir : env.value("PATH").split(':'))
        if (!QFileInfo::exists(dir + "/ollama"))
            kept << dir;
    env.insert("PATH", kept.join(':'));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void second_start_raises_the_first_data();
    void second_start_raises_the_first();
};

void TestSingleInstance::second_start_raises_the_first_data()
{
    QTest::addColumn<bool>("stale_lock");
    QTest::newRow("one instance running") << false;
    QTest::newRow("after a crash left its lock behind") << true;
}

void TestSingleInstance::second_start_raises_the_first()
{
    QFETCH(bool, stale_lock);
    QTemporaryDir home;
    const QString close_file = home.filePath("close-now");
    if (stale_lock) {
        // The lock of a process that is gone: a finished child's id.
        QProcess gone;
        gone.start("true", {});
        QVERIFY(gone.waitForStarted());
        const qint64 gone_pid = gone.processId();
        QVERIFY(gone.waitForFinished());
        QVERIFY(QDir().mkpath(home.filePath(".quorvel")));
        QFile lock(home.filePath(".quorvel/quorvel.lock"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(gone_pid) + "\nquorvel\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }

    QProcess first;
    prepare(first, home.path(), close_file);
    first.start(QUORVEL_BIN_DIR "/quorvel", {});
    QVERIFY(first.waitForStarted());
    QByteArray first_output;
    // Up: the window is shown once the fonts are loaded; the lock is taken before.
    QTRY_VERIFY_WITH_TIMEOUT((first_output += first.readAll()).contains("[OK] Loaded font: Poppins-SemiBold.ttf"), 60000);
    QCOMPARE(first.state(), QProcess::Running);

    QProcess second;
    prepare(second, home.path(), close_file);
    second.start(QUORVEL_BIN_DIR "/quorvel", {});
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    const QByteArray second_output = second.readAll();
    QVERIFY2(second_output.contains("Quorvel is already running: its window was brought forward."), second_output.constData());
    QVERIFY2(!second_output.contains("[OK] Loaded font"), second_output.constData()); // it built no window
    QTRY_VERIFY_WITH_TIMEOUT((first_output += first.readAll()).contains("[INFO] Quorvel was started again"), 60000);

    QFile(close_file).open(QIODevice::WriteOnly);
    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
}

QTEST_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
