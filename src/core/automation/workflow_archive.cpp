#include "core/automation/workflow_archive.h"

#include "core/automation/automation_file.h"

#include "core/base/date_time_text.h"
#include "core/base/json_value.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <deque>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <zip.h>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace {

// Unix file-type bits as stored in the upper half of an entry's external attributes.
constexpr zip_uint32_t UNIX_TYPE_MASK = 0170000;
constexpr zip_uint32_t UNIX_REGULAR = 0100000;
constexpr zip_uint32_t UNIX_REGULAR_FILE_MODE = UNIX_REGULAR | 0644;

constexpr qint64 IO_CHUNK = 256 * 1024;
// Each file also weighs this much in the progress, so that many small files move the bar too.
constexpr qint64 PER_FILE_WEIGHT = 4096;
// A file name component may be this long at most, leaving room for the kept
// copy's ".replaced-YYYYmmdd_HHMMSS_NN" beside it within the usual 255 bytes.
constexpr qsizetype MAX_COMPONENT_BYTES = 255 - 28;
// At most this many skipped entries are listed by name; all are counted.
constexpr int MAX_SKIPPED_LISTED = 1000;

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

QString system_error_text(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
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

QString file_error_text(zip_file_t *file)
{
    return QString::fromUtf8(zip_error_strerror(zip_file_get_error(file)));
}

// Turns a count of work done into percentages for a callback: only when the
// figure changes and at most every ARCHIVE_PROGRESS_INTERVAL_MS, except the
// first and the last, which are always reported.
class ProgressMeter {
public:
    ProgressMeter(const ArchiveProgress &callback, qint64 total, int from, int to)
        : callback_(callback), total_(std::max<qint64>(total, 1)), from_(from), to_(to)
    {
        clock_.start();
    }
    void add(qint64 amount)
    {
        done_ = std::min(total_, done_ + amount);
        const int percent = from_ + int(double(done_) / double(total_) * double(to_ - from_));
        if (percent != last_ && clock_.elapsed() >= ARCHIVE_PROGRESS_INTERVAL_MS)
            emit_value(percent);
    }
    void emit_value(int percent)
    {
        if (!callback_ || percent == last_)
            return;
        last_ = percent;
        clock_.restart();
        callback_(percent);
    }

private:
    const ArchiveProgress &callback_;
    QElapsedTimer clock_;
    qint64 total_;
    qint64 done_ = 0;
    int from_;
    int to_;
    int last_ = -1;
};

// ---- Export ----

// Every file below root_dir, as (absolute path, entry name) pairs in traversal
// order: a directory's files first, then its subdirectories, each sorted by
// name. Symbolic links to directories are not followed.
struct PackedFile {
    QString path;
    QString entry;
    qint64 size = 0;
    QDateTime modified;
};

void walk_directory(const QString &dir_path, const QString &entry_prefix, QList<PackedFile> &files)
{
    const QFileInfoList entries =
        QDir(dir_path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                     QDir::Name);
    QFileInfoList subdirectories;
    for (const QFileInfo &entry : entries) {
        if (entry.isDir()) {
            if (!entry.isSymLink())
                subdirectories.append(entry);
        } else if (entry.isFile()) {
            files.append({entry.absoluteFilePath(), entry_prefix + entry.fileName(), entry.size(), entry.lastModified()});
        }
    }
    for (const QFileInfo &subdirectory : std::as_const(subdirectories))
        walk_directory(subdirectory.absoluteFilePath(), entry_prefix + subdirectory.fileName() + u'/', files);
}

// What the sources of one export share: the progress by bytes read, and the
// first failure in words, which libzip would otherwise give without the path.
struct ExportContext {
    ProgressMeter *meter = nullptr;
    QString failure;
};

// A file read by libzip while it writes the archive: counts the bytes it hands
// over, and names the file and the system's reason when a read fails.
struct FileSource {
    ExportContext *context = nullptr;
    PackedFile file;
    QFile handle;
    zip_error_t error;
};

zip_int64_t file_source_callback(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto *source = static_cast<FileSource *>(state);
    const auto fail = [source](int zip_code, const QString &what) -> zip_int64_t {
        if (source->context->failure.isEmpty())
            source->context->failure = what;
        zip_error_set(&source->error, zip_code, 0);
        return -1;
    };
    switch (command) {
    case ZIP_SOURCE_OPEN:
        source->handle.setFileName(source->file.path);
        if (!source->handle.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return fail(ZIP_ER_OPEN,
                        QStringLiteral("Cannot read %1: %2").arg(source->file.path, source->handle.errorString()));
        return 0;
    case ZIP_SOURCE_READ: {
        const qint64 read = source->handle.read(static_cast<char *>(data), qint64(length));
        if (read < 0)
            return fail(ZIP_ER_READ,
                        QStringLiteral("Cannot read %1: %2").arg(source->file.path, source->handle.errorString()));
        source->context->meter->add(read);
        return read;
    }
    case ZIP_SOURCE_CLOSE:
        source->handle.close();
        source->context->meter->add(PER_FILE_WEIGHT);
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *stat = static_cast<zip_stat_t *>(data);
        zip_stat_init(stat);
        if (source->file.modified.isValid()) {
            stat->mtime = time_t(source->file.modified.toSecsSinceEpoch());
            stat->valid |= ZIP_STAT_MTIME;
        }
        stat->size = zip_uint64_t(source->file.size);
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&source->error);
        delete source;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_OPEN) | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_READ)
               | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_CLOSE) | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_STAT)
               | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ERROR) | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_FREE);
    default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// True when a name holds a byte libzip will not accept in a name it is told
// is UTF-8 (the C0 control characters other than tab, CR and LF).
bool has_control_bytes(const QByteArray &name)
{
    return std::any_of(name.cbegin(), name.cend(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n';
    });
}

bool add_entry(zip_t *archive, zip_source_t *source, const QString &entry_name, QString *error)
{
    if (!source) {
        *error = QStringLiteral("Cannot add %1: %2").arg(entry_name, archive_error_text(archive));
        return false;
    }
    // The name is stored as its bytes: marked UTF-8 where libzip allows it,
    // as they are otherwise, so that every name the library has can be packed.
    const QByteArray name = entry_name.toUtf8();
    const zip_flags_t encoding = has_control_bytes(name) ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_UTF_8;
    const zip_int64_t index = zip_file_add(archive, name.constData(), source, encoding | ZIP_FL_OVERWRITE);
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

bool add_file(zip_t *archive, ExportContext &context, const PackedFile &file, QString *error)
{
    auto *state = new FileSource;
    state->context = &context;
    state->file = file;
    zip_error_init(&state->error);
    zip_error_t create_error;
    zip_error_init(&create_error);
    zip_source_t *source = zip_source_function_create(file_source_callback, state, &create_error);
    zip_error_fini(&create_error);
    if (!source) {
        zip_error_fini(&state->error);
        delete state;
    }
    return add_entry(archive, source, file.entry, error);
}

// ---- Manifest ----

// Counts the distinct items of a top-level "workflows" list without building
// the document, and stops as soon as there are too many: a small archive can
// hold a manifest naming millions of automations. A name listed again is
// imported once, so it does not count again.
struct NameCounter : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NameCounter> {
    int depth = 0;
    bool workflows_key = false; // the last key of the top-level object was "workflows"
    int list_depth = -1;        // depth of the "workflows" list being counted
    qint64 names = 0;
    std::unordered_set<std::string> seen; // the list's texts so far

    bool value()
    {
        if (list_depth >= 0 && depth == list_depth)
            ++names;
        workflows_key = false;
        return names <= ARCHIVE_MAX_NAMES;
    }
    bool Default() { return value(); }
    bool String(const char *text, rapidjson::SizeType length, bool)
    {
        if (list_depth >= 0 && depth == list_depth && !seen.emplace(text, length).second) {
            workflows_key = false;
            return true;
        }
        return value();
    }
    bool Key(const char *text, rapidjson::SizeType length, bool)
    {
        workflows_key = depth == 1 && std::string_view(text, length) == "workflows";
        return true;
    }
    bool StartObject()
    {
        const bool ok = value();
        ++depth;
        return ok;
    }
    bool EndObject(rapidjson::SizeType)
    {
        --depth;
        return true;
    }
    bool StartArray()
    {
        const bool starts_list = workflows_key;
        const bool ok = value();
        ++depth;
        if (starts_list)
            list_depth = depth;
        return ok;
    }
    bool EndArray(rapidjson::SizeType)
    {
        if (depth == list_depth)
            list_depth = -1;
        --depth;
        return true;
    }
};

// ---- Import: reading the archive ----

// An entry's name: its bytes as UTF-8 when they are valid UTF-8 (control
// characters included), else as libzip reads them (CP437 for old archives).
QString entry_name_at(zip_t *archive, zip_uint64_t index)
{
    const char *raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!raw)
        return {};
    const QByteArray bytes(raw);
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() == bytes)
        return text;
    const char *guessed = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    return guessed ? QString::fromUtf8(guessed) : text;
}

struct EntryInfo {
    zip_uint64_t index = 0;
    QString name;
    qint64 size = 0; // as declared: trusted for nothing but planning
    bool regular = true;
    bool directory = false;
};

EntryInfo entry_info(zip_t *archive, zip_uint64_t index)
{
    EntryInfo info;
    info.index = index;
    info.name = entry_name_at(archive, index);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
        info.size = qint64(std::min<zip_uint64_t>(stat.size, zip_uint64_t(std::numeric_limits<qint64>::max() / 4)));
    // A directory entry, a symbolic link or any other special file is never
    // written out: only regular files are.
    if (info.name.endsWith(u'/')) {
        info.regular = false;
        info.directory = true;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
        const zip_uint32_t type = (attributes >> 16) & UNIX_TYPE_MASK;
        if (type == 0040000)
            info.directory = true;
        if (type != 0 && type != UNIX_REGULAR)
            info.regular = false;
    }
    return info;
}

// Reads a small entry whole, trusting only the bytes that actually inflate.
std::optional<QByteArray> read_small_entry(zip_t *archive, const EntryInfo &entry, qint64 limit, QString *error)
{
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, entry.index, 0));
    if (!file) {
        *error = QStringLiteral("Cannot read %1: %2").arg(entry.name, archive_error_text(archive));
        return std::nullopt;
    }
    QByteArray data;
    data.reserve(qsizetype(std::min(entry.size, limit)));
    QByteArray buffer(IO_CHUNK, Qt::Uninitialized);
    for (;;) {
        const zip_int64_t read = zip_fread(file.get(), buffer.data(), zip_uint64_t(buffer.size()));
        if (read < 0) {
            *error = QStringLiteral("Cannot read %1: %2").arg(entry.name, file_error_text(file.get()));
            return std::nullopt;
        }
        if (read == 0)
            break;
        if (data.size() + read > limit) {
            *error = QStringLiteral("%1 is larger than %2 bytes").arg(entry.name).arg(limit);
            return std::nullopt;
        }
        data.append(buffer.constData(), qsizetype(read));
    }
    return data;
}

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
    {
        NameCounter counter;
        rapidjson::Reader reader;
        rapidjson::MemoryStream stream(text.constData(), std::size_t(text.size()));
        reader.Parse<rapidjson::kParseNanAndInfFlag | rapidjson::kParseIterativeFlag>(stream, counter);
        if (counter.names > ARCHIVE_MAX_NAMES)
            return fail(QStringLiteral("%1 lists more than %2 workflows").arg(manifest_name).arg(ARCHIVE_MAX_NAMES));
    }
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
        QSet<QString> seen;
        for (const JsonValue &name : listed->as_array()) {
            if (!name.is_string())
                return fail(QStringLiteral("%1: \"workflows\" holds a name that is not text").arg(manifest_name));
            QString text_name = name.to_string();
            if (!seen.contains(text_name)) {
                seen.insert(text_name);
                out.workflows.append(std::move(text_name));
            }
        }
    }
    out.models_included = fields.value(QStringLiteral("models_included")).to_bool();
    out.data_included = fields.value(QStringLiteral("data_included")).to_bool();
    return out;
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

QString replaced_copy_name(const QString &file_name, const QDateTime &when)
{
    return file_name + QLatin1StringView(ARCHIVE_REPLACED_SUFFIX) + file_time_stamp(when);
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

    const QDir base(request.base_dir);
    const QString models_dir = base.filePath(QStringLiteral("models"));
    const QString data_dir = base.filePath(QStringLiteral("data"));
    QList<PackedFile> files;
    const QDir workflows(request.workflows_dir);
    for (const QString &name : request.workflows) {
        const QFileInfo file(workflows.filePath(name + QStringLiteral(".json")));
        if (is_plain_workflow_name(name) && file.isFile())
            files.append({file.absoluteFilePath(), workflow_entry_name(name), file.size(), file.lastModified()});
    }
    if (request.include_models && QFileInfo(models_dir).isDir())
        walk_directory(models_dir, QStringLiteral("models/"), files);
    if (request.include_data && QFileInfo(data_dir).isDir())
        walk_directory(data_dir, QStringLiteral("data/"), files);
    qint64 total = 0;
    for (const PackedFile &file : std::as_const(files))
        total += file.size + PER_FILE_WEIGHT;

    const bool existed_before = QFileInfo::exists(request.export_path);
    int open_error = 0;
    const QByteArray path = native_path(request.export_path);
    ZipHandle archive(zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &open_error));
    if (!archive) {
        *error = QStringLiteral("Cannot create %1: %2").arg(request.export_path, open_error_text(open_error));
        return false;
    }

    ProgressMeter meter(progress, total, 0, 99);
    meter.emit_value(0);
    ExportContext context{&meter, {}};
    for (const PackedFile &file : std::as_const(files))
        if (!add_file(archive.get(), context, file, error))
            return false;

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
        *error = !context.failure.isEmpty()
                     ? context.failure
                     : QStringLiteral("Cannot write %1: %2").arg(request.export_path, archive_error_text(archive.get()));
        if (!existed_before)
            QFile::remove(request.export_path);
        return false;
    }
    archive.release();
    meter.emit_value(100);
    return true;
}

// ---- Import ----

namespace {

enum class FileKind { Automation, Model, Data };

// One file the import writes: where it comes from and where it goes.
struct PlannedFile {
    EntryInfo entry;
    FileKind kind = FileKind::Automation;
    QString name;     // the automation's name, for automations
    QString relative; // below its root: "{name}.json", "models/...", "data/..."
    int root = 0;     // 0: the library, 1: the base directory
    QByteArray staged;
};

// A staging folder inside one target root, so that its files reach the root
// by renames on the same file system; removed with everything left in it.
struct Staging {
    QString root;
    QByteArray path;
    qint64 declared = 0;
    int files = 0;
};

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString decoded(const QByteArray &path)
{
    return QFile::decodeName(path);
}

#ifdef Q_OS_UNIX
bool write_all(int fd, const char *data, qint64 length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, size_t(length));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= written;
    }
    return true;
}

bool all_zero(const char *data, qint64 length)
{
    return length > 0 && data[0] == 0 && std::memcmp(data, data + 1, size_t(length - 1)) == 0;
}

void remove_tree(const QByteArray &path)
{
    if (!path.isEmpty())
        QDir(decoded(path)).removeRecursively();
}

// Starts writing staged files out while the next entries unpack, on a thread
// of its own: the device works on one file's data while this thread inflates
// the next, and the syncs that follow mostly wait for the journal. Each file
// handed over is closed once its writing has started. First, it makes sure
// the writers' lock file of each automation in the archive exists, so that
// taking the locks later does not create a hundred files in the library on
// the way: only making the file, never locking it (lock files stay, as every
// writer leaves them).
class WriteStarter {
public:
    explicit WriteStarter(QList<QByteArray> lock_files)
        : lock_files_(std::move(lock_files)), thread_([this] { work(); })
    {
    }
    WriteStarter(const WriteStarter &) = delete;
    WriteStarter &operator=(const WriteStarter &) = delete;
    ~WriteStarter() { finish(); }

    // Takes over fd. Waits while many are queued, so that open files never
    // pile up towards the process's limit.
    void add(int fd)
    {
        {
            std::unique_lock<std::mutex> hold(lock_);
            room_.wait(hold, [this] { return queue_.size() < MAX_QUEUED; });
            queue_.push_back(fd);
        }
        wake_.notify_one();
    }

    // Returns once every file handed over has been started and closed.
    void finish()
    {
        if (!thread_.joinable())
            return;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            closing_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    void work()
    {
        for (const QByteArray &path : std::as_const(lock_files_)) {
            const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd >= 0)
                ::close(fd);
        }
        for (;;) {
            int fd = -1;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [this] { return closing_ || !queue_.empty(); });
                if (queue_.empty())
                    return;
                fd = queue_.front();
                queue_.pop_front();
            }
            room_.notify_one();
#ifdef Q_OS_LINUX
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
            ::close(fd);
        }
    }

    static constexpr size_t MAX_QUEUED = 64;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable room_;
    std::deque<int> queue_;
    bool closing_ = false;
    const QList<QByteArray> lock_files_;
    std::thread thread_;
};

// Unpacks one entry into a new file at its staged path, counting the bytes
// that actually inflate: an entry that grows past its declared size, ends
// short of it, or fails its CRC is refused. Runs of zeros become holes.
bool stage_entry(zip_t *archive, const PlannedFile &file, QByteArray &buffer, ProgressMeter &meter, int *staged_fd,
                 QString *error)
{
    std::unique_ptr<zip_file_t, ZipFileCloser> source(zip_fopen_index(archive, file.entry.index, 0));
    if (!source) {
        *error = QStringLiteral("Cannot read %1: %2").arg(file.entry.name, archive_error_text(archive));
        return false;
    }
    const int fd = ::open(file.staged.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = QStringLiteral("Cannot unpack %1: %2").arg(file.entry.name, system_error_text(errno));
        return false;
    }
    const auto close_with = [&](bool ok) {
        if (::close(fd) != 0 && ok) {
            *error = QStringLiteral("Cannot unpack %1: %2").arg(file.entry.name, system_error_text(errno));
            return false;
        }
        return ok;
    };
    qint64 total = 0;
    bool hole_at_end = false;
    for (;;) {
        const zip_int64_t read = zip_fread(source.get(), buffer.data(), zip_uint64_t(buffer.size()));
        if (read < 0) {
            *error = QStringLiteral("Cannot read %1: %2").arg(file.entry.name, file_error_text(source.get()));
            return close_with(false);
        }
        if (read == 0)
            break;
        total += read;
        if (total > file.entry.size) {
            *error = QStringLiteral("%1 unpacks to more than the %2 bytes it declares")
                         .arg(file.entry.name)
                         .arg(file.entry.size);
            return close_with(false);
        }
        hole_at_end = all_zero(buffer.constData(), read);
        const bool ok = hole_at_end ? ::lseek(fd, off_t(read), SEEK_CUR) >= 0
                                    : write_all(fd, buffer.constData(), read);
        if (!ok) {
            *error = QStringLiteral("Cannot unpack %1: %2").arg(file.entry.name, system_error_text(errno));
            return close_with(false);
        }
        meter.add(read);
    }
    if (total != file.entry.size) {
        *error = QStringLiteral("%1 ends after %2 of the %3 bytes it declares")
                     .arg(file.entry.name)
                     .arg(total)
                     .arg(file.entry.size);
        return close_with(false);
    }
    if (hole_at_end && ::ftruncate(fd, off_t(total)) != 0) {
        *error = QStringLiteral("Cannot unpack %1: %2").arg(file.entry.name, system_error_text(errno));
        return close_with(false);
    }
    meter.add(PER_FILE_WEIGHT);
    *staged_fd = fd;
    return true;
}

bool sync_path(const QByteArray &path, bool directory, QString *error)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
    if (fd < 0 || (directory ? ::fsync(fd) : ::fdatasync(fd)) != 0) {
        const int code = errno;
        if (fd >= 0)
            ::close(fd);
        *error = QStringLiteral("Cannot sync %1: %2").arg(decoded(path), system_error_text(code));
        return false;
    }
    ::close(fd);
    return true;
}

// The changes a commit made so far, undone in reverse when a later step fails.
class Journal {
public:
    // target was created where nothing was.
    void created(const QByteArray &target) { steps_.append({Step::RemoveFile, target, {}}); }
    // target was made as a directory.
    void made_directory(const QByteArray &target) { steps_.append({Step::RemoveDirectory, target, {}}); }
    // What was at target is now at saved.
    void saved(const QByteArray &target, const QByteArray &saved) { steps_.append({Step::Restore, target, saved}); }

    void undo()
    {
        for (auto step = steps_.crbegin(); step != steps_.crend(); ++step) {
            switch (step->kind) {
            case Step::RemoveFile:
                ::unlink(step->target.constData());
                break;
            case Step::RemoveDirectory:
                ::rmdir(step->target.constData());
                break;
            case Step::Restore:
                ::rename(step->saved.constData(), step->target.constData());
                break;
            }
        }
        steps_.clear();
    }

private:
    struct Step {
        enum Kind { RemoveFile, RemoveDirectory, Restore } kind;
        QByteArray target;
        QByteArray saved;
    };
    QList<Step> steps_;
};

// A free name beside target for its kept copy: "{name}.replaced-{stamp}",
// then with "_2", "_3", ... when taken.
QByteArray free_kept_name(const QByteArray &target, const QString &stamp)
{
    const QByteArray base = target + ARCHIVE_REPLACED_SUFFIX + stamp.toUtf8();
    QByteArray candidate = base;
    struct stat info;
    for (int n = 2; ::lstat(candidate.constData(), &info) == 0; ++n)
        candidate = base + '_' + QByteArray::number(n);
    return candidate;
}

// Moves whatever is at target to saved: a hard link when the file system has
// them (target never goes missing), else a rename.
bool save_existing(const QByteArray &target, const QByteArray &saved, bool is_directory, bool *linked)
{
    *linked = false;
    if (!is_directory && ::linkat(AT_FDCWD, target.constData(), AT_FDCWD, saved.constData(), 0) == 0) {
        *linked = true;
        return true;
    }
    return ::rename(target.constData(), saved.constData()) == 0;
}

// Puts staged at target. What was there is saved at saved_path first (the
// kept copy, or a backup in the staging folder); fills replaced.
bool replace_with(const QByteArray &staged, const QByteArray &target, const QByteArray &saved_path, bool *replaced,
                  QString *error)
{
    struct stat info;
    *replaced = ::lstat(target.constData(), &info) == 0;
    bool linked = false;
    if (*replaced && !save_existing(target, saved_path, S_ISDIR(info.st_mode), &linked)) {
        *error = QStringLiteral("Cannot keep %1: %2").arg(decoded(target), system_error_text(errno));
        return false;
    }
    if (::rename(staged.constData(), target.constData()) != 0) {
        const int code = errno;
        if (*replaced) {
            if (linked)
                ::unlink(saved_path.constData());
            else
                ::rename(saved_path.constData(), target.constData());
        }
        *error = QStringLiteral("Cannot write %1: %2").arg(decoded(target), system_error_text(code));
        return false;
    }
    return true;
}

#endif // Q_OS_UNIX

} // namespace

bool install_automation_file(const AutomationInstall &install, bool *replaced, QString *error)
{
#ifdef Q_OS_UNIX
    return replace_with(encoded(install.staged_path), encoded(install.target_path), encoded(install.kept_path),
                        replaced, error);
#else
    *replaced = QFileInfo::exists(install.target_path);
    if (*replaced && !QFile::rename(install.target_path, install.kept_path)) {
        *error = QStringLiteral("Cannot keep %1").arg(install.target_path);
        return false;
    }
    if (!QFile::rename(install.staged_path, install.target_path)) {
        if (*replaced)
            QFile::rename(install.kept_path, install.target_path);
        *error = QStringLiteral("Cannot write %1").arg(install.target_path);
        return false;
    }
    return true;
#endif
}

namespace {

#ifdef Q_OS_UNIX
// Takes the writers' locks of the automations an import puts in place, on a
// thread of its own while the staged files sync, so that each lock is held
// by the time its rename comes instead of being taken between renames. Every
// other writer (the editor's save, a terminal run's merge) reads, merges and
// renames under the same lock, so the import never lands between one of them
// reading the file and renaming over it. The locks are taken in the order of
// their paths, which any two imports share, so two of them never wait on
// each other; they are all held until the import is through.
class EarlyLocks {
public:
    // Up to this many automations; a larger import takes each lock around
    // its own rename, as open lock files count towards the process's limit.
    static constexpr qsizetype MAX_HELD = 256;

    explicit EarlyLocks(QStringList targets)
        : targets_(std::move(targets)), locks_(size_t(targets_.size()))
    {
        std::vector<qsizetype> order(size_t(targets_.size()));
        for (qsizetype i = 0; i < targets_.size(); ++i)
            order[size_t(i)] = i;
        std::sort(order.begin(), order.end(),
                  [this](qsizetype a, qsizetype b) { return targets_.at(a) < targets_.at(b); });
        thread_ = std::thread([this, order = std::move(order)] { work(order); });
    }
    EarlyLocks(const EarlyLocks &) = delete;
    EarlyLocks &operator=(const EarlyLocks &) = delete;
    ~EarlyLocks()
    {
        stopping_ = true;
        thread_.join();
    }

    // Waits for the lock of targets[i]; it may say why it could not be had.
    const AutomationFileLock &lock(qsizetype i)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        taken_.wait(hold, [&] { return locks_[size_t(i)] != nullptr; });
        return *locks_[size_t(i)];
    }

private:
    void work(const std::vector<qsizetype> &order)
    {
        for (const qsizetype i : order) {
            // An import that failed meanwhile no longer needs the rest.
            auto lock = stopping_ ? std::make_unique<AutomationFileLock>(QString(), 0)
                                  : std::make_unique<AutomationFileLock>(targets_.at(i));
            {
                const std::lock_guard<std::mutex> hold(mutex_);
                locks_[size_t(i)] = std::move(lock);
            }
            taken_.notify_all();
        }
    }

    const QStringList targets_;
    std::vector<std::unique_ptr<AutomationFileLock>> locks_;
    std::mutex mutex_;
    std::condition_variable taken_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Puts the staged files in place, recording each change so that a failure
// can put everything back.
class Committer {
public:
    Committer(const ImportRequest &request, const QString &stamp, ImportSummary &summary)
        : request_(request), stamp_(stamp), summary_(summary)
    {
    }

    // lock: the automation's lock, already taken; null to take it here.
    bool install(const PlannedFile &file, const Staging &staging, const AutomationFileLock *lock, QString *error)
    {
        const QByteArray root = encoded(file.root == 0 ? request_.workflows_dir : request_.base_dir);
        const QByteArray target = root + '/' + encoded(file.relative);
        if (!make_parents(root, file.relative, error))
            return false;
        touched_.insert(target.left(target.lastIndexOf('/')));
        bool replaced = false;
        if (file.kind == FileKind::Automation) {
            std::optional<AutomationFileLock> own_lock;
            if (!lock)
                lock = &own_lock.emplace(decoded(target));
            if (!lock->locked()) {
                *error = QStringLiteral("Cannot replace %1: %2").arg(file.name, lock->error());
                return false;
            }
            const QByteArray kept = free_kept_name(target, stamp_);
            const AutomationInstall install{file.name, decoded(file.staged), decoded(target), decoded(kept)};
            const bool ok = request_.install_automation ? request_.install_automation(install, &replaced, error)
                                                        : install_automation_file(install, &replaced, error);
            if (!ok)
                return false;
            record(target, kept, replaced, true);
            summary_.imported.append(file.name);
            if (replaced)
                summary_.replaced.append(file.name);
            return true;
        }
        // Models are large and come back with a download: the one replaced
        // is only held until the import is through. Data files are kept.
        const bool keep = file.kind == FileKind::Data;
        const QByteArray saved = keep ? free_kept_name(target, stamp_)
                                      : staging.path + "/backup-" + QByteArray::number(backups_++);
        if (!replace_with(file.staged, target, saved, &replaced, error))
            return false;
        record(target, saved, replaced, keep);
        int &written = file.kind == FileKind::Model ? summary_.models_written : summary_.data_written;
        int &replaced_count = file.kind == FileKind::Model ? summary_.models_replaced : summary_.data_replaced;
        ++written;
        if (replaced)
            ++replaced_count;
        return true;
    }

    // Makes the renames durable: one sync of every directory they touched.
    bool sync(QString *error)
    {
        for (const QByteArray &directory : std::as_const(touched_))
            if (!sync_path(directory, true, error))
                return false;
        return true;
    }

    void undo()
    {
        journal_.undo();
        summary_ = ImportSummary{};
    }

private:
    void record(const QByteArray &target, const QByteArray &saved, bool replaced, bool kept)
    {
        if (!replaced) {
            journal_.created(target);
            return;
        }
        journal_.saved(target, saved);
        if (kept)
            summary_.kept.append(decoded(saved));
    }

    // Makes every directory between root and the file's own; a link or a file
    // where a directory belongs is kept aside and replaced by a directory, so
    // that nothing is written through a link to outside root.
    bool make_parents(const QByteArray &root, const QString &relative, QString *error)
    {
        const QStringList parts = relative.split(u'/');
        QByteArray path = root;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            path += '/' + encoded(parts.at(i));
            if (ready_.contains(path))
                continue;
            struct stat info;
            if (::lstat(path.constData(), &info) == 0) {
                if (!S_ISDIR(info.st_mode)) {
                    const QByteArray kept = free_kept_name(path, stamp_);
                    if (::rename(path.constData(), kept.constData()) != 0) {
                        *error = QStringLiteral("Cannot keep %1: %2").arg(decoded(path), system_error_text(errno));
                        return false;
                    }
                    journal_.saved(path, kept);
                    summary_.kept.append(decoded(kept));
                    touched_.insert(path.left(path.lastIndexOf('/')));
                    if (!make_directory(path, error))
                        return false;
                }
            } else if (!make_directory(path, error)) {
                return false;
            }
            ready_.insert(path);
        }
        return true;
    }

    bool make_directory(const QByteArray &path, QString *error)
    {
        if (::mkdir(path.constData(), 0777) != 0) {
            *error = QStringLiteral("Cannot create the directory %1: %2").arg(decoded(path), system_error_text(errno));
            return false;
        }
        journal_.made_directory(path);
        touched_.insert(path.left(path.lastIndexOf('/')));
        return true;
    }

    const ImportRequest &request_;
    const QString stamp_;
    ImportSummary &summary_;
    Journal journal_;
    QSet<QByteArray> ready_;
    QSet<QByteArray> touched_;
    int backups_ = 0;
};

// Makes every staged file's data durable. The syncs run side by side on a
// few threads: one after the other, each waits for its own flush of the
// device; side by side, the waits overlap and the journal commits once for
// many files. Four threads were the fastest for a hundred small files here
// (16 and 32 were slower, as they contend for the journal). A single sync of
// the whole file system was slower still, and waits for every other
// program's unwritten data too.
bool sync_staged_files(const QList<PlannedFile> &planned, QString *error)
{
    constexpr qsizetype SYNC_THREADS = 4;
    std::atomic<qsizetype> next{0};
    std::mutex failure_lock;
    QString failure;
    const auto work = [&] {
        for (qsizetype i = next++; i < planned.size(); i = next++) {
            const QByteArray &path = planned.at(i).staged;
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            const bool ok = fd >= 0 && ::fdatasync(fd) == 0;
            const int code = errno;
            if (fd >= 0)
                ::close(fd);
            if (!ok) {
                const std::lock_guard<std::mutex> hold(failure_lock);
                if (failure.isEmpty())
                    failure = QStringLiteral("Cannot sync %1: %2").arg(decoded(path), system_error_text(code));
                next = planned.size();
            }
        }
    };
    std::vector<std::thread> threads;
    for (qsizetype t = 1; t < std::min(SYNC_THREADS, planned.size()); ++t)
        threads.emplace_back(work);
    work();
    for (std::thread &thread : threads)
        thread.join();
    if (!failure.isEmpty()) {
        *error = failure;
        return false;
    }
    return true;
}

#ifdef Q_OS_LINUX
// Kilobytes that a "Name:   123 kB" line of /proc/meminfo gives; 0 when absent.
qint64 meminfo_kilobytes(const QByteArray &text, const char *name)
{
    const qsizetype at = text.indexOf(name);
    if (at < 0)
        return 0;
    qsizetype i = at + qsizetype(std::strlen(name));
    while (i < text.size() && text.at(i) == ' ')
        ++i;
    qint64 value = 0;
    for (; i < text.size() && text.at(i) >= '0' && text.at(i) <= '9'; ++i)
        value = value * 10 + (text.at(i) - '0');
    return value;
}

// Whether one sync of each file system can stand in for a sync of every
// staged file. It is one flush of the journal and the device instead of a
// hundred, but it also writes out whatever any other program has pending
// there (a model being downloaded, say), so it is used only while little else
// waits to be written. And only from Linux 5.8, which reports a failed write
// to syncfs() rather than dropping it.
bool whole_file_system_sync_fits(qint64 staged_bytes)
{
    constexpr qint64 OTHER_PENDING_LIMIT = 32 * 1024 * 1024;
    utsname system{};
    if (::uname(&system) != 0)
        return false;
    int major = 0;
    int minor = 0;
    if (std::sscanf(system.release, "%d.%d", &major, &minor) != 2 || major < 5 || (major == 5 && minor < 8))
        return false;
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    QByteArray text(8192, Qt::Uninitialized);
    const ssize_t got = ::read(fd, text.data(), size_t(text.size()));
    ::close(fd);
    if (got <= 0)
        return false;
    text.truncate(got);
    const qint64 pending =
        (meminfo_kilobytes(text, "\nDirty:") + meminfo_kilobytes(text, "\nWriteback:")) * 1024;
    return pending <= staged_bytes + OTHER_PENDING_LIMIT;
}

// One syncfs() of the file system of each staging folder.
bool sync_file_systems(const QList<QByteArray> &folders, QString *error)
{
    for (const QByteArray &folder : folders) {
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::syncfs(fd) == 0;
        const int code = errno;
        if (fd >= 0)
            ::close(fd);
        if (!ok) {
            *error = QStringLiteral("Cannot sync %1: %2").arg(decoded(folder), system_error_text(code));
            return false;
        }
    }
    return true;
}
#endif // Q_OS_LINUX

#endif // Q_OS_UNIX

void skip(ImportSummary &summary, const QString &what, const QString &reason)
{
    ++summary.skipped_total;
    if (summary.skipped.size() < MAX_SKIPPED_LISTED)
        summary.skipped.append(QStringLiteral("%1: %2").arg(what, reason));
}

bool usable_components(const QString &relative)
{
    const QStringList parts = relative.split(u'/');
    return std::all_of(parts.cbegin(), parts.cend(),
                       [](const QString &part) { return part.toUtf8().size() <= MAX_COMPONENT_BYTES; });
}

} // namespace

std::optional<ImportSummary> import_archive(const ImportRequest &request, const ArchiveProgress &progress,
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
    QList<EntryInfo> entries;
    entries.reserve(qsizetype(std::max<zip_int64_t>(entry_count, 0)));
    QHash<QString, qsizetype> by_name;
    for (zip_int64_t i = 0; i < entry_count; ++i) {
        EntryInfo info = entry_info(archive.get(), zip_uint64_t(i));
        by_name.insert(info.name, entries.size()); // replaced below by the first
        entries.append(std::move(info));
    }
    for (qsizetype i = entries.size() - 1; i >= 0; --i)
        by_name.insert(entries.at(i).name, i);

    const QString manifest_name = QString::fromLatin1(ARCHIVE_MANIFEST_NAME);
    const auto manifest_at = by_name.constFind(manifest_name);
    if (manifest_at == by_name.cend() || !entries.at(*manifest_at).regular) {
        *error = QStringLiteral("The archive holds no %1").arg(manifest_name);
        return std::nullopt;
    }
    const std::optional<QByteArray> manifest_text =
        read_small_entry(archive.get(), entries.at(*manifest_at), ARCHIVE_MAX_MANIFEST_BYTES, error);
    if (!manifest_text)
        return std::nullopt;
    std::optional<ArchiveManifest> manifest = parse_manifest(*manifest_text, error);
    if (!manifest)
        return std::nullopt;

    // Plan every file first: nothing is written before the whole archive has
    // been looked at.
    ImportSummary summary;
    QList<PlannedFile> planned;
    QSet<qsizetype> used_entries{*manifest_at};
    for (const QString &name : std::as_const(manifest->workflows)) {
        if (!is_plain_workflow_name(name)) {
            skip(summary, name, QStringLiteral("not a usable automation name"));
            continue;
        }
        const QString file_name = name + QStringLiteral(".json");
        const auto found = by_name.constFind(workflow_entry_name(name));
        if (found == by_name.cend()) {
            skip(summary, name, QStringLiteral("not in the archive"));
            continue;
        }
        used_entries.insert(*found);
        const EntryInfo &entry = entries.at(*found);
        if (!entry.regular) {
            skip(summary, entry.name, QStringLiteral("not a regular file"));
            continue;
        }
        if (!usable_components(file_name)) {
            skip(summary, entry.name, QStringLiteral("name too long"));
            continue;
        }
        planned.append({entry, FileKind::Automation, name, file_name, 0, {}});
    }
    // Paths below the base directory already planned as files, and as directories.
    QSet<QString> planned_files;
    QSet<QString> planned_directories;
    const auto clashes = [&](const QString &relative) {
        if (planned_files.contains(relative) || planned_directories.contains(relative))
            return true;
        for (qsizetype at = relative.indexOf(u'/'); at > 0; at = relative.indexOf(u'/', at + 1))
            if (planned_files.contains(relative.left(at)))
                return true;
        return false;
    };
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (used_entries.contains(i))
            continue;
        const EntryInfo &entry = entries.at(i);
        if (entry.directory && entry.name.endsWith(u'/'))
            continue;
        if (by_name.value(entry.name) != i) {
            skip(summary, entry.name, QStringLiteral("appears twice in the archive"));
            continue;
        }
        const bool model = entry.name.startsWith(u"models/");
        const bool data = entry.name.startsWith(u"data/");
        if (entry.name.startsWith(u"workflows/")) {
            skip(summary, entry.name, QStringLiteral("not listed in the manifest"));
            continue;
        }
        if (!model && !data) {
            skip(summary, entry.name, QStringLiteral("outside workflows/, models/ and data/"));
            continue;
        }
        if ((model && !manifest->models_included) || (data && !manifest->data_included)) {
            skip(summary, entry.name,
                 model ? QStringLiteral("models are not included") : QStringLiteral("data is not included"));
            continue;
        }
        if (!entry.regular) {
            skip(summary, entry.name, QStringLiteral("not a regular file"));
            continue;
        }
        const QString relative = sanitize_entry_name(entry.name);
        const QString prefix = model ? QStringLiteral("models/") : QStringLiteral("data/");
        if (!relative.startsWith(prefix) || relative.size() == prefix.size()) {
            skip(summary, entry.name, QStringLiteral("no usable name"));
            continue;
        }
        if (!usable_components(relative)) {
            skip(summary, entry.name, QStringLiteral("name too long"));
            continue;
        }
        if (clashes(relative)) {
            skip(summary, entry.name, QStringLiteral("clashes with another entry of the archive"));
            continue;
        }
        planned_files.insert(relative);
        for (qsizetype at = relative.indexOf(u'/'); at > 0; at = relative.indexOf(u'/', at + 1))
            planned_directories.insert(relative.left(at));
        planned.append({entry, model ? FileKind::Model : FileKind::Data, {}, relative, 1, {}});
    }

#ifdef Q_OS_UNIX
    // A staging folder in each root that receives files, after a check that
    // its file system has room for what the entries declare.
    Staging stagings[2] = {{request.workflows_dir, {}, 0, 0}, {request.base_dir, {}, 0, 0}};
    qint64 total_weight = 0;
    for (const PlannedFile &file : std::as_const(planned)) {
        stagings[file.root].declared += file.entry.size;
        ++stagings[file.root].files;
        total_weight += file.entry.size + PER_FILE_WEIGHT;
    }
    const auto remove_stagings = [&stagings] {
        for (Staging &staging : stagings) {
            remove_tree(staging.path);
            staging.path.clear();
        }
    };
    const auto fail = [&](const QString &message) -> std::optional<ImportSummary> {
        remove_stagings();
        *error = message;
        return std::nullopt;
    };
    if (!QDir().mkpath(request.workflows_dir))
        return fail(QStringLiteral("Cannot create the directory %1").arg(request.workflows_dir));
    for (Staging &staging : stagings) {
        if (staging.files == 0)
            continue;
        if (!QDir().mkpath(staging.root))
            return fail(QStringLiteral("Cannot create the directory %1").arg(staging.root));
        const QByteArray root = encoded(QDir(staging.root).absolutePath());
        struct statvfs space;
        if (::statvfs(root.constData(), &space) == 0) {
            const qint64 free_bytes = qint64(space.f_bavail) * qint64(space.f_frsize);
            const qint64 needed = staging.declared + ARCHIVE_FREE_SPACE_MARGIN
                                  + staging.declared / ARCHIVE_FREE_SPACE_MARGIN_DIVISOR;
            if (needed > free_bytes)
                return fail(QStringLiteral("The archive needs %1 bytes in %2, but only %3 bytes are free there")
                                .arg(needed)
                                .arg(staging.root)
                                .arg(free_bytes));
        }
        QByteArray folder = root + "/.quorvel-import-XXXXXX";
        if (!::mkdtemp(folder.data()))
            return fail(QStringLiteral("Cannot create a staging folder in %1: %2")
                            .arg(staging.root, system_error_text(errno)));
        staging.path = folder;
    }

    // Unpack and check everything, in archive order, then make it durable.
    std::sort(planned.begin(), planned.end(),
              [](const PlannedFile &a, const PlannedFile &b) { return a.entry.index < b.entry.index; });
    ProgressMeter meter(progress, total_weight, 0, 90);
    meter.emit_value(0);
    QByteArray buffer(IO_CHUNK, Qt::Uninitialized);
    {
        QList<QByteArray> lock_files;
        for (const PlannedFile &file : std::as_const(planned))
            if (file.kind == FileKind::Automation)
                lock_files.append(encoded(AutomationFileLock::lock_file_path(
                    QDir(request.workflows_dir).filePath(file.relative))));
        WriteStarter writer(std::move(lock_files));
        for (qsizetype i = 0; i < planned.size(); ++i) {
            PlannedFile &file = planned[i];
            file.staged = stagings[file.root].path + '/' + QByteArray::number(i);
            int fd = -1;
            if (!stage_entry(archive.get(), file, buffer, meter, &fd, error)) {
                writer.finish();
                return fail(*error);
            }
            writer.add(fd);
        }
    }
    archive.reset();

    // Moved into place below: automations in manifest order first, then the
    // rest in archive order.
    QHash<QString, qsizetype> manifest_order;
    for (qsizetype i = 0; i < manifest->workflows.size(); ++i)
        manifest_order.insert(manifest->workflows.at(i), i);
    const auto commit_rank = [&](const PlannedFile &file) {
        return file.kind == FileKind::Automation ? manifest_order.value(file.name) : manifest->workflows.size();
    };
    std::stable_sort(planned.begin(), planned.end(),
                     [&](const PlannedFile &a, const PlannedFile &b) { return commit_rank(a) < commit_rank(b); });
    // The automations come first: index i of the locks is planned[i].
    QStringList lock_targets;
    for (const PlannedFile &file : std::as_const(planned))
        if (file.kind == FileKind::Automation)
            lock_targets.append(QDir(request.workflows_dir).filePath(file.relative));
    std::optional<EarlyLocks> early_locks;
    if (lock_targets.size() <= EarlyLocks::MAX_HELD)
        early_locks.emplace(std::move(lock_targets));

    bool synced = false;
#ifdef Q_OS_LINUX
    if (whole_file_system_sync_fits(stagings[0].declared + stagings[1].declared)) {
        QList<QByteArray> folders;
        for (const Staging &staging : stagings)
            if (!staging.path.isEmpty())
                folders.append(staging.path);
        if (!sync_file_systems(folders, error))
            return fail(*error);
        synced = true;
    }
#endif
    if (!synced && !sync_staged_files(planned, error))
        return fail(*error);
    meter.emit_value(95);

    Committer committer(request, file_time_stamp(QDateTime::currentDateTime()), summary);
    for (qsizetype i = 0; i < planned.size(); ++i) {
        const PlannedFile &file = planned.at(i);
        const AutomationFileLock *lock =
            file.kind == FileKind::Automation && early_locks ? &early_locks->lock(i) : nullptr;
        if (!committer.install(file, stagings[file.root], lock, error)) {
            committer.undo();
            return fail(*error);
        }
    }
    if (!committer.sync(error)) {
        committer.undo();
        return fail(*error);
    }
    remove_stagings();
    meter.emit_value(100);
    return summary;
#else
    Q_UNUSED(progress);
    *error = QStringLiteral("Importing is not supported on this system");
    return std::nullopt;
#endif
}
