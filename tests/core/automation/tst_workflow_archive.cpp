// The ".quorvel" archive: entry names, the manifest, export and import rules,
// the safety of unpacking, and a round trip.
#include "core/base/json_value.h"
#include "core/automation/workflow_archive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <zip.h>

namespace {

// One entry of a hand-made archive; mode 0 leaves the attributes unset.
struct Entry {
    QString name;
    QByteArray data;
    quint32 unix_mode = 0;
};

constexpr quint32 SYMLINK_MODE = 0120777;

// Builds an archive entry by entry, in the given order.
bool make_zip(const QString &path, const QList<Entry> &entries)
{
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    QList<QByteArray> keep;
    for (const Entry &entry : entries) {
        keep.append(entry.data);
        zip_source_t *source = zip_source_buffer(archive, keep.last().constData(), zip_uint64_t(keep.last().size()), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
        if (entry.unix_mode)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, entry.unix_mode << 16);
    }
    return zip_close(archive) == 0;
}

struct ReadEntry {
    QString name;
    QByteArray data;
    int method = -1;
};

QList<ReadEntry> read_zip(const QString &path)
{
    QList<ReadEntry> out;
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        ReadEntry entry{QString::fromUtf8(stat.name), QByteArray(qsizetype(stat.size), '\0'), stat.comp_method};
        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        zip_fread(file, entry.data.data(), stat.size);
        zip_fclose(file);
        out.append(entry);
    }
    zip_discard(archive);
    return out;
}

void write_file(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// "relative/path=content" for every file below root, sorted.
QStringList tree(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files.append(QDir(root).relativeFilePath(path) + u'=' + QString::fromUtf8(file.readAll()));
    }
    files.sort();
    return files;
}

// Creates the files "relative/path=content" below root; a path ending in "/" makes a directory.
void populate(const QString &root, const QStringList &files)
{
    for (const QString &spec : files) {
        const qsizetype at = spec.indexOf(u'=');
        const QString relative = at < 0 ? spec : spec.left(at);
        if (relative.endsWith(u'/'))
            QDir().mkpath(root + u'/' + relative);
        else
            write_file(root + u'/' + relative, spec.mid(at + 1).toUtf8());
    }
}

QByteArray manifest(const char *workflows, bool models = false, bool data = false)
{
    return QByteArray("{\"version\":\"2.0\",\"exported_at\":\"2026-12-15T08:00:00\",\"workflows\":") + workflows
           + ",\"models_included\":" + (models ? "true" : "false") + ",\"data_included\":" + (data ? "true" : "false")
           + "}";
}

} // namespace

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
        QTest::newRow("inner parent steps") << "models/../../x/y" << "models/x/y";
        QTest::newRow("leading slash") << "/etc/x" << "etc/x";
        QTest::newRow("drive") << "C:\\Windows\\x.dll" << "Windows/x.dll";
        QTest::newRow("drive with slash") << "d:/x" << "x";
        QTest::newRow("backslashes") << "data\\sub\\..\\..\\x.txt" << "data/sub/x.txt";
        QTest::newRow("dots and empties") << "a/./b//c/." << "a/b/c";
        QTest::newRow("nothing left") << "/../." << "";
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
        for (const char *bad : {"", ".", "..", "../x", "a/b", "a\\b", "/x", "C:x"})
            QVERIFY2(!is_plain_workflow_name(QString::fromUtf8(bad)), bad);
    }

    void bounds_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("compressed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty") << qint64(0) << qint64(0) << true;
        QTest::newRow("ratio 1000") << qint64(1'000'000) << qint64(1000) << true;
        QTest::newRow("ratio beyond 1000") << qint64(1'000'001) << qint64(1000) << false;
        QTest::newRow("1 GiB") << ARCHIVE_MAX_UNPACKED_BYTES << ARCHIVE_MAX_UNPACKED_BYTES << true;
        QTest::newRow("beyond 1 GiB") << ARCHIVE_MAX_UNPACKED_BYTES + 1 << ARCHIVE_MAX_UNPACKED_BYTES << false;
    }
    void bounds()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, compressed);
        QFETCH(bool, accepted);
        QCOMPARE(check_entry_bounds(QStringLiteral("x"), size, compressed).isEmpty(), accepted);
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
        const QDateTime when(QDate(2026, 12, 15), QTime(8, 30, 5, msec));
        QCOMPARE(build_manifest(names, models, data, when), expected);
    }

    void export_cases_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("models");
        QTest::addColumn<bool>("data");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QList<int>>("progress");

        QTest::newRow("a name whose file is missing")
            << QStringList{"automations/a.json={\"a\": 1}", "automations/b.json={}", "automations/c.json=unlisted"}
            << QStringList{"a", "gone", "b"} << false << false
            << QStringList{"workflows/a.json", "workflows/b.json", "manifest.json"} << QList<int>{0, 26, 53, 100};
        QTest::newRow("models ticked without a directory")
            << QStringList{"automations/a.json=x"} << QStringList{"a"} << true << false
            << QStringList{"workflows/a.json", "manifest.json"} << QList<int>{0, 100};
        // Ten files and directories below "models": the documented figures.
        QTest::newRow("progress of three names and ten models")
            << QStringList{"automations/a.json=1", "automations/b.json=2", "automations/c.json=3",
                           "base/models/f1=m", "base/models/f2=m", "base/models/f3=m", "base/models/sub1/g1=m", "base/models/sub1/g2=m",
                           "base/models/sub1/g3=m", "base/models/sub2/h1=m", "base/models/sub2/empty/",
                           "base/data/unticked=d"}
            << QStringList{"a", "b", "c"} << true << false
            << QStringList{"workflows/a.json", "workflows/b.json", "workflows/c.json", "models/f1", "models/f2",
                           "models/f3", "models/sub1/g1", "models/sub1/g2", "models/sub1/g3", "models/sub2/h1", "manifest.json"}
            << QList<int>{0, 6, 12, 85, 100};
        QTest::newRow("data with hidden files")
            << QStringList{"automations/a.json=x", "base/data/schedules.json=[]", "base/data/x/.y=z"}
            << QStringList{"a"} << false << true
            << QStringList{"workflows/a.json", "data/schedules.json", "data/x/.y", "manifest.json"}
            << QList<int>{0, 90, 100};
    }
    void export_cases()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, names);
        QFETCH(bool, models);
        QFETCH(bool, data);
        QFETCH(QStringList, entries);
        QFETCH(QList<int>, progress);

        QTemporaryDir root;
        populate(root.path(), files);
        ExportRequest request{names, root.filePath(QStringLiteral("out.quorvel")), models, data,
                              root.filePath(QStringLiteral("automations")), root.filePath(QStringLiteral("base"))};
        QList<int> reported;
        QString error;
        QVERIFY2(export_archive(request, [&](int value) { reported.append(value); }, &error), qPrintable(error));
        QCOMPARE(reported, progress);

        const QList<ReadEntry> read = read_zip(request.export_path);
        QStringList read_names;
        for (const ReadEntry &entry : read) {
            read_names.append(entry.name);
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
        QCOMPARE(read_names, entries);

        const std::optional<JsonValue> manifest = json_parse(read.last().data);
        QVERIFY(manifest && manifest->is_object());
        const JsonObject &fields = manifest->as_object();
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

    void export_replaces_an_existing_archive()
    {
        QTemporaryDir root;
        populate(root.path(), {QStringLiteral("automations/a.json=x"), QStringLiteral("out.quorvel=not a zip")});
        ExportRequest request{{QStringLiteral("a")}, root.filePath(QStringLiteral("out.quorvel")), false, false,
                              root.filePath(QStringLiteral("automations")), root.path()};
        QString error;
        QVERIFY2(export_archive(request, {}, &error), qPrintable(error));
        QCOMPARE(read_zip(request.export_path).size(), 2);
    }

    void import_cases_data()
    {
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
        QTest::newRow("no names")
            << QByteArray() << QList<Entry>{{"manifest.json", no_names}} << QStringList{} << true << QStringList{}
            << QStringList{};
        QTest::newRow("names not in the archive")
            << QByteArray()
            << QList<Entry>{{"workflows/a.json", "A"}, {"manifest.json", manifest(R"(["gone","a","also gone"])")}}
            << QStringList{} << true << QStringList{"a"} << QStringList{"automations/a.json=A"};
        QTest::newRow("unlisted entries left alone")
            << QByteArray()
            << QList<Entry>{{"workflows/a.json", "A"},
                            {"workflows/other.json", "O"},
                            {"models/m", "M"},
                            {"evil.json", "E"},
                            {"manifest.json", manifest(R"(["a"])", false, true)}}
            << QStringList{} << true << QStringList{"a"} << QStringList{"automations/a.json=A"};
        QTest::newRow("parent steps")
            << QByteArray()
            << QList<Entry>{{"../../evil.json", "E"},
                            {"workflows/../../evil.json", "E"},
                            {"models/../../evil.json", "M"},
                            {"data/x/../../../y", "D"},
                            {"manifest.json", manifest(R"(["../../evil","../evil"])", true, true)}}
            << QStringList{} << true << QStringList{}
            << QStringList{"a/b/base/data/x/y=D", "a/b/base/models/evil.json=M"};
        QTest::newRow("leading slash and drive")
            << QByteArray()
            << QList<Entry>{{"/etc/x", "E"}, {"data//etc/x", "D"}, {"data/C:/x", "C"},
                            {"manifest.json", manifest("[]", false, true)}}
            << QStringList{} << true << QStringList{}
            << QStringList{"a/b/base/data/C:/x=C", "a/b/base/data/etc/x=D"};
        QTest::newRow("backslashes")
            << QByteArray()
            << QList<Entry>{{"data\\..\\..\\evil", "E"}, {"data/sub\\..\\..\\y", "D"},
                            {"manifest.json", manifest("[]", false, true)}}
            << QStringList{} << true << QStringList{} << QStringList{"a/b/base/data/sub/y=D"};
        QTest::newRow("symlink and directory entries")
            << QByteArray()
            << QList<Entry>{{"workflows/a.json", "/etc/passwd", SYMLINK_MODE},
                            {"data/link", "/etc/passwd", SYMLINK_MODE},
                            {"data/dir/", ""},
                            {"data/fifo", "", 0010644},
                            {"data/ok", "K", 0100644},
                            {"manifest.json", manifest(R"(["a"])", false, true)}}
            << QStringList{} << true << QStringList{} << QStringList{"a/b/base/data/ok=K"};
        QTest::newRow("oversized entry refused before any write")
            << QByteArray()
            << QList<Entry>{{"workflows/a.json", "A"},
                            {"data/bomb", QByteArray(10 * 1024 * 1024, '\0')},
                            {"manifest.json", manifest(R"(["a"])", false, true)}}
            << QStringList{"automations/keep.json=K"} << false << QStringList{}
            << QStringList{"automations/keep.json=K"};
        QTest::newRow("replaces existing files")
            << QByteArray()
            << QList<Entry>{{"workflows/a.json", "new A"},
                            {"data/schedules.json", "new S"},
                            {"models/m", "new M"},
                            {"manifest.json", manifest(R"(["a"])", true, true)}}
            << QStringList{"automations/a.json=old A", "automations/b.json=B", "a/b/base/data/schedules.json=old S",
                           "a/b/base/models/m=old M"}
            << true << QStringList{"a"}
            << QStringList{"a/b/base/data/schedules.json=new S", "a/b/base/models/m=new M",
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
                              root.filePath(QStringLiteral("a/b/base"))};
        QString error;
        const std::optional<QStringList> result = import_archive(request, {}, &error);
        QCOMPARE(result.has_value(), ok);
        if (ok)
            QCOMPARE(*result, imported);
        else
            QVERIFY(!error.isEmpty());
        QCOMPARE(tree(root.path()), after);
    }

    void round_trip_into_an_empty_library()
    {
        QTemporaryDir source;
        const QByteArray first = "{\n    \"name\": \"Caf\\u00e9 flow\",\n    \"nodes\": []\n}";
        const QByteArray second = "{\"nodes\": [{\"id\": \"x\", \"code\": \"print(1)\"}], \"connections\": []}";
        populate(source.path(), {});
        write_file(source.filePath(QStringLiteral("automations/Café flow.json")), first);
        write_file(source.filePath(QStringLiteral("automations/Second.json")), second);
        write_file(source.filePath(QStringLiteral("base/data/schedules.json")), "[{\"workflow\": \"Second\"}]");

        const QStringList names = list_workflow_files(source.filePath(QStringLiteral("automations")));
        QCOMPARE(names, (QStringList{"Café flow", "Second"}));
        QTemporaryDir archive_dir;
        ExportRequest out{names, archive_dir.filePath(QStringLiteral("both.quorvel")), false, true,
                          source.filePath(QStringLiteral("automations")), source.filePath(QStringLiteral("base"))};
        QString error;
        QVERIFY2(export_archive(out, {}, &error), qPrintable(error));

        QTemporaryDir target;
        ImportRequest in{out.export_path, target.filePath(QStringLiteral("automations")),
                         target.filePath(QStringLiteral("base"))};
        QList<int> reported;
        const std::optional<QStringList> imported =
            import_archive(in, [&](int value) { reported.append(value); }, &error);
        QVERIFY2(imported, qPrintable(error));
        QCOMPARE(*imported, names);
        QCOMPARE(reported, (QList<int>{0, 26, 95, 100}));
        QCOMPARE(tree(target.path()), tree(source.path()));
        QCOMPARE(list_workflow_files(in.workflows_dir), names);
    }
};

QTEST_GUILESS_MAIN(TestWorkflowArchive)
#include "tst_workflow_archive.moc"
