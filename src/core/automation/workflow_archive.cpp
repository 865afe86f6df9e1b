#include "core/automation/workflow_archive.h"

#include "core/base/date_time_text.h"
#include "core/base/json_value.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <algorithm>
#include <memory>
#include <zip.h>

namespace {

// Unix file-type bits as stored in the upper half of an entry's external attributes.
constexpr zip_uint32_t UNIX_TYPE_MASK = 0170000;
constexpr zip_uint32_t UNIX_REGULAR = 0100000;
constexpr zip_uint32_t UNIX_REGULAR_FILE_MODE = UNIX_REGULAR | 0644;

constexpr qint64 READ_CHUNK = 64 * 1024;

struct ZipCloser {
    void operator()(zip_t *archive) const
    {
        if (archive)
            zip_discard(archive);
    }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t *file) const
    {
        if (file)
            zip_fclose(file);
    }
};

QByteArray native_path(const QString &path)
{
    return QFile::encodeName(QDir::toNativeSeparators(path));
}

QString open_error_text(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

QString archive_error_text(zip_t *archive)
{
    return QString::fromUtf8(zip_strerror(archive));
}

void report(const ArchiveProgress &progress, int value)
{
    if (progress)
        progress(value);
}

// ---- Export ----

// Every file below root_dir, as (absolute path, entry name) pairs in traversal
// order: a directory's files first, then its subdirectories, each sorted by
// name. count receives the number of files and directories seen. Symbolic
// links to directories are counted but not followed.
struct PackedFile {
    QString path;
    QString entry;
};

void walk_directory(const QString &dir_path, const QString &entry_prefix, QList<PackedFile> &files, int &count)
{
    const QFileInfoList entries =
        QDir(dir_path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                     QDir::Name);
    QFileInfoList subdirectories;
    for (const QFileInfo &entry : entries) {
        ++count;
        if (entry.isDir()) {
            if (!entry.isSymLink())
                subdirectories.append(entry);
        } else if (entry.isFile()) {
            files.append({entry.absoluteFilePath(), entry_prefix + entry.fileName()});
        }
    }
    for (const QFileInfo &subdirectory : std::as_const(subdirectories))
        walk_directory(subdirectory.absoluteFilePath(), entry_prefix + subdirectory.fileName() + u'/', files,
                       count);
}

bool add_entry(zip_t *archive, zip_source_t *source, const QString &entry_name, QString *error)
{
    if (!source) {
        *error = QStringLiteral("Cannot add %1: %2").arg(entry_name, archive_error_text(archive));
        return false;
    }
    const QByteArray name = entry_name.toUtf8();
    const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        *error = QStringLiteral("Cannot add %1: %2").arg(entry_name, archive_error_text(archive));
        return false;
    }
    const auto at = zip_uint64_t(index);
    if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, ARCHIVE_COMPRESSION_LEVEL) < 0
        || zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, UNIX_REGULAR_FILE_MODE << 16) < 0) {
        *error = QStringLiteral("Cannot add %1: %2").arg(entry_name, archive_error_text(archive));
        return false;
    }
    return true;
}

bool add_file(zip_t *archive, const PackedFile &file, QString *error)
{
    // The content is read when the archive is closed; a file that cannot be
    // read is reported now, by name, rather than as a bare read error then.
    QFile probe(file.path);
    if (!probe.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read %1: %2").arg(file.path, probe.errorString());
        return false;
    }
    probe.close();
    const QByteArray path = native_path(file.path);
    return add_entry(archive, zip_source_file(archive, path.constData(), 0, 0), file.entry, error);
}

// ---- Import ----

struct EntryInfo {
    zip_uint64_t index = 0;
    qint64 size = 0;
    qint64 compressed_size = 0;
    bool regular = true;
};

EntryInfo entry_info(zip_t *archive, zip_uint64_t index, const QString &name)
{
    EntryInfo info;
    info.index = index;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) == 0) {
        if (stat.valid & ZIP_STAT_SIZE)
            info.size = qint64(std::min<zip_uint64_t>(stat.size, zip_uint64_t(ARCHIVE_MAX_UNPACKED_BYTES) * 2));
        if (stat.valid & ZIP_STAT_COMP_SIZE)
            info.compressed_size =
                qint64(std::min<zip_uint64_t>(stat.comp_size, zip_uint64_t(ARCHIVE_MAX_UNPACKED_BYTES) * 2));
    }
    // A directory entry, a symbolic link or any other special file is never
    // written out: only regular files are.
    if (name.endsWith(u'/'))
        info.regular = false;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
        const zip_uint32_t type = (attributes >> 16) & UNIX_TYPE_MASK;
        if (type != 0 && type != UNIX_REGULAR)
            info.regular = false;
    }
    return info;
}

std::optional<QByteArray> read_entry(zip_t *archive, const EntryInfo &entry, const QString &name, QString *error)
{
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, entry.index, 0));
    if (!file) {
        *error = QStringLiteral("Cannot read %1: %2").arg(name, archive_error_text(archive));
        return std::nullopt;
    }
    QByteArray data(entry.size, Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < entry.size) {
        const zip_int64_t read =
            zip_fread(file.get(), data.data() + filled, zip_uint64_t(entry.size - filled));
        if (read <= 0) {
            *error = QStringLiteral("Cannot read %1: %2")
                         .arg(name, read < 0 ? QString::fromUtf8(zip_error_strerror(zip_file_get_error(file.get())))
                                             : QStringLiteral("unexpected end of data"));
            return std::nullopt;
        }
        filled += read;
    }
    return data;
}

// Streams one entry into target, which replaces any file there only once the
// whole entry has been read and checked.
bool write_entry(zip_t *archive, const EntryInfo &entry, const QString &name, const QString &target, QString *error)
{
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        *error = QStringLiteral("Cannot create the directory of %1").arg(target);
        return false;
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> source(zip_fopen_index(archive, entry.index, 0));
    if (!source) {
        *error = QStringLiteral("Cannot read %1: %2").arg(name, archive_error_text(archive));
        return false;
    }
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("Cannot write %1: %2").arg(target, out.errorString());
        return false;
    }
    QByteArray buffer(READ_CHUNK, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const zip_int64_t read = zip_fread(source.get(), buffer.data(), zip_uint64_t(buffer.size()));
        if (read < 0) {
            *error = QStringLiteral("Cannot read %1: %2")
                         .arg(name, QString::fromUtf8(zip_error_strerror(zip_file_get_error(source.get()))));
            return false;
        }
        if (read == 0)
            break;
        total += read;
        if (total > entry.size) {
            *error = QStringLiteral("Cannot read %1: it holds more data than it declares").arg(name);
            return false;
        }
        if (out.write(buffer.constData(), read) != read) {
            *error = QStringLiteral("Cannot write %1: %2").arg(target, out.errorString());
            return false;
        }
    }
    if (total != entry.size) {
        *error = QStringLiteral("Cannot read %1: unexpected end of data").arg(name);
        return false;
    }
    if (!out.commit()) {
        *error = QStringLiteral("Cannot write %1: %2").arg(target, out.errorString());
        return false;
    }
    return true;
}

// root joined with a sanitised relative path, or empty if the result would
// somehow leave root.
QString contained_path(const QString &root, const QString &relative)
{
    const QString clean_root = QDir::cleanPath(QDir(root).absolutePath());
    const QString target = QDir::cleanPath(clean_root + u'/' + relative);
    if (relative.isEmpty() || !target.startsWith(clean_root + u'/'))
        return {};
    return target;
}

struct PlannedWrite {
    EntryInfo entry;
    QString name;
    QString target;
};

} // namespace

QString workflow_entry_name(const QString &name)
{
    return QStringLiteral("workflows/%1.json").arg(name);
}

QString sanitize_entry_name(const QString &name)
{
    QString path = name;
    path.replace(u'\\', u'/');
    // A drive prefix such as "C:" at the very start.
    if (path.size() >= 2 && path.at(1) == u':' && path.at(0).isLetter())
        path.remove(0, 2);
    QStringList kept;
    const QStringList parts = path.split(u'/');
    for (const QString &part : parts)
        if (!part.isEmpty() && part != u"." && part != u"..")
            kept.append(part);
    return kept.join(u'/');
}

bool is_plain_workflow_name(const QString &name)
{
    return !name.isEmpty() && sanitize_entry_name(name) == name && !name.contains(u'/') && !name.contains(u'\\')
           && !name.contains(QChar(0));
}

QByteArray build_manifest(const QStringList &workflows, bool models_included, bool data_included,
                          const QDateTime &exported_at)
{
    JsonArray names;
    names.reserve(std::size_t(workflows.size()));
    for (const QString &name : workflows)
        names.emplace_back(name);
    JsonObject manifest;
    manifest.set(QStringLiteral("version"), QStringLiteral("2.0"));
    manifest.set(QStringLiteral("exported_at"), format_iso_datetime(exported_at));
    manifest.set(QStringLiteral("workflows"), std::move(names));
    manifest.set(QStringLiteral("models_included"), models_included);
    manifest.set(QStringLiteral("data_included"), data_included);
    return json_dump(manifest, -1);
}

std::optional<ArchiveManifest> parse_manifest(const QByteArray &text, QString *error)
{
    const QString manifest_name = QString::fromLatin1(ARCHIVE_MANIFEST_NAME);
    const auto fail = [error](const QString &reason) -> std::optional<ArchiveManifest> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    QString parse_error;
    const std::optional<JsonValue> manifest = json_parse(text, &parse_error);
    if (!manifest)
        return fail(QStringLiteral("%1 is not valid JSON: %2").arg(manifest_name, parse_error));
    if (!manifest->is_object())
        return fail(QStringLiteral("%1 is not a JSON object").arg(manifest_name));
    const JsonObject &fields = manifest->as_object();
    ArchiveManifest out;
    if (const JsonValue *listed = fields.find(QStringLiteral("workflows")); listed && !listed->is_null()) {
        if (!listed->is_array())
            return fail(QStringLiteral("%1: \"workflows\" is not a list").arg(manifest_name));
        for (const JsonValue &name : listed->as_array()) {
            if (!name.is_string())
                return fail(QStringLiteral("%1: \"workflows\" holds a name that is not text").arg(manifest_name));
            out.workflows.append(name.to_string());
        }
    }
    out.models_included = fields.value(QStringLiteral("models_included")).to_bool();
    out.data_included = fields.value(QStringLiteral("data_included")).to_bool();
    return out;
}

int archive_step_progress(int index, int count)
{
    if (count <= 0)
        return 0;
    // Computed in floating point so that the figures match the documented
    // "index / count * 80, cut to a whole number" exactly.
    return int(double(index) / double(count) * 80.0);
}

QStringList list_workflow_files(const QString &directory)
{
    QStringList names;
    const QDir dir(directory);
    if (!dir.exists())
        return names;
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QString &file_name : files)
        if (file_name.endsWith(QLatin1StringView(".json"), Qt::CaseSensitive) && file_name.size() > 5)
            names.append(file_name.chopped(5));
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return QStringView(a).compare(QStringView(b), Qt::CaseSensitive) < 0;
    });
    return names;
}

QString check_entry_bounds(const QString &entry_name, qint64 size, qint64 compressed_size)
{
    if (size > ARCHIVE_MAX_UNPACKED_BYTES)
        return QStringLiteral("%1 would unpack to %2 bytes, more than the limit of %3 bytes")
            .arg(entry_name)
            .arg(size)
            .arg(ARCHIVE_MAX_UNPACKED_BYTES);
    if (size > ARCHIVE_MAX_RATIO * std::max<qint64>(compressed_size, 1))
        return QStringLiteral("%1 would unpack to %2 bytes from %3, beyond a ratio of %4:1")
            .arg(entry_name)
            .arg(size)
            .arg(compressed_size)
            .arg(ARCHIVE_MAX_RATIO);
    return {};
}

bool export_archive(const ExportRequest &request, const ArchiveProgress &progress, QString *error)
{
    QString scratch;
    if (!error)
        error = &scratch;
    if (!QDir().mkpath(request.workflows_dir)) {
        *error = QStringLiteral("Cannot create the directory %1").arg(request.workflows_dir);
        return false;
    }

    const bool existed_before = QFileInfo::exists(request.export_path);
    int open_error = 0;
    const QByteArray path = native_path(request.export_path);
    ZipHandle archive(zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &open_error));
    if (!archive) {
        *error = QStringLiteral("Cannot create %1: %2").arg(request.export_path, open_error_text(open_error));
        return false;
    }

    const QDir base(request.base_dir);
    const QString models_dir = base.filePath(QStringLiteral("models"));
    const QString data_dir = base.filePath(QStringLiteral("data"));
    const bool pack_models = request.include_models && QFileInfo(models_dir).isDir();
    const bool pack_data = request.include_data && QFileInfo(data_dir).isDir();
    QList<PackedFile> model_files;
    QList<PackedFile> data_files;
    int count = int(request.workflows.size());
    if (pack_models)
        walk_directory(models_dir, QStringLiteral("models/"), model_files, count);
    if (pack_data)
        walk_directory(data_dir, QStringLiteral("data/"), data_files, count);

    const QDir workflows(request.workflows_dir);
    for (int i = 0; i < request.workflows.size(); ++i) {
        const QString &name = request.workflows.at(i);
        const QString file = workflows.filePath(name + QStringLiteral(".json"));
        if (is_plain_workflow_name(name) && QFileInfo(file).isFile()
            && !add_file(archive.get(), {file, workflow_entry_name(name)}, error))
            return false;
        report(progress, archive_step_progress(i, count));
    }
    if (pack_models) {
        for (const PackedFile &file : std::as_const(model_files))
            if (!add_file(archive.get(), file, error))
                return false;
        report(progress, 85);
    }
    if (pack_data) {
        for (const PackedFile &file : std::as_const(data_files))
            if (!add_file(archive.get(), file, error))
                return false;
        report(progress, 90);
    }

    // libzip reads the buffer at close, so it must outlive zip_close.
    const QByteArray manifest =
        build_manifest(request.workflows, request.include_models, request.include_data,
                       QDateTime::currentDateTime());
    if (!add_entry(archive.get(), zip_source_buffer(archive.get(), manifest.constData(), zip_uint64_t(manifest.size()), 0),
                   QString::fromLatin1(ARCHIVE_MANIFEST_NAME), error))
        return false;
    // libzip writes into a temporary file that replaces the target only on a
    // successful close, so a failure leaves no partial archive.
    if (zip_close(archive.get()) < 0) {
        *error = QStringLiteral("Cannot write %1: %2").arg(request.export_path, archive_error_text(archive.get()));
        if (!existed_before)
            QFile::remove(request.export_path);
        return false;
    }
    archive.release();
    report(progress, 100);
    return true;
}

std::optional<QStringList> import_archive(const ImportRequest &request, const ArchiveProgress &progress,
                                          QString *error)
{
    QString scratch;
    if (!error)
        error = &scratch;
    int open_error = 0;
    const QByteArray path = native_path(request.import_path);
    ZipHandle archive(zip_open(path.constData(), ZIP_RDONLY, &open_error));
    if (!archive) {
        *error = open_error == ZIP_ER_NOZIP
                     ? QStringLiteral("%1 is not a ZIP archive").arg(request.import_path)
                     : QStringLiteral("Cannot open %1: %2").arg(request.import_path, open_error_text(open_error));
        return std::nullopt;
    }

    // Every entry by its name (the first of equal names), in archive order.
    const zip_int64_t entry_count = zip_get_num_entries(archive.get(), 0);
    QHash<QString, EntryInfo> by_name;
    QList<std::pair<QString, EntryInfo>> in_order;
    for (zip_int64_t i = 0; i < entry_count; ++i) {
        const char *raw = zip_get_name(archive.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            continue;
        const QString name = QString::fromUtf8(raw);
        const EntryInfo info = entry_info(archive.get(), zip_uint64_t(i), name);
        if (!by_name.contains(name))
            by_name.insert(name, info);
        in_order.append({name, info});
    }

    const QString manifest_name = QString::fromLatin1(ARCHIVE_MANIFEST_NAME);
    const auto manifest_entry = by_name.constFind(manifest_name);
    if (manifest_entry == by_name.cend() || !manifest_entry->regular) {
        *error = QStringLiteral("The archive holds no %1").arg(manifest_name);
        return std::nullopt;
    }
    if (QString refused = check_entry_bounds(manifest_name, manifest_entry->size, manifest_entry->compressed_size);
        !refused.isEmpty()) {
        *error = refused;
        return std::nullopt;
    }
    const std::optional<QByteArray> manifest_text = read_entry(archive.get(), *manifest_entry, manifest_name, error);
    if (!manifest_text)
        return std::nullopt;
    std::optional<ArchiveManifest> manifest = parse_manifest(*manifest_text, error);
    if (!manifest)
        return std::nullopt;
    const QStringList names = std::move(manifest->workflows);
    const bool models_included = manifest->models_included;
    const bool data_included = manifest->data_included;

    // Plan every write first, so that bounds are checked before anything is written.
    QList<std::optional<PlannedWrite>> workflow_writes;
    QList<PlannedWrite> tree_writes[2];
    qint64 total = 0;
    QString refused;
    const auto plan = [&](const QString &entry_name, const EntryInfo &info, const QString &target) {
        total += info.size;
        if (refused.isEmpty())
            refused = check_entry_bounds(entry_name, info.size, info.compressed_size);
        return PlannedWrite{info, entry_name, target};
    };
    for (const QString &name : std::as_const(names)) {
        const QString entry_name = workflow_entry_name(name);
        const auto found = by_name.constFind(entry_name);
        if (found == by_name.cend() || !found->regular || !is_plain_workflow_name(name)) {
            workflow_writes.append(std::nullopt);
            continue;
        }
        const QString target = contained_path(request.workflows_dir, name + QStringLiteral(".json"));
        workflow_writes.append(target.isEmpty() ? std::nullopt : std::optional(plan(entry_name, *found, target)));
    }
    const QString tree_prefixes[2] = {QStringLiteral("models/"), QStringLiteral("data/")};
    const bool tree_flags[2] = {models_included, data_included};
    for (int tree = 0; tree < 2; ++tree) {
        if (!tree_flags[tree])
            continue;
        for (const auto &[entry_name, info] : std::as_const(in_order)) {
            if (!entry_name.startsWith(tree_prefixes[tree]) || !info.regular)
                continue;
            const QString relative = sanitize_entry_name(entry_name);
            if (!relative.startsWith(tree_prefixes[tree]))
                continue;
            const QString target = contained_path(request.base_dir, relative);
            if (!target.isEmpty())
                tree_writes[tree].append(plan(entry_name, info, target));
        }
    }
    if (refused.isEmpty() && total > ARCHIVE_MAX_UNPACKED_BYTES)
        refused = QStringLiteral("The archive would unpack to %1 bytes, more than the limit of %2 bytes")
                      .arg(total)
                      .arg(ARCHIVE_MAX_UNPACKED_BYTES);
    if (!refused.isEmpty()) {
        *error = refused;
        return std::nullopt;
    }

    if (!QDir().mkpath(request.workflows_dir)) {
        *error = QStringLiteral("Cannot create the directory %1").arg(request.workflows_dir);
        return std::nullopt;
    }
    const int count = int(names.size()) + (models_included ? 1 : 0) + (data_included ? 1 : 0);
    QStringList imported;
    for (int i = 0; i < names.size(); ++i) {
        if (const std::optional<PlannedWrite> &write = workflow_writes.at(i)) {
            if (!write_entry(archive.get(), write->entry, write->name, write->target, error))
                return std::nullopt;
            imported.append(names.at(i));
        }
        report(progress, archive_step_progress(i, count));
    }
    const int tree_progress[2] = {90, 95};
    for (int tree = 0; tree < 2; ++tree) {
        if (!tree_flags[tree])
            continue;
        for (const PlannedWrite &write : std::as_const(tree_writes[tree]))
            if (!write_entry(archive.get(), write.entry, write.name, write.target, error))
                return std::nullopt;
        report(progress, tree_progress[tree]);
    }
    report(progress, 100);
    return imported;
}
