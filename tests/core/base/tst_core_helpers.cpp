// Data directories, resource lookup, date-time text and whole-file writes.
#include "core/base/app_paths.h"
#include "core/base/date_time_text.h"
#include "core/base/file_io.h"
#include "core/base/json_value.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Checks where the application keeps its data, how it finds its resources, how date-times become
// text and back, and how whole files are written. Qt Test runs each private slot as a test; a slot
// ending in _data first fills a table, and its namesake then runs once for each row, fetching the
// columns by name. The file-writing tests work in a QTemporaryDir, apart from the one that deletes
// and rebuilds the process's own data directory.
class TestCoreHelpers : public QObject {
    Q_OBJECT
private slots:
    void data_dir_rule_data();
    void data_dir_rule();
    void data_directories_created();
    void resource_path_normalises();
    void resource_base_rule_data();
    void resource_base_rule();
    void datetime_text_data();
    void datetime_text();
    void datetime_reader_data();
    void datetime_reader();
    void time_stamp();
    void write_replaces_whole_file();
    void failed_write_keeps_old_file();
};

void TestCoreHelpers::data_dir_rule_data()
{
    QTest::addColumn<QString>("os");
    QTest::addColumn<QString>("appdata");
    QTest::addColumn<QString>("expected");
    QTest::newRow("linux") << "Linux" << "" << "/home/u/.quorvel";
    QTest::newRow("linux ignores APPDATA") << "Linux" << "/x/AppData" << "/home/u/.quorvel";
    QTest::newRow("windows with APPDATA") << "Windows" << "C:/Users/u/AppData/Roaming"
                                          << "C:/Users/u/AppData/Roaming/.quorvel";
    // An empty APPDATA counts as not set, so even Windows falls back to the home directory.
    QTest::newRow("windows without APPDATA") << "Windows" << "" << "/home/u/.quorvel";
    QTest::newRow("darwin") << "Darwin" << "" << "/home/u/.quorvel";
}

void TestCoreHelpers::data_dir_rule()
{
    QFETCH(QString, os);
    QFETCH(QString, appdata);
    QFETCH(QString, expected);
    // The system name, APPDATA and home are passed as arguments, so the Windows and Darwin rows
    // can be checked on whatever system runs the test.
    QCOMPARE(app_data_dir_for(os, appdata, QStringLiteral("/home/u")), expected);
}

void TestCoreHelpers::data_directories_created()
{
    // CTest gives this process its own HOME; the data directory lives there.
    QVERIFY(APP_DATA_DIR().startsWith(QDir::homePath()));
    // This deletes the whole data directory, so the test depends on its private HOME. A failed
    // QVERIFY returns from the slot, so nothing is deleted if the path lies outside the home
    // directory.
    QDir(APP_DATA_DIR()).removeRecursively();
    QVERIFY(ensure_data_directories());
    for (const QString &dir : {AUTOMATIONS_DIR(), CONFIG_DIR(), CACHE_DIR(), LOGS_DIR()}) {
        QVERIFY2(QFileInfo(dir).isDir(), qPrintable(dir));
        // QFileInfo::dir() gives the parent, so each directory must sit directly inside the data
        // directory, not deeper.
        QCOMPARE(QFileInfo(dir).dir().absolutePath(), QDir(APP_DATA_DIR()).absolutePath());
    }
    // Existing directories are left as they are.
    QFile marker(QDir(AUTOMATIONS_DIR()).filePath("keep.json"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    QVERIFY(ensure_data_directories());
    QVERIFY(marker.exists());
}

void TestCoreHelpers::resource_path_normalises()
{
    QCOMPARE(resource_path("assets/../qss/dark.qss"), resource_path("qss/dark.qss"));
    QVERIFY(QDir::isAbsolutePath(resource_path("qss/dark.qss")));
    // Needs the real qss/dark.qss to be reachable from where the test program runs.
    QVERIFY(QFileInfo::exists(resource_path("qss/dark.qss")));
    // A missing file still gets its absolute path.
    QVERIFY(resource_path("assets/icons/no-such.svg").endsWith("assets/icons/no-such.svg"));
}

void TestCoreHelpers::resource_base_rule_data()
{
    QTest::addColumn<QStringList>("dirs");
    QTest::addColumn<QString>("exe_dir");
    QTest::addColumn<QString>("expected");
    QTest::newRow("installed with _internal") << QStringList{"app/_internal/assets", "app/_internal/qss"} << "app"
                                              << "app/_internal";
    QTest::newRow("installed flat") << QStringList{"app/assets", "app/qss"} << "app" << "app";
    // The program sits two levels below the resources, so the search has to climb from
    // proj/build/bin to proj.
    QTest::newRow("project tree build/bin") << QStringList{"proj/assets", "proj/qss", "proj/build/bin"}
                                            << "proj/build/bin" << "proj";
}

void TestCoreHelpers::resource_base_rule()
{
    QFETCH(QStringList, dirs);
    QFETCH(QString, exe_dir);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    for (const QString &d : dirs)
        QVERIFY(QDir(tmp.path()).mkpath(d));
    QDir(tmp.path()).mkpath(exe_dir);
    // The temporary directory may be reached through a symbolic link; resolving it first keeps the
    // string comparison from failing on two spellings of one place.
    const QString root = QDir(tmp.path()).canonicalPath();
    QCOMPARE(find_resource_base(root + "/" + exe_dir), root + "/" + expected);
}

void TestCoreHelpers::datetime_text_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("expected");
    const QDate d(2026, 12, 15);
    QTest::newRow("no fraction") << QDateTime(d, QTime(14, 5, 1)) << "2026-12-15T14:05:01";
    // The fraction has six digits, so 250 ms is written as .250000; with zero milliseconds it is
    // left out altogether.
    QTest::newRow("milliseconds") << QDateTime(d, QTime(14, 5, 1, 250)) << "2026-12-15T14:05:01.250000";
    QTest::newRow("midnight") << QDateTime(d, QTime(0, 0)) << "2026-12-15T00:00:00";
}

void TestCoreHelpers::datetime_text()
{
    QFETCH(QDateTime, when);
    QFETCH(QString, expected);
    QCOMPARE(format_iso_datetime(when), expected);
    QCOMPARE(parse_iso_datetime(expected), when);
}

void TestCoreHelpers::datetime_reader_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("msec");
    // QTime holds whole milliseconds, so .123456 comes back as 123.
    QTest::newRow("six digits") << "2026-01-02T03:04:05.123456" << true << 123;
    // The digits are a decimal fraction, not a count: .5 is half a second, 500 ms and not 5.
    QTest::newRow("three digits") << "2026-01-02T03:04:05.5" << true << 500;
    QTest::newRow("whole seconds") << "2026-01-02T03:04:05" << true << 0;
    QTest::newRow("zone is refused") << "2026-01-02T03:04:05Z" << false << 0;
    QTest::newRow("bad month") << "2026-13-02T03:04:05" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
}

void TestCoreHelpers::datetime_reader()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, msec);
    const QDateTime dt = parse_iso_datetime(text);
    QCOMPARE(dt.isValid(), valid);
    if (valid)
        QCOMPARE(dt.time().msec(), msec);
}

void TestCoreHelpers::time_stamp()
{
    QCOMPARE(file_time_stamp(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))), QStringLiteral("20260304_050607"));
}

void TestCoreHelpers::write_replaces_whole_file()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("a.json");
    // The first content is far longer than the second, so a write that did not cut the old file
    // would leave x bytes behind the JSON.
    QVERIFY(write_file_atomic(path, QByteArray(10000, 'x')));
    QVERIFY(write_json_file(path, JsonObject{{"k", 1}}, 4));
    QCOMPARE(*read_file(path), QByteArray("{\n    \"k\": 1\n}"));
    // No helper file may remain visible beside the target after the two writes.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList{"a.json"});
}

void TestCoreHelpers::failed_write_keeps_old_file()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("keep.json");
    QVERIFY(write_file_atomic(path, "old"));
    QString missing_dir_error;
    QVERIFY(!write_file_atomic(tmp.filePath("no/such/dir.json"), "x", &missing_dir_error));
    QVERIFY(!missing_dir_error.isEmpty());
    // A directory that cannot be written to: the save fails and says why.
    QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::ExeOwner);
    QString error;
    // The result is stored, not checked at once: a failing check would return with the directory
    // still read-only, and QTemporaryDir could not clean it up. The file itself stays writable, so
    // a failure shows that the write needs to create an entry in the directory.
    const bool ok = write_file_atomic(path, "new", &error);
    QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (ok)
        QSKIP("running with rights that ignore directory permissions");
    QVERIFY(!error.isEmpty());
    QCOMPARE(*read_file(path), QByteArray("old"));
    QString read_error;
    QVERIFY(!read_file(tmp.filePath("missing"), &read_error));
    QVERIFY(!read_error.isEmpty());
}

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCoreHelpers)
#include "tst_core_helpers.moc"
