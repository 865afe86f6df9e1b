// Keeping the bytes of an unusable file beside it: the name it gets, the bytes
// kept unchanged, no file ever replaced, and the refusals.
#include "core/base/file_io.h"
#include "core/base/unreadable_file.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

class TestUnreadableFile : public QObject {
    Q_OBJECT

    QString dir;
    QString path;
    const QDateTime when{QDate(2026, 12, 15), QTime(7, 5, 9)};

private slots:
    void init()
    {
        dir = test_home() + QStringLiteral("/unreadable");
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(dir));
        path = dir + QStringLiteral("/Flow.json");
    }

    void keeps_the_bytes_unchanged()
    {
        const QByteArray bytes("{\"nodes\": [\xff\x00 ", 14);
        QVERIFY(write_file_atomic(path, bytes));
        QString error;
        const std::optional<QString> kept = keep_unreadable_file(path, &error, when);
        QVERIFY2(kept, qPrintable(error));
        QCOMPARE(*kept, dir + QStringLiteral("/Flow.json.unreadable-20261215_070509"));
        QCOMPARE(read_file(*kept).value_or("<none>"), bytes);
        QCOMPARE(read_file(path).value_or("<none>"), bytes);
    }

    void a_taken_name_is_never_replaced()
    {
        QVERIFY(write_file_atomic(path, "new"));
        const QString first = unreadable_keep_path(path, when);
        QVERIFY(write_file_atomic(first, "older copy"));
        QVERIFY(write_file_atomic(first + QStringLiteral("-2"), "another"));
        const std::optional<QString> kept = keep_unreadable_file(path, nullptr, when);
        QVERIFY(kept);
        QCOMPARE(*kept, first + QStringLiteral("-3"));
        QCOMPARE(read_file(first).value_or("<none>"), QByteArray("older copy"));
        QCOMPARE(read_file(first + QStringLiteral("-2")).value_or("<none>"), QByteArray("another"));
        QCOMPARE(read_file(*kept).value_or("<none>"), QByteArray("new"));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error_start");
        QTest::newRow("missing") << "missing" << "Not a regular file: ";
        QTest::newRow("directory") << "directory" << "Not a regular file: ";
        QTest::newRow("pipe, never opened") << "fifo" << "Not a regular file: ";
        if (::geteuid() != 0)
            QTest::newRow("no read permission") << "unreadable" << "";
    }

    void refusals()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error_start);
        if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkpath(path));
        else if (kind == QLatin1String("fifo"))
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
        else if (kind == QLatin1String("unreadable")) {
            QVERIFY(write_file_atomic(path, "x"));
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        }
        QString error;
        QVERIFY(!keep_unreadable_file(path, &error, when));
        QVERIFY(!error.isEmpty());
        QVERIFY2(error.startsWith(error_start), qPrintable(error));
        QCOMPARE(QDir(dir).entryList({QStringLiteral("*.unreadable-*")}, QDir::AllEntries | QDir::System),
                 QStringList());
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
};

QTEST_MAIN(TestUnreadableFile)
#include "tst_unreadable_file.moc"
