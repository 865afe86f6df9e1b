#include "core/automation/automation_file.h"

#include "core/base/file_io.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

const QString JSON_SUFFIX = QStringLiteral(".json");

QString invalid_name_reason(const QString &name, AutomationNameProblem problem)
{
    return QStringLiteral("Invalid automation name '%1': %2").arg(name, automation_name_problem_text(problem));
}

// Only regular files are read: a FIFO or device named like an automation would
// block the user-interface thread forever, and a directory cannot be read at all.
bool check_regular_file(const QString &path, QString *error)
{
    if (QFileInfo(path).isFile())
        return true;
    if (error)
        *error = QStringLiteral("Not a regular file: %1").arg(path);
    return false;
}

// Reads path as a JSON document whose top level must be an object.
std::optional<JsonObject> read_json_object(const QString &path, QString *error)
{
    if (!check_regular_file(path, error))
        return std::nullopt;
    QString reason;
    const std::optional<QByteArray> bytes = read_file(path, &reason);
    if (!bytes) {
        if (error)
            *error = reason;
        return std::nullopt;
    }
    std::optional<JsonValue> value = json_parse(*bytes, &reason);
    if (!value) {
        if (error)
            *error = reason;
        return std::nullopt;
    }
    if (!value->is_object()) {
        if (error)
            *error = QStringLiteral("The top level of %1 is not a JSON object").arg(path);
        return std::nullopt;
    }
    return std::move(value->as_object());
}

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

// Both names must be usable file stems before any path is built from them.
bool check_names(std::initializer_list<const QString *> names, QString *error)
{
    for (const QString *name : names) {
        const AutomationNameProblem problem = automation_name_problem(*name);
        if (problem != AutomationNameProblem::None)
            return fail(error, invalid_name_reason(*name, problem));
    }
    return true;
}

// The file work shared by rename and duplicate: read source, set `name`, write target.
bool write_renamed_copy(const QString &source_path, const QString &target_path, const QString &new_name,
                        QString *error)
{
    std::optional<JsonObject> data = read_json_object(source_path, error);
    if (!data)
        return false;
    // Replaces the member in place when present, else appends it last.
    data->set(QStringLiteral("name"), JsonValue(new_name));
    return write_json_file(target_path, JsonValue(std::move(*data)), 4, error);
}


// The names of the files directly in directory whose names end with suffix
// (case sensitive), hidden ones too, in no particular order; symbolic links to
// files count as files unless links is false. Read from the directory's
// entries alone, without file information made for each: a library holds
// thousands. Stops early, with what it has, once *stop is true.
QStringList file_names_ending_with(const QString &directory, QLatin1StringView suffix, bool links,
                                   const std::atomic_bool *stop = nullptr)
{
    QStringList names;
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(directory);
    DIR *dir = ::opendir(native.constData());
    if (!dir)
        return names;
    const int dir_fd = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        const size_t length = std::strlen(entry->d_name);
        if (length < size_t(suffix.size())
            || std::memcmp(entry->d_name + length - size_t(suffix.size()), suffix.data(), size_t(suffix.size())) != 0)
            continue;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN || (links && entry->d_type == DT_LNK)) {
            struct stat info {};
            const int flags = links ? 0 : AT_SYMLINK_NOFOLLOW;
            regular = ::fstatat(dir_fd, entry->d_name, &info, flags) == 0 && S_ISREG(info.st_mode);
        }
        if (regular)
            names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
#else
    QDir::Filters filters = QDir::Files | QDir::Hidden;
    if (!links)
        filters |= QDir::NoSymLinks;
    const QStringList files = QDir(directory).entryList(filters, QDir::NoSort);
    for (const QString &file_name : files) {
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        if (file_name.endsWith(suffix, Qt::CaseSensitive))
            names.append(file_name);
    }
#endif
    return names;
}

} // namespace

QString automation_file_path(const QString &automation_name)
{
    if (!is_valid_automation_name(automation_name))
        return QString();
    return QDir(AUTOMATIONS_DIR()).filePath(automation_name + JSON_SUFFIX);
}

EditorLoadResult load_automation_for_editor(const QString &automation_name)
{
    EditorLoadResult result;
    const AutomationNameProblem problem = automation_name_problem(automation_name);
    if (problem != AutomationNameProblem::None) {
        result.error = invalid_name_reason(automation_name, problem);
        return result;
    }
    const QString path = automation_file_path(automation_name);

    if (!QFileInfo::exists(path)) {
        if (!QDir().mkpath(AUTOMATIONS_DIR())) {
            result.error = QStringLiteral("Cannot create directory %1").arg(AUTOMATIONS_DIR());
            return result;
        }
        const JsonObject empty{{QStringLiteral("nodes"), JsonArray{}}, {QStringLiteral("connections"), JsonArray{}}};
        if (!write_json_file(path, JsonValue(empty), 2, &result.error))
            return result;
    }

    if (!check_regular_file(path, &result.error))
        return result;
    // The editor reads a file it can also write: completing the file and every
    // later save of the canvas write it, so a file that cannot be opened for
    // writing is reported here, and left alone, like an unreadable one.
    {
        QFile probe(path);
        if (!probe.open(QIODevice::ReadWrite)) {
            result.error = probe.errorString();
            return result;
        }
    }
    std::optional<JsonObject> data = read_json_object(path, &result.error);
    if (!data)
        return result;

    bool completed = false;
    for (const QString &key : {QStringLiteral("nodes"), QStringLiteral("connections")}) {
        if (!data->contains(key)) {
            data->set(key, JsonArray{});
            completed = true;
        }
    }
    // Only a completed file is written back; one that already has both lists stays byte for byte.
    if (completed && !write_json_file(path, JsonValue(*data), 2, &result.error))
        return result;

    result.ok = true;
    result.error.clear();
    result.data = std::move(*data);
    return result;
}

AutomationNameProblem automation_name_problem(const QString &name)
{
    if (name.trimmed().isEmpty())
        return AutomationNameProblem::Empty;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return AutomationNameProblem::PathSeparator;
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return AutomationNameProblem::DotName;
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control)
            return AutomationNameProblem::ControlCharacter;
    return AutomationNameProblem::None;
}

QString automation_name_problem_text(AutomationNameProblem problem)
{
    switch (problem) {
    case AutomationNameProblem::None:
        return QString();
    case AutomationNameProblem::Empty:
        return QStringLiteral("Automation name cannot be empty.");
    case AutomationNameProblem::PathSeparator:
        return QStringLiteral("Automation name cannot contain '/' or '\\'.");
    case AutomationNameProblem::DotName:
        return QStringLiteral("Automation name cannot be '.' or '..'.");
    case AutomationNameProblem::ControlCharacter:
        return QStringLiteral("Automation name cannot contain control characters such as line breaks or tabs.");
    }
    return QString();
}

bool code_point_less(const QString &a, const QString &b)
{
    // UTF-16 order agrees with code-point order except where a surrogate meets
    // a unit of U+E000..U+FFFF; moving the surrogates above that range fixes it.
    const auto fixup = [](char16_t u) -> char16_t {
        if (u >= 0xD800 && u <= 0xDFFF)
            return char16_t(u + 0x2000);
        if (u >= 0xE000)
            return char16_t(u - 0x800);
        return u;
    };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ua = a.at(i).unicode();
        const char16_t ub = b.at(i).unicode();
        if (ua != ub)
            return fixup(ua) < fixup(ub);
    }
    return a.size() < b.size();
}

void sort_by_code_point(QStringList &names)
{
    std::stable_sort(names.begin(), names.end(), code_point_less);
}

QString propose_duplicate_name(const QString &name, const QStringList &listed)
{
    const QString base = name + QStringLiteral(" Copy");
    QString proposal = base;
    for (int counter = 2; listed.contains(proposal); ++counter)
        proposal = QStringLiteral("%1 %2").arg(base).arg(counter);
    return proposal;
}

std::optional<QString> read_listed_name(const QString &file_path)
{
    const std::optional<QByteArray> bytes = read_file(file_path);
    if (!bytes)
        return std::nullopt;
    // Checked exactly as the editor's reader reads it, limits included, so that the library
    // lists exactly the files the editor can open; without building the tree, as the listing
    // reads every file of the library at start-up.
    const std::optional<JsonTopLevelScan> scan = json_scan_top_level_text(*bytes, QLatin1StringView("name"));
    if (!scan || !scan->is_object)
        return std::nullopt;
    if (scan->text)
        return scan->text;
    const QString file_name = QFileInfo(file_path).fileName();
    return file_name.left(file_name.size() - JSON_SUFFIX.size());
}

QStringList list_automation_names(const QString &directory)
{
    const std::atomic_bool never(false);
    return list_automation_names(directory, never);
}

QStringList list_automation_names(const QString &directory, const std::atomic_bool &stop)
{
    QStringList names;
    const QDir dir(directory);
    if (!dir.exists())
        return names;
    // Hidden files too: a name may begin with a dot. Case matters: "x.JSON" is not listed.
    const QStringList files = file_names_ending_with(directory, QLatin1StringView(".json"), true, &stop);
    for (const QString &file_name : files) {
        if (stop.load(std::memory_order_relaxed))
            break;
        if (std::optional<QString> name = read_listed_name(dir.filePath(file_name)))
            names.append(std::move(*name));
    }
    sort_by_code_point(names);
    return names;
}

int remove_stale_save_temporaries(const QString &directory)
{
    // The name an atomic save gives its temporary: the target's name and six random letters or digits.
    static const QRegularExpression name(QStringLiteral("^.+\\.json\\.[A-Za-z0-9]{6}$"));
    const QDateTime settled = QDateTime::currentDateTimeUtc().addSecs(-60);
    int removed = 0;
    // Only names that can be such a temporary are looked at closer: a library of
    // thousands of automations is read as names alone (this runs beside every start).
    const QDir dir(directory);
    const QStringList files = file_names_ending_with(directory, QLatin1StringView(""), false);
    for (const QString &file_name : files) {
        // A cheap look first: ".json." and six characters at the end.
        if (file_name.size() < 13 || !QStringView(file_name).chopped(6).endsWith(QLatin1StringView(".json.")))
            continue;
        if (!name.match(file_name).hasMatch())
            continue;
        const QFileInfo entry(dir.filePath(file_name));
        if (entry.lastModified().toUTC() > settled)
            continue;
        if (QFile::remove(entry.filePath()))
            ++removed;
    }
    return removed;
}

bool same_file(const QString &path_a, const QString &path_b)
{
    std::error_code ec;
    const bool same = std::filesystem::equivalent(std::filesystem::path(path_a.toStdU16String()),
                                                  std::filesystem::path(path_b.toStdU16String()), ec);
    return !ec && same;
}

bool create_automation_file(const QString &automation_name, QString *error)
{
    if (!check_names({&automation_name}, error))
        return false;
    const QString path = automation_file_path(automation_name);
    if (QFileInfo::exists(path))
        return fail(error, QStringLiteral("Automation file already exists: %1").arg(path));
    if (!QDir().mkpath(AUTOMATIONS_DIR()))
        return fail(error, QStringLiteral("Cannot create directory %1").arg(AUTOMATIONS_DIR()));
    return write_json_file(path, JsonValue(JsonObject{}), 4, error);
}

bool rename_automation_file(const QString &old_name, const QString &new_name, QString *error)
{
    if (!check_names({&old_name, &new_name}, error))
        return false;
    const QString old_path = automation_file_path(old_name);
    const QString new_path = automation_file_path(new_name);
    if (!QFileInfo::exists(old_path))
        return fail(error, QStringLiteral("Automation file not found: %1").arg(old_path));
    // Decided before writing: an atomic write may give the new path a file of its own.
    const bool in_place = same_file(old_path, new_path);
    if (!in_place && QFileInfo::exists(new_path))
        return fail(error, QStringLiteral("Automation file already exists: %1").arg(new_path));
    if (!write_renamed_copy(old_path, new_path, new_name, error))
        return false;
    if (in_place)
        return true;
    QFile old_file(old_path);
    if (!old_file.remove())
        return fail(error, old_file.errorString());
    return true;
}

bool duplicate_automation_file(const QString &source_name, const QString &target_name, QString *error)
{
    if (!check_names({&source_name, &target_name}, error))
        return false;
    const QString source_path = automation_file_path(source_name);
    const QString target_path = automation_file_path(target_name);
    if (!QFileInfo::exists(source_path))
        return fail(error, QStringLiteral("Source automation file not found: %1").arg(source_path));
    if (QFileInfo::exists(target_path))
        return fail(error, QStringLiteral("Automation file already exists: %1").arg(target_path));
    return write_renamed_copy(source_path, target_path, target_name, error);
}

bool delete_automation_file(const QString &automation_name, QString *error)
{
    if (!check_names({&automation_name}, error))
        return false;
    const QString path = automation_file_path(automation_name);
    if (!QFileInfo::exists(path))
        return fail(error, QStringLiteral("Automation file not found: %1").arg(path));
    QFile file(path);
    if (!file.remove())
        return fail(error, file.errorString());
    return true;
}

// ---- AutomationFileLock ----

QString AutomationFileLock::lock_file_path(const QString &automation_path)
{
    const QFileInfo info(automation_path);
    return QDir(info.absolutePath()).filePath(QStringLiteral(".%1.lock").arg(info.fileName()));
}

AutomationFileLock::AutomationFileLock(const QString &automation_path, int timeout_ms)
{
#ifdef Q_OS_UNIX
    if (automation_path.isEmpty()) {
        error_ = QStringLiteral("no automation file");
        return;
    }
    const QByteArray lock_path = QFile::encodeName(lock_file_path(automation_path));
    fd_ = ::open(lock_path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        // A directory that cannot hold the lock file cannot hold the automation's
        // temporary either; the write will say why. Nothing to wait for here.
        locked_ = true;
        return;
    }
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            locked_ = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // A file system without flock() locks nothing, as before there was a lock.
            locked_ = true;
            return;
        }
        if (waited.elapsed() >= timeout_ms) {
            error_ = QStringLiteral("another program keeps %1 locked").arg(QFileInfo(automation_path).fileName());
            return;
        }
        // Holders keep the lock for milliseconds; a short nap between tries is enough.
        QThread::usleep(2000);
    }
#else
    Q_UNUSED(automation_path);
    Q_UNUSED(timeout_ms);
    locked_ = true;
#endif
}

AutomationFileLock::~AutomationFileLock()
{
#ifdef Q_OS_UNIX
    if (fd_ >= 0)
        ::close(fd_); // releases the flock with the last descriptor
#endif
}
