// --version of both programs: answered before anything starts (no display,
// no data directory), and only where it is an option.
#include "core/base/version.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestVersion : public QObject {
    Q_OBJECT
private slots:
    void version_option_data();
    void version_option();
};

void TestVersion::version_option_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<bool>("prints_version");
    QTest::newRow("app") << "quorvel" << QStringList{"--version"} << 0 << true;
    QTest::newRow("app after Qt options") << "quorvel" << QStringList{"-platform", "offscreen", "--version"} << 0
                                          << true;
    QTest::newRow("runner") << "quorvel-run" << QStringList{"--version"} << 0 << true;
    QTest::newRow("runner with an automation too") << "quorvel-run" << QStringList{"x.json", "--version"} << 0
                                                   << true;
    // After "--" it is an automation's name, which does not exist here.
    QTest::newRow("runner after --") << "quorvel-run" << QStringList{"--", "--version"} << 2 << false;
}

void TestVersion::version_option()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_code);
    QFETCH(bool, prints_version);
    QVERIFY(!quorvel_version().isEmpty());
    QVERIFY(quorvel_version() != "unknown");

    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    // A platform Qt cannot load: the answer must come before any window system is touched.
    env.insert("QT_QPA_PLATFORM", "no-such-platform");
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home.path());
    process.start(QStringLiteral(QUORVEL_BIN_DIR "/") + program, arguments);
    QVERIFY2(process.waitForFinished(60000), qPrintable(program));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exit_code);
    const QByteArray out = process.readAllStandardOutput();
    if (prints_version) {
        QCOMPARE(QString::fromUtf8(out), program + " " + quorvel_version() + "\n");
        QCOMPARE(process.readAllStandardError(), QByteArray());
        // Nothing was set up: no data directory in the home directory.
        QVERIFY(!QDir(home.path()).exists(".quorvel"));
    } else {
        QVERIFY(!out.contains(quorvel_version().toUtf8() + "\n"));
    }
}

QTEST_GUILESS_MAIN(TestVersion)
#include "tst_version.moc"
