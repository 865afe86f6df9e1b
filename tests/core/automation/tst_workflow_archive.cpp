// The ".quorvel" archive: entry names, the manifest, export and import rules,
// the safety of unpacking, and a round trip.
#include "core/base/json_value.h"
#include "core/automation/automation_file.h"
#include "core/automation/workflow_archive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

namespace {

// One entry of a hand-made archive; mode 0 leaves the attributes unset.
struct Entry {
    // Converted to UTF-8 by make_zip and stored as given, so names the exporter would not produce,
    // such as "../../evil.json", can be put in an archive.
    QString name;
    QByteArray data;
    // POSIX file type and permission bits together, for example 0100644 for a regular file or
    // 0010644 for a FIFO.
    quint32 unix_mode = 0;
};

// The symbolic link type (0120000) with full permissions. An entry with this mode carries the
// link's target as its data.
constexpr quint32 SYMLINK_MODE = 0120777;

// Builds an archive entry by entry, in the given order.
bool make_zip(const QString &path, const QList<Entry> &entries)
{
    // ZIP_TRUNCATE discards whatever the path held before, so the archive contains just the given
    // entries. False is returned if opening, adding or the final write fails.
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    // The sources are created without a copy and without ownership (last argument 0), and libzip
    // reads them only in zip_close. The list holds a reference to each buffer until then; a
    // growing list moves the QByteArray objects but not the bytes they point to.
    QList<QByteArray> keep;
    for (const Entry &entry : entries) {
        keep.append(entry.data);
        zip_source_t *source = zip_source_buffer(archive, keep.last().constData(), zip_uint64_t(keep.last().size()), 0);
        const QByteArray name = entry.name.toUtf8();
        // Under the strict UTF-8 flag libzip checks the name and rejects a byte such as 0x01, so
        // names with control characters are added with a guessed encoding instead. The cast to
        // uchar matters: with a signed char the bytes of "é" (0xC3 0xA9) would be negative, and
        // count as control characters.
        const bool control = std::any_of(name.cbegin(), name.cend(), [](char c) { return uchar(c) < 0x20; });
        const zip_int64_t index =
            zip_file_add(archive, name.constData(), source, control ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_UTF_8);
        // zip_file_add takes over the source only when it succeeds. After a failure the source
        // still belongs to this function and is freed before the archive is discarded.
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
        // For entries marked as made on Unix the mode sits in the upper 16 bits of the external
        // attributes: 0120777 is 0xA1FF and is stored as 0xA1FF0000.
        if (entry.unix_mode)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, entry.unix_mode << 16);
    }
    return zip_close(archive) == 0;
}

// One entry as found in a finished archive, with its data unpacked and its ZIP compression method
// number; -1 is a value no stored entry reports.
struct ReadEntry {
    QString name;
    QByteArray data;
    int method = -1;
};

QList<ReadEntry> read_zip(const QString &path)
{
    // Entries are returned in archive order, which the export tests compare. An archive that
    // cannot be opened gives an empty list.
    QList<ReadEntry> out;
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        // The raw flag returns the name's stored bytes without libzip's conversion, so a name with
        // a control character comes out as it was written. The buffer gets the full unpacked size
        // up front, so that one read can fill it.
        ReadEntry entry{QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW)),
                        QByteArray(qsizetype(stat.size), '\0'), stat.comp_method};
        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        zip_fread(file, entry.data.data(), stat.size);
        zip_fclose(file);
        out.append(entry);
    }
    // Nothing was changed, so the archive is closed without the write that zip_close could do.
    zip_discard(archive);
    return out;
}

void write_file(const QString &path, const QByteArray &data)
{
    // Missing parent directories are made first, as opening a file for writing does not create
    // them. A failed check below returns from this helper only: the test is marked as failed, but
    // its caller carries on.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// "relative/path=content" for every file below root, sorted; a symbolic link
// as "relative/path->target", a large file as "relative/path=#size", an empty
// directory as "relative/path/", and the time stamp of a kept copy as "STAMP".
QStringList tree(const QString &root)
{
    QStringList files;
    // Hidden and System bring dot files, broken links and special files into the listing, so that
    // a stray leftover of any kind makes a comparison fail. Links to directories are listed but
    // not entered, as FollowSymlinks is not set.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    // The stamp depends on the clock, so it is made constant: ".replaced-20261215_083005" becomes
    // ".replaced-STAMP".
    static const QRegularExpression stamp(QStringLiteral(R"(\.replaced-\d{8}_\d{6})"));
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (info.fileName().startsWith(u'.') && info.fileName().endsWith(QLatin1StringView(".json.lock")))
            continue; // the writers' shared lock, left beside an automation on purpose
        QString relative = QDir(root).relativeFilePath(path);
        relative.replace(stamp, QStringLiteral(".replaced-STAMP"));
        // Links are tested first, because isDir() and size() look at what a link points to. A link
        // to a directory would otherwise be listed as that directory.
        if (info.isSymLink()) {
            // readlink gives the text stored in the link, such as "../outside/a.json", where Qt's
            // own call would give an absolute path in a temporary directory. It adds no
            // terminator, so the returned length is used; a failure (-1) becomes an empty target.
            char target[4096] = {};
            const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
            files.append(relative + QStringLiteral("->") + QString::fromUtf8(target, qsizetype(std::max<ssize_t>(length, 0))));
        } else if (info.isDir()) {
            // A directory with contents shows through its files and gets no line of its own. One
            // that holds just a skipped lock file is not empty here either, so it does not appear
            // at all.
            if (QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                files.append(relative + u'/');
        } else if (info.size() > 1000) {
            // Above 1000 bytes only the size is compared. A test that cares about the contents of
            // a larger file has to read it itself.
            files.append(relative + QStringLiteral("=#") + QString::number(info.size()));
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            files.append(relative + u'=' + QString::fromUtf8(file.readAll()));
        }
    }
    // The iterator's order is not defined, so the list is sorted by character code, and expected
    // lists must follow the same order. "a.json.replaced-STAMP=old A" comes before "a.json=new A",
    // because "." (0x2E) sorts before "=" (0x3D).
    files.sort();
    return files;
}

// Creates the files "relative/path=content" below root; a path ending in "/" makes a directory.
void populate(const QString &root, const QStringList &files)
{
    for (const QString &spec : files) {
        // An arrow makes a link only if no "=" comes before it: "a.json->../outside/a.json" is a
        // link, while "a.json=x->y" is a file with the content "x->y".
        if (const qsizetype arrow = spec.indexOf(QStringLiteral("->")); arrow > 0 && !spec.left(arrow).contains(u'=')) {
            const QString link = root + u'/' + spec.left(arrow);
            QDir().mkpath(QFileInfo(link).absolutePath());
            // The target is stored as written, so a relative one counts from the link's own
            // directory, not from root: "automations/a.json->../outside/a.json" leads to
            // "outside/a.json".
            QVERIFY(QFile::link(spec.mid(arrow + 2), link));
            continue;
        }
        // The split is at the first "=", so further ones belong to the content.
        const qsizetype at = spec.indexOf(u'=');
        const QString relative = at < 0 ? spec : spec.left(at);
        if (relative.endsWith(u'/'))
            QDir().mkpath(root + u'/' + relative);
        else
            write_file(root + u'/' + relative, spec.mid(at + 1).toUtf8());
    }
}

// Progress goes from 0 to 100, only upwards, once per figure at most.
void check_progress(const QList<int> &reported)
{
    // Checked before first() and last(), which need at least one element. It also catches an
    // operation that never reported.
    QVERIFY(!reported.isEmpty());
    QCOMPARE(reported.first(), 0);
    QCOMPARE(reported.last(), 100);
    for (qsizetype i = 1; i < reported.size(); ++i)
        QVERIFY2(reported.at(i) > reported.at(i - 1), qPrintable(QString::number(reported.at(i))));
}

QByteArray manifest(const char *workflows, bool models = false, bool data = false)
{
    return QByteArray("{\"version\":\"2.0\",\"exported_at\":\"2026-12-15T08:00:00\",\"workflows\":") + workflows
           + ",\"models_included\":" + (models ? "true" : "false") + ",\"data_included\":" + (data ? "true" : "false")
           + "}";
}

// A "workflows" list of one name more than the limit, each distinct.
QByteArray too_many_names()
{
    // The loop runs up to and including the limit, which gives one name too many: with a limit of
    // 2 the result would be ["n0","n1","n2"]. The last name closes the list instead of adding a
    // comma.
    QByteArray list("[");
    for (int i = 0; i <= ARCHIVE_MAX_NAMES; ++i)
        list += "\"n" + QByteArray::number(i) + (i < ARCHIVE_MAX_NAMES ? "\"," : "\"]");
    return list;
}

} // namespace

// Lets the entry lists travel through a QVariant as a column of test data. The macro specialises a
// Qt template and so has to stand outside any namespace.
Q_DECLARE_METATYPE(QList<Entry>)

class TestWorkflowArchive : public QObject
{
    Q_OBJECT

private slots:
    void sanitize_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "data/schedules.json" << "data/schedules.json";
        QTest::newRow("parent steps") << "../../evil.json" << "evil.json";
        // A ".." step is dropped, not resolved: "models" stays although two steps follow it.
        // Resolving would give "../x/y", a path outside the target.
        QTest::newRow("inner parent steps") << "models/../../x/y" << "models/x/y";
        QTest::newRow("leading slash") << "/etc/x" << "etc/x";
        // Backslashes separate directories just as slashes do, and a drive at the start of the
        // name is removed with the separator after it.
        QTest::newRow("drive") << "C:\\Windows\\x.dll" << "Windows/x.dll";
        QTest::newRow("drive with slash") << "d:/x" << "x";
        QTest::newRow("backslashes") << "data\\sub\\..\\..\\x.txt" << "data/sub/x.txt";
        QTest::newRow("dots and empties") << "a/./b//c/." << "a/b/c";
        // When every part is dropped the result is an empty string, not "." or "/".
        QTest::newRow("nothing left") << "/../." << "";
        // Only parts that are exactly "." or ".." are dropped; names that merely begin with dots
        // are ordinary names.
        QTest::newRow("dotted names stay") << "data/..hidden/.x" << "data/..hidden/.x";
    }
    void sanitize()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(sanitize_entry_name(name), expected);
    }

    void plain_names()
    {
        QVERIFY(is_plain_workflow_name(QStringLiteral("My flow")));
        QVERIFY(is_plain_workflow_name(QStringLiteral(".hidden")));
        QVERIFY(is_plain_workflow_name(QStringLiteral("Café ☕")));
        // A name becomes one file name in the automations directory, so anything that could step
        // out of it, name a subdirectory or select a drive is refused. Unlike entry names, these
        // are rejected rather than cleaned.
        for (const char *bad : {"", ".", "..", "../x", "a/b", "a\\b", "/x", "C:x"})
            QVERIFY2(!is_plain_workflow_name(QString::fromUtf8(bad)), bad);
    }

    void manifest_bytes_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("models");
        QTest::addColumn<bool>("data");
        QTest::addColumn<int>("msec");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("non-ASCII names")
            << QStringList{"Café", "a\"b", "日本"} << true << false << 0
            << QByteArray("{\"version\":\"2.0\",\"exported_at\":\"2026-12-15T08:30:05\",\"workflows\":"
                          "[\"Caf\\u00e9\",\"a\\\"b\",\"\\u65e5\\u672c\"],"
                          "\"models_included\":true,\"data_included\":false}");
        // A fraction is written with six digits, so 123 milliseconds become ".123000".
        QTest::newRow("fraction and no names")
            << QStringList{} << false << true << 123
            << QByteArray(R"({"version":"2.0","exported_at":"2026-12-15T08:30:05.123000","workflows":[],)"
                          R"("models_included":false,"data_included":true})");
    }
    void manifest_bytes()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, models);
        QFETCH(bool, data);
        QFETCH(int, msec);
        QFETCH(QByteArray, expected);
        // The time is a local one, and the expected text carries no zone suffix, so the result
        // does not depend on the machine's time zone.
        const QDateTime when(QDate(2026, 12, 15), QTime(8, 30, 5, msec));
        QCOMPARE(build_manifest(names, models, data, when), expected);
    }

    // Each row gives the files on disk, the request, and the exact entries in order with the
    // manifest last. In the row with ten models the ten are seven files and the directories sub1,
    // sub2 and empty; only the seven files become entries.
    void export_cases_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("models");
        QTest::addColumn<bool>("data");
        QTest::addColumn<QStringList>("entries");

        // The missing "gone" is passed over without an error, and c.json stays out because it was
        // not asked for. The manifest still lists all three requested names, as the test compares
        // it with the request.
        QTest::newRow("a name whose file is missing")
            << QStringList{"automations/a.json={\"a\": 1}", "automations/b.json={}", "automations/c.json=unlisted"}
            << QStringList{"a", "gone", "b"} << false << false
            << QStringList{"workflows/a.json", "workflows/b.json", "manifest.json"};
        // The entry's name is the name's bytes, control character and all.
        QTest::newRow("control character in a name")
            << QStringList{"automations/a\u0001b.json=x", "automations/tab\tname.json=y"}
            << QStringList{"a\u0001b", "tab\tname"} << false << false
            << QStringList{"workflows/a\u0001b.json", "workflows/tab\tname.json", "manifest.json"};
        // A ticked directory that does not exist adds no entries and is no error; the manifest
        // still says that models are included.
        QTest::newRow("models ticked without a directory")
            << QStringList{"automations/a.json=x"} << QStringList{"a"} << true << false
            << QStringList{"workflows/a.json", "manifest.json"};
        // Ten files and directories below "models": the documented figures.
        QTest::newRow("three names and ten models")
            << QStringList{"automations/a.json=1", "automations/b.json=2", "automations/c.json=3",
                           "base/models/f1=m", "base/models/f2=m", "base/models/f3=m", "base/models/sub1/g1=m", "base/models/sub1/g2=m",
                           "base/models/sub1/g3=m", "base/models/sub2/h1=m", "base/models/sub2/empty/",
                           "base/data/unticked=d"}
            << QStringList{"a", "b", "c"} << true << false
            << QStringList{"workflows/a.json", "workflows/b.json", "workflows/c.json", "models/f1", "models/f2",
                           "models/f3", "models/sub1/g1", "models/sub1/g2", "models/sub1/g3", "models/sub2/h1", "manifest.json"};
        // Hidden files are packed like others, here data/x/.y.
        QTest::newRow("data with hidden files")
            << QStringList{"automations/a.json=x", "base/data/schedules.json=[]", "base/data/x/.y=z"}
            << QStringList{"a"} << false << true
            << QStringList{"workflows/a.json", "data/schedules.json", "data/x/.y", "manifest.json"};
    }
    void export_cases()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, names);
        QFETCH(bool, models);
        QFETCH(bool, data);
        QFETCH(QStringList, entries);

        QTemporaryDir root;
        populate(root.path(), files);
        ExportRequest request{names, root.filePath(QStringLiteral("out.quorvel")), models, data,
                              root.filePath(QStringLiteral("automations")), root.filePath(QStringLiteral("base"))};
        // Collected on the side and checked after the export, so the callback does nothing that
        // could disturb the operation.
        QList<int> reported;
        QString error;
        QVERIFY2(export_archive(request, [&](int value) { reported.append(value); }, &error), qPrintable(error));
        check_progress(reported);

        const QList<ReadEntry> read = read_zip(request.export_path);
        QStringList read_names;
        for (const ReadEntry &entry : read) {
            read_names.append(entry.name);
            // Holds for the manifest as well, so it is checked before the manifest is skipped
            // below. "workflows/" has ten characters, hence mid(10): "workflows/a.json" is
            // compared with "automations/a.json", while models/ and data/ entries keep their path
            // below base.
            QCOMPARE(entry.method, int(ZIP_CM_DEFLATE));
            if (entry.name == u"manifest.json")
                continue;
            // Copied byte for byte from where it was packed from.
            const QString source = entry.name.startsWith(u"workflows/")
                                       ? root.filePath(QStringLiteral("automations/") + entry.name.mid(10))
                                       : root.filePath(QStringLiteral("base/") + entry.name);
            QFile file(source);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(entry.data, file.readAll());
        }
        // Compares order as well as names. It returns on a mismatch, so the code below can rely on
        // the last entry being the manifest.
        QCOMPARE(read_names, entries);

        const std::optional<JsonValue> manifest = json_parse(read.last().data);
        QVERIFY(manifest && manifest->is_object());
        const JsonObject &fields = manifest->as_object();
        // The keys are compared in order too, so a manifest with its fields rearranged fails here.
        QCOMPARE(fields.keys(),
                 (QStringList{"version", "exported_at", "workflows", "models_included", "data_included"}));
        QStringList listed;
        for (const JsonValue &name : fields.value(QStringLiteral("workflows")).as_array())
            listed.append(name.to_string());
        QCOMPARE(listed, names);
        QCOMPARE(fields.value(QStringLiteral("models_included")).to_bool(), models);
        QCOMPARE(fields.value(QStringLiteral("data_included")).to_bool(), data);
    }

    void failed_export_leaves_no_archive()
    {
        QTemporaryDir root;
        populate(root.path(), {QStringLiteral("automations/a.json=x")});
        // The parent directories do not exist, and the export must fail rather than create them.
        // The listing at the end would show a new "missing" directory or a leftover temporary
        // file.
        const QString target = root.filePath(QStringLiteral("missing/dir/out.quorvel"));
        ExportRequest request{{QStringLiteral("a")}, target, false, false, root.filePath(QStringLiteral("automations")),
                              root.path()};
        QString error;
        QVERIFY(!export_archive(request, {}, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"automations"});
    }

    // A write that fails (here beyond a file size limit, as on a full disk)
    // is reported with the system's reason, and leaves nothing behind.
    void failed_export_names_the_cause()
    {
        QTemporaryDir root;
        // Random bytes do not compress, so about 3 MiB have to be written and the 1 MiB limit
        // below is surely passed. Zeros would shrink to a few kilobytes and the export would
        // succeed. The fixed seed makes each run the same.
        QByteArray noise(3 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(25);
        for (char &byte : noise)
            byte = char(generator.generate() & 0xff);
        populate(root.path(), {QStringLiteral("automations/a.json=x")});
        write_file(root.filePath(QStringLiteral("base/models/noise.bin")), noise);
        // The archive gets a directory of its own, so that the final listing shows only what the
        // export left there.
        QDir().mkpath(root.filePath(QStringLiteral("out")));
        ExportRequest request{{QStringLiteral("a")}, root.filePath(QStringLiteral("out/out.quorvel")), true, false,
                              root.filePath(QStringLiteral("automations")), root.filePath(QStringLiteral("base"))};
        // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit
        // fails with EFBIG, which the export can report.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old_limit{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old_limit) == 0);
        rlimit small = old_limit;
        // Only the soft limit is lowered. The hard limit stays, as an unprivileged process could
        // not raise it again.
        small.rlim_cur = 1024 * 1024;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        QString error;
        const bool ok = export_archive(request, {}, &error);
        // The limit and the handler are restored before the result is checked, because a failed
        // check returns at once and would leave the 1 MiB limit in force for the tests that
        // follow.
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, previous);
        QVERIFY(!ok);
        QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(error));
        QCOMPARE(QDir(root.filePath(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    void export_replaces_an_existing_archive()
    {
        QTemporaryDir root;
        populate(root.path(), {QStringLiteral("automations/a.json=x"), QStringLiteral("out.quorvel=not a zip")});
        ExportRequest request{{QStringLiteral("a")}, root.filePath(QStringLiteral("out.quorvel")), false, false,
                              root.filePath(QStringLiteral("automations")), root.path()};
        QString error;
        QVERIFY2(export_archive(request, {}, &error), qPrintable(error));
        // Two entries, workflows/a.json and manifest.json: the old content, which was no archive,
        // is gone and nothing was appended to it.
        QCOMPARE(read_zip(request.export_path).size(), 2);
    }

    void import_cases_data()
    {
        // A non-empty raw value is written as the archive file itself and the entries are ignored;
        // otherwise the archive is built from the entries. In rows that fail, "after" equals
        // "before", as a refused import may not change anything.
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("imported");
        QTest::addColumn<QStringList>("after");

        const QByteArray no_names = manifest("[]", true, true);
        QTest::newRow("no manifest")
            << QByteArray() << QList<Entry>{{"workflows/a.json", "A"}} << QStringList{} << false << QStringList{}
            << QStringList{};
        QTest::newRow("not a ZIP") << QByteArray("PK? not really") << QList<Entry>{} << QStringList{} << false
                                   << QStringList{} << QStringList{};
        QTest::newRow("manifest not JSON")
            << QByteArray() << QList<Entry>{{"workflows/a.json", "A"}, {"manifest.json", "{\"workflows\": [\"a\""}}
            << QStringList{} << false << QStringList{} << QStringList{};
        QTest::newRow("manifest not an object")
            << QByteArray() << QList<Entry>{{"workflows/a.json", "A"}, {"manifest.json", "[\"a\"]"}}
            << QStringList{} << false << QStringList{} << QStringList{};
        // An import of nothing succeeds. The automations directory is created, but base is not,
        // although both flags are set.
        QTest::newRow("no names")
            << QByteArray() << QList<Entry>{{"manifest.json", no_names}} << QStringList{} << true << QStringList{}
            << QStringList{"automations/"};
        // Names without an entry are passed over and the rest is imported; they do not make the
        // import fail.
        QTest::newRow("names not in the archive")
            << QByteArray()
            << QList<Entry>{{"workflows/a.json", "A"}, {"manifest.json", manifest(R"(["gone","a","also gone"])")}}
            << QStringList{} << true << QStringList{"a"} << QStringList{"automations/a.json=A"};
        // Three reasons to leave an entry out: other.json is not in the list of names, models/m
        // lies under a flag that is false, and evil.json is outside the known folders.
        QTest::newRow("unlisted entries left alone")
            << QByteArray()
            << QList<Entry>{{"workflows/a.json", "A"},
                            {"workflows/other.json", "O"},
                            {"models/m", "M"},
                            {"evil.json", "E"},
                            {"manifest.json", manifest(R"(["a"])", false, true)}}
            << QStringList{} << true << QStringList{"a"} << QStringList{"automations/a.json=A"};
        // With the steps dropped, "models/../../evil.json" lands at models/evil.json and
        // "data/x/../../../y" at data/x/y, both inside base. The two listed names are not plain
        // names, so no automation is imported.
        QTest::newRow("parent steps")
            << QByteArray()
            << QList<Entry>{{"../../evil.json", "E"},
                            {"workflows/../../evil.json", "E"},
                            {"models/../../evil.json", "M"},
                            {"data/x/../../../y", "D"},
                            {"manifest.json", manifest(R"(["../../evil","../evil"])", true, true)}}
            << QStringList{} << true << QStringList{}
            << QStringList{"a/b/base/data/x/y=D", "a/b/base/models/evil.json=M", "automations/"};
        // The double slash in "data//etc/x" collapses and the file stays below data. In
        // "data/C:/x" the "C:" is not at the start of the name, so it is kept as an ordinary
        // directory name.
        QTest::newRow("leading slash and drive")
            << QByteArray()
            << QList<Entry>{{"/etc/x", "E"}, {"data//etc/x", "D"}, {"data/C:/x", "C"},
                            {"manifest.json", manifest("[]", false, true)}}
            << QStringList{} << true << QStringList{}
            << QStringList{"a/b/base/data/C:/x=C", "a/b/base/data/etc/x=D", "automations/"};
        // The first name has no "data/" with a forward slash in front and is written nowhere. The
        // second has it, and its later backslashes are treated as separators, so it ends at
        // data/sub/y.
        QTest::newRow("backslashes")
            << QByteArray()
            << QList<Entry>{{"data\\..\\..\\evil", "E"}, {"data/sub\\..\\..\\y", "D"},
                            {"manifest.json", manifest("[]", false, true)}}
            << QStringList{} << true << QStringList{} << QStringList{"a/b/base/data/sub/y=D", "automations/"};
        // Only regular files are unpacked. The listed automation is skipped because its entry is a
        // link, the directory entry creates nothing, and the FIFO is left out; data/ok, with mode
        // 0100644, is the one file written.
        QTest::newRow("symlink and directory entries")
            << QByteArray()
            << QList<Entry>{{"workflows/a.json", "/etc/passwd", SYMLINK_MODE},
                            {"data/link", "/etc/passwd", SYMLINK_MODE},
                            {"data/dir/", ""},
                            {"data/fifo", "", 0010644},
                            {"data/ok", "K", 0100644},
                            {"manifest.json", manifest(R"(["a"])", false, true)}}
            << QStringList{} << true << QStringList{} << QStringList{"a/b/base/data/ok=K", "automations/"};
        // Zeros shrink ten thousand times: honest data, not a bomb.
        QTest::newRow("zero-filled file")
            << QByteArray()
            << QList<Entry>{{"workflows/a.json", "A"},
                            {"data/zeros", QByteArray(10 * 1024 * 1024, '\0')},
                            {"manifest.json", manifest(R"(["a"])", false, true)}}
            << QStringList{"automations/keep.json=K"} << true << QStringList{"a"}
            << QStringList{"a/b/base/data/zeros=#10485760", "automations/a.json=A", "automations/keep.json=K"};
        // A repeated name counts once, at its first position, so "a" is imported and reported a
        // single time.
        QTest::newRow("names listed twice")
            << QByteArray()
            << QList<Entry>{{"workflows/a.json", "A"}, {"workflows/b.json", "B"},
                            {"manifest.json", manifest(R"(["a","b","a","a"])")}}
            << QStringList{} << true << QStringList{"a", "b"} << QStringList{"automations/a.json=A", "automations/b.json=B"};
        // The whole import is refused, although one name could have been imported, and the
        // existing automation stays as it was.
        QTest::newRow("manifest naming too many")
            << QByteArray()
            << QList<Entry>{{"workflows/a.json", "A"}, {"manifest.json", manifest(too_many_names().constData())}}
            << QStringList{"automations/keep.json=K"} << false << QStringList{} << QStringList{"automations/keep.json=K"};
        // Counted once, so a long list of one name is no reason to refuse.
        QTest::newRow("one name listed a million times")
            << QByteArray()
            << QList<Entry>{{"workflows/a.json", "A"},
                            {"manifest.json", manifest(QByteArray("[" + QByteArray("\"a\",").repeated(1'000'000) + "\"a\"]").constData())}}
            << QStringList{} << true << QStringList{"a"} << QStringList{"automations/a.json=A"};
        QTest::newRow("control characters in names")
            << QByteArray()
            << QList<Entry>{{"workflows/a\u0001b.json", "A"},
                            {"data/x\u001fy", "D"},
                            {"manifest.json", manifest(R"(["a\u0001b"])", false, true)}}
            << QStringList{} << true << QStringList{"a\u0001b"}
            << QStringList{"a/b/base/data/x\u001fy=D", "automations/a\u0001b.json=A"};
        // A link where a file or a directory goes is replaced, and kept; what
        // it points to outside is never written.
        QTest::newRow("links at the targets")
            << QByteArray()
            << QList<Entry>{{"workflows/a.json", "new A"},
                            {"models/m", "new M"},
                            {"manifest.json", manifest(R"(["a"])", true, false)}}
            << QStringList{"outside/a.json=outside A", "outside/models/m=outside M",
                           "automations/a.json->../outside/a.json", "a/b/base/models->../../../outside/models"}
            << true << QStringList{"a"}
            << QStringList{"a/b/base/models.replaced-STAMP->../../../outside/models", "a/b/base/models/m=new M",
                           "automations/a.json.replaced-STAMP->../outside/a.json", "automations/a.json=new A",
                           "outside/a.json=outside A", "outside/models/m=outside M"};
        // Automations and data files are kept under a stamped name when they are replaced, but an
        // existing model file is replaced without a copy. The unlisted b.json is not touched.
        QTest::newRow("replaces existing files")
            << QByteArray()
            << QList<Entry>{{"workflows/a.json", "new A"},
                            {"data/schedules.json", "new S"},
                            {"models/m", "new M"},
                            {"manifest.json", manifest(R"(["a"])", true, true)}}
            << QStringList{"automations/a.json=old A", "automations/b.json=B", "a/b/base/data/schedules.json=old S",
                           "a/b/base/models/m=old M"}
            << true << QStringList{"a"}
            << QStringList{"a/b/base/data/schedules.json.replaced-STAMP=old S", "a/b/base/data/schedules.json=new S",
                           "a/b/base/models/m=new M", "automations/a.json.replaced-STAMP=old A",
                           "automations/a.json=new A", "automations/b.json=B"};
    }
    void import_cases()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QList<Entry>, entries);
        QFETCH(QStringList, before);
        QFETCH(bool, ok);
        QFETCH(QStringList, imported);
        QFETCH(QStringList, after);

        // The archive lies outside root, so it does not appear in the listing that is compared.
        QTemporaryDir archive_dir;
        const QString archive = archive_dir.filePath(QStringLiteral("in.quorvel"));
        if (raw.isEmpty())
            QVERIFY(make_zip(archive, entries));
        else
            write_file(archive, raw);

        // The working directory lies two levels down, so that ".." steps left
        // in a name would still land inside root and show in its listing.
        QTemporaryDir root;
        populate(root.path(), before);
        ImportRequest request{archive, root.filePath(QStringLiteral("automations")),
                              root.filePath(QStringLiteral("a/b/base")), {}};
        QString error;
        const std::optional<ImportSummary> result = import_archive(request, {}, &error);
        // The error text is shown if a row that should succeed fails. The value of the result is
        // read only in rows that expect success.
        QVERIFY2(result.has_value() == ok, qPrintable(error));
        if (ok)
            QCOMPARE(result->imported, imported);
        else
            QVERIFY(!error.isEmpty());
        QCOMPARE(tree(root.path()), after);
    }

    // Durable either way: with one sync of the file system while little else
    // is waiting to be written, with a sync of each file while another
    // program's writes (here 48 MB, never synced) still are.
    void round_trip_into_an_empty_library_data()
    {
        QTest::addColumn<int>("pending_megabytes");
        QTest::newRow("little else pending") << 0;
        QTest::newRow("much else pending") << 48;
    }
    void round_trip_into_an_empty_library()
    {
        QFETCH(int, pending_megabytes);
        // Lives until the end of the test on purpose: removing the file would also drop its
        // unwritten data, and nothing would be pending during the import.
        QTemporaryDir elsewhere;
        {
            QFile pending(elsewhere.filePath(QStringLiteral("pending")));
            QVERIFY(pending.open(QIODevice::WriteOnly));
            const QByteArray megabyte(1024 * 1024, 'p');
            for (int i = 0; i < pending_megabytes; ++i)
                QCOMPARE(pending.write(megabyte), megabyte.size());
        }
        QTemporaryDir source;
        const QByteArray first = "{\n    \"name\": \"Caf\\u00e9 flow\",\n    \"nodes\": []\n}";
        const QByteArray second = "{\"nodes\": [{\"id\": \"x\", \"code\": \"print(1)\"}], \"connections\": []}";
        populate(source.path(), {});
        write_file(source.filePath(QStringLiteral("automations/Café flow.json")), first);
        write_file(source.filePath(QStringLiteral("automations/Second.json")), second);
        write_file(source.filePath(QStringLiteral("base/data/schedules.json")), "[{\"workflow\": \"Second\"}]");

        const QStringList names = list_workflow_files(source.filePath(QStringLiteral("automations")));
        // The names come without ".json", and a name outside ASCII survives the way through the
        // file system.
        QCOMPARE(names, (QStringList{"Café flow", "Second"}));
        QTemporaryDir archive_dir;
        ExportRequest out{names, archive_dir.filePath(QStringLiteral("both.quorvel")), false, true,
                          source.filePath(QStringLiteral("automations")), source.filePath(QStringLiteral("base"))};
        QString error;
        QVERIFY2(export_archive(out, {}, &error), qPrintable(error));

        QTemporaryDir target;
        ImportRequest in{out.export_path, target.filePath(QStringLiteral("automations")),
                         target.filePath(QStringLiteral("base")), {}};
        QList<int> reported;
        const std::optional<ImportSummary> imported =
            import_archive(in, [&](int value) { reported.append(value); }, &error);
        QVERIFY2(imported, qPrintable(error));
        QCOMPARE(imported->imported, names);
        QCOMPARE(imported->data_written, 1);
        // The target was empty, so nothing could be replaced or kept, and each entry of the
        // archive was wanted.
        QVERIFY(imported->replaced.isEmpty() && imported->kept.isEmpty() && imported->skipped.isEmpty());
        check_progress(reported);
        // All files here are below 1000 bytes, so this compares their contents and not just their
        // sizes.
        QCOMPARE(tree(target.path()), tree(source.path()));
        QCOMPARE(list_workflow_files(in.workflows_dir), names);
    }

    // The program's own export of honest but extreme data imports back byte
    // for byte: a name with a control character, ten megabytes of zeros, and
    // a model file larger than 1 GiB (sparse, so the test stays cheap).
    void own_export_imports_back()
    {
        QTemporaryDir source;
        const QString weird = QStringLiteral("bell\u0007 and caf\u00e9");
        write_file(source.filePath(QStringLiteral("automations/%1.json").arg(weird)), "{\"nodes\": []}");
        write_file(source.filePath(QStringLiteral("base/data/zeros.bin")), QByteArray(10 * 1024 * 1024, '\0'));
        const QString big = source.filePath(QStringLiteral("base/models/big.gguf"));
        write_file(big, "GGUF");
        {
            QFile file(big);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Growing the file leaves a hole, so it takes hardly any disk space. The size is
            // 1073741824 + 4096 + 4 = 1073745924 bytes, and "tail" fills the last four, so real
            // data stands at both ends and a cut or shifted copy is noticed.
            QVERIFY(file.resize((qint64(1) << 30) + 4096 + 4));
            QVERIFY(file.seek(file.size() - 4));
            file.write("tail");
        }
        QTemporaryDir archive_dir;
        ExportRequest out{{weird}, archive_dir.filePath(QStringLiteral("own.quorvel")), true, true,
                          source.filePath(QStringLiteral("automations")), source.filePath(QStringLiteral("base"))};
        QString error;
        QList<int> exported;
        QVERIFY2(export_archive(out, [&](int value) { exported.append(value); }, &error), qPrintable(error));
        check_progress(exported);

        QTemporaryDir target;
        ImportRequest in{out.export_path, target.filePath(QStringLiteral("automations")),
                         target.filePath(QStringLiteral("base")), {}};
        QList<int> imported_progress;
        const std::optional<ImportSummary> summary =
            import_archive(in, [&](int value) { imported_progress.append(value); }, &error);
        QVERIFY2(summary, qPrintable(error));
        check_progress(imported_progress);
        QCOMPARE(summary->imported, QStringList{weird});
        QCOMPARE(summary->models_written, 1);
        QCOMPARE(summary->data_written, 1);
        // The large files are compared by size only here, so the model's bytes are compared
        // separately below.
        QCOMPARE(tree(target.path()), tree(source.path()));
        QFile a(big);
        QFile b(target.filePath(QStringLiteral("base/models/big.gguf")));
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        // The loop below ends with the first file, so extra bytes at the end of the second would
        // go unseen without this check.
        QCOMPARE(b.size(), a.size());
        // Read in pieces of 1 MiB, so that two files of over 1 GiB need not be held in memory.
        while (!a.atEnd())
            QVERIFY(a.read(1 << 20) == b.read(1 << 20));
    }

    // A failure at any point of an import leaves the targets as they were:
    // the automation written before the failing entry is not replaced, and
    // no staging folder is left behind.
    void failed_import_changes_nothing_data()
    {
        // The fault selects how the archive or the environment is spoiled; the reason is a part of
        // the message that the import has to give.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("damaged data") << "damage" << "";
        QTest::newRow("more data than declared") << "declare less" << "more than";
        QTest::newRow("less data than declared") << "declare more" << "ends after";
        QTest::newRow("full disk") << "file size limit" << QString::fromLocal8Bit(std::strerror(EFBIG));
    }
    void failed_import_changes_nothing()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        QByteArray last;
        // Varied text, so that it does not collapse to almost nothing when compressed: the numbers
        // run 0, 7919, 5831 and so on. Some 150,000 lines are needed, which takes i * 7919 to
        // about 1.2 billion; doubling the 4 MiB would overflow int.
        for (int i = 0; last.size() < 4 * 1024 * 1024; ++i)
            last += "line " + QByteArray::number(i * 7919 % 10007) + " of the last entry\n";
        QTemporaryDir archive_dir;
        const QString archive = archive_dir.filePath(QStringLiteral("in.quorvel"));
        // Many new automations come before the failing entry, more than are
        // ever staged and waiting to be written out at once.
        QList<Entry> entries{{"workflows/a.json", "new A"}, {"data/schedules.json", "new S"}};
        QByteArray names = "[\"a\"";
        for (int i = 0; i < 200; ++i) {
            const QByteArray name = "new " + QByteArray::number(i);
            entries.append({QString::fromLatin1("workflows/" + name + ".json"), "{}"});
            names += ",\"" + name + '"';
        }
        names += ']';
        // Placed after all automations, so that the failure comes when there is already work to
        // undo.
        entries.append({"data/last.txt", last});
        entries.append({"manifest.json", manifest(names.constData(), false, true)});
        QVERIFY(make_zip(archive, entries));
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        // The fixed part of a local file header is 30 bytes long and the name follows it; in the
        // central directory it is 46 bytes. The second search starts one byte past the first
        // match, so it finds the central entry.
        const qsizetype local = bytes.indexOf("data/last.txt") - 30;
        const qsizetype central = bytes.indexOf("data/last.txt", local + 31) - 46;
        QVERIFY(local > 0 && central > local);
        const auto patch_size = [&](quint32 size) {
            // The uncompressed size is at offset 22 of the local header and at offset 24 of the
            // central one. Both are changed, so the headers agree with each other and only the
            // data contradicts them.
            for (const qsizetype at : {local + 22, central + 24})
                qToLittleEndian(size, bytes.data() + at);
        };
        // The compressed data follows the 30 header bytes, the 13 characters of "data/last.txt"
        // and the extra field, whose length is stored at offset 28.
        const qsizetype data_at = local + 30 + 13 + qFromLittleEndian<quint16>(bytes.constData() + local + 28);
        // XOR with a non-zero value changes each of the 64 bytes and keeps the file's length, so
        // the offsets in the central directory stay right. For the file size limit none of the
        // branches applies and the archive is written back unchanged.
        if (fault == u"damage")
            for (qsizetype i = 0; i < 64; ++i)
                bytes[data_at + 200 + i] = char(bytes[data_at + 200 + i] ^ 0x5a);
        else if (fault == u"declare less")
            patch_size(quint32(last.size() / 2));
        else if (fault == u"declare more")
            patch_size(quint32(last.size() * 2));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        QTemporaryDir root;
        const QStringList before{"automations/a.json=old A", "base/data/schedules.json=old S", "base/models/m=M"};
        populate(root.path(), before);
        ImportRequest request{archive, root.filePath(QStringLiteral("automations")), root.filePath(QStringLiteral("base")),
                              {}};
        QString error;
        std::optional<ImportSummary> result;
        if (fault == u"file size limit") {
            // A write beyond the limit fails as on a full disk, with a real errno.
            const auto previous = std::signal(SIGXFSZ, SIG_IGN);
            rlimit old_limit{};
            QVERIFY(getrlimit(RLIMIT_FSIZE, &old_limit) == 0);
            rlimit small = old_limit;
            // Only the last entry, with its 4 MiB unpacked, passes this limit; the automations
            // before it are a few bytes each.
            small.rlim_cur = 1024 * 1024;
            QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
            result = import_archive(request, {}, &error);
            // Restored before the checks below, which return early when they fail.
            setrlimit(RLIMIT_FSIZE, &old_limit);
            std::signal(SIGXFSZ, previous);
        } else {
            result = import_archive(request, {}, &error);
        }
        QVERIFY(!result);
        // The message has to name the entry that failed as well as the cause.
        QVERIFY2(error.contains(u"data/last.txt") && error.contains(reason), qPrintable(error));
        // The listing shows that none of the 200 new automations remains, that a.json and
        // schedules.json hold their old content, and that no stamped copies were left.
        QCOMPARE(tree(root.path()), before);
    }

    // An archive made by another program (Python's zipfile): what it holds
    // beyond a program's own export is skipped and said so.
    void foreign_archive()
    {
        QTemporaryDir dir;
        const QString archive = dir.filePath(QStringLiteral("foreign.quorvel"));
        const char *script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("workflows/Caf\u00e9.json", "{}")
    z.writestr("workflows/Unlisted.json", "{}")
    z.writestr("data/notes/today.txt", "D")
    z.writestr("data/", "")
    z.writestr("README.txt", "hello")
    z.writestr("manifest.json", '{"workflows": ["Caf\\u00e9", "Gone", "../up"], "data_included": true}')
)";
        QProcess python;
        // Needs python3 on the search path; without it the wait below fails and so does the test.
        python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script), archive});
        QVERIFY(python.waitForFinished(60'000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());

        QTemporaryDir root;
        ImportRequest request{archive, root.filePath(QStringLiteral("automations")), root.filePath(QStringLiteral("base")),
                              {}};
        QString error;
        const std::optional<ImportSummary> summary = import_archive(request, {}, &error);
        QVERIFY2(summary, qPrintable(error));
        QCOMPARE(summary->imported, QStringList{QStringLiteral("Café")});
        QCOMPARE(summary->data_written, 1);
        // Unusable names come first, in the manifest's order, then unwanted entries in the
        // archive's order. The directory entry "data/" is passed over without a message.
        QCOMPARE(summary->skipped,
                 (QStringList{"Gone: not in the archive", "../up: not a usable automation name",
                              "workflows/Unlisted.json: not listed in the manifest",
                              "README.txt: outside workflows/, models/ and data/"}));
        QCOMPARE(summary->skipped_total, 4);
        QCOMPARE(tree(root.path()), (QStringList{"automations/Café.json={}", "base/data/notes/today.txt=D"}));
    }

    // Work is bounded by files, not by names: fifty thousand names that are
    // not in the archive cost no progress report each, and the summary lists
    // a bounded number of them while counting all.
    void many_names_bounded_work()
    {
        // With "a" the list holds 50,001 distinct names, and the import is expected to succeed, so
        // ARCHIVE_MAX_NAMES must not drop below that.
        QByteArray names = "[\"a\"";
        for (int i = 0; i < 50'000; ++i)
            names += ",\"missing " + QByteArray::number(i) + '"';
        names += ']';
        QTemporaryDir archive_dir;
        const QString archive = archive_dir.filePath(QStringLiteral("in.quorvel"));
        QVERIFY(make_zip(archive, {{"workflows/a.json", "A"}, {"manifest.json", manifest(names.constData())}}));
        QTemporaryDir root;
        ImportRequest request{archive, root.filePath(QStringLiteral("automations")), root.filePath(QStringLiteral("base")),
                              {}};
        QList<int> reported;
        QString error;
        const std::optional<ImportSummary> summary =
            import_archive(request, [&](int value) { reported.append(value); }, &error);
        QVERIFY2(summary, qPrintable(error));
        // Whole figures that only rise from 0 to 100 allow at most 101 reports, however many names
        // there are.
        check_progress(reported);
        QCOMPARE(summary->imported, QStringList{QStringLiteral("a")});
        QCOMPARE(summary->skipped_total, 50'000);
        QVERIFY(summary->skipped.size() < 50'000);
        QCOMPARE(summary->skipped.first(), QStringLiteral("missing 0: not in the archive"));
    }

    // The place where an automation is replaced can be taken over (an open
    // editor's document does so); a refusal there undoes the whole import.
    // An automation is replaced only while no other writer holds its lock, so
    // a terminal run's merge and the import never overwrite each other; with
    // new automations before it, taken by the import's locks all at once, or
    // (more than it holds at once) one by one.
    void import_waits_for_a_writer_holding_the_lock_data()
    {
        // The number of new automations installed ahead of the one whose lock is held; the last
        // row must stay above the number of locks the import holds at once.
        QTest::addColumn<int>("before");
        QTest::newRow("alone") << 0;
        QTest::newRow("after a few") << 20;
        QTest::newRow("after more than are locked at once") << 300;
    }
    void import_waits_for_a_writer_holding_the_lock()
    {
        QFETCH(int, before);
        QTemporaryDir archive_dir;
        const QString archive = archive_dir.filePath(QStringLiteral("in.quorvel"));
        QList<Entry> entries;
        QByteArray names = "[";
        QStringList landed;
        for (int i = 0; i < before; ++i) {
            const QByteArray name = "new " + QByteArray::number(i);
            entries.append(Entry{QString::fromLatin1("workflows/" + name + ".json"), name});
            names += '"' + name + "\",";
            // Both places take the same text, so each file's content is its own name, for example
            // "automations/new 0.json=new 0", and a mix-up between files would show.
            landed.append(QStringLiteral("automations/%1.json=%1").arg(QString::fromLatin1(name)));
        }
        entries.append(Entry{"workflows/a.json", "new A"});
        entries.append(Entry{"manifest.json", manifest((names + "\"a\"]").constData())});
        QVERIFY(make_zip(archive, entries));
        QTemporaryDir root;
        populate(root.path(), {"automations/a.json=old A"});
        const QString target = root.filePath(QStringLiteral("automations/a.json"));
        // Taken before the import starts, so there is no moment in which the import could get the
        // lock first.
        auto writer = std::make_unique<AutomationFileLock>(target);
        QVERIFY(writer->locked());

        // Atomic because the importing thread sets it while this one polls. The result and the
        // error are plain variables and are read only after the join.
        std::atomic<bool> staged{false};
        std::optional<ImportSummary> imported;
        QString error;
        const ImportRequest request{archive, root.filePath(QStringLiteral("automations")),
                                    root.filePath(QStringLiteral("base")), {}};
        // The callback runs on the importing thread. A figure of 95 or more is taken as the sign
        // that unpacking is done, and the flag stays set from then on.
        std::thread import([&] {
            imported = import_archive(request, [&](int value) { staged = staged || value >= 95; }, &error);
        });
        // Covers the checks below, which return early when they fail. The lock is released before
        // the join, since the import may be waiting for it and the join would never end; a thread
        // that is not joined would end the program when destroyed.
        auto join = qScopeGuard([&] {
            writer.reset();
            import.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(staged.load(), 30000);
        // Everything is unpacked and durable; the rename waits for the lock.
        QFile current(target);
        QVERIFY(current.open(QIODevice::ReadOnly));
        // With the lock still held, the automation must have its old content, even though the new
        // one is already staged.
        QCOMPARE(current.readAll(), QByteArray("old A"));
        writer.reset();
        import.join();
        // The thread has been joined, and joining it a second time would throw.
        join.dismiss();
        QVERIFY2(imported, qPrintable(error));
        QCOMPARE(imported->imported.size(), before + 1);
        landed << QStringLiteral("automations/a.json.replaced-STAMP=old A") << QStringLiteral("automations/a.json=new A");
        // tree() returns a sorted list. Names such as "new 10" and "new 2" are built in numeric
        // order and have to be put into the same order.
        landed.sort();
        QCOMPARE(tree(root.path()), landed);
    }

    void automation_installer_refusal_undoes_everything()
    {
        QTemporaryDir archive_dir;
        const QString archive = archive_dir.filePath(QStringLiteral("in.quorvel"));
        QVERIFY(make_zip(archive, {{"workflows/a.json", "new A"},
                                   {"workflows/b.json", "new B"},
                                   {"data/schedules.json", "new S"},
                                   {"manifest.json", manifest(R"(["a","b"])", false, true)}}));
        QTemporaryDir root;
        const QStringList before{"automations/a.json=old A", "automations/b.json=old B", "base/data/schedules.json=old S"};
        populate(root.path(), before);
        QStringList asked;
        // The installer passes "a" on to the ordinary installation and refuses "b". So one
        // automation has really been replaced when the refusal comes, and the import has to take
        // that back.
        ImportRequest request{archive, root.filePath(QStringLiteral("automations")), root.filePath(QStringLiteral("base")),
                              [&](const AutomationInstall &install, bool *replaced, QString *error) {
                                  asked.append(install.name);
                                  if (install.name == u"b") {
                                      *error = QStringLiteral("b is being edited");
                                      return false;
                                  }
                                  return install_automation_file(install, replaced, error);
                              }};
        QString error;
        QVERIFY(!import_archive(request, {}, &error));
        // The installer's own message reaches the caller unchanged.
        QCOMPARE(error, QStringLiteral("b is being edited"));
        QCOMPARE(asked, (QStringList{"a", "b"}));
        // The old content of "a" is back under its own name and its stamped copy is gone; the data
        // file is as it was too.
        QCOMPARE(tree(root.path()), before);
    }
};

// Supplies main() with a core application and no GUI, so the tests run without a display. The
// generated moc code is included after the class because Q_OBJECT is used in a source file and the
// code needs the full class definition.
QTEST_GUILESS_MAIN(TestWorkflowArchive)
#include "tst_workflow_archive.moc"
