#include "core/base/file_io.h"

#include "core/base/json_value.h"

#include <QFile>
#include <QSaveFile>
#include <QScopeGuard>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

bool write_file_atomic(const QString &path, const QByteArray &data, QString *error)
{
    QSaveFile file(path);
    // Unbuffered, so that a failed write (a full disk) shows here rather than in commit().
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // A short write is no error to Qt: the system's reason ("No space left on
    // device") comes only with the write after it, so the rest is written
    // until everything is or a write fails.
    qsizetype written = 0;
    while (written < data.size()) {
        const qint64 n = file.write(data.constData() + written, data.size() - written);
        if (n <= 0) {
            if (error)
                *error = file.error() == QFileDevice::NoError ? QStringLiteral("Cannot write %1").arg(path)
                                                              : file.errorString();
            file.cancelWriting();
            return false;
        }
        written += qsizetype(n);
    }
    if (!file.commit()) {
        if (error)
            *error = file.error() == QFileDevice::NoError ? QStringLiteral("The file could not be replaced: %1").arg(path)
                                                          : file.errorString();
        return false;
    }
    return true;
}

namespace {

std::optional<QByteArray> read_failure(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return std::nullopt;
}

#ifdef Q_OS_UNIX
// Opens path for reading if it is a regular file; -1 with error filled otherwise.
// O_NONBLOCK: opening a FIFO must not wait for a writer; the descriptor's
// own type is checked, so nothing can swap the file between check and read.
int open_regular_file(const QString &path, struct stat *st, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        read_failure(error, qt_error_string(errno));
        return -1;
    }
    if (::fstat(fd, st) != 0) {
        read_failure(error, qt_error_string(errno));
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        read_failure(error, QStringLiteral("Not a regular file: %1").arg(path));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads up to size bytes, fewer only at the end of the file; -1 on an error.
qsizetype read_fully(int fd, char *data, qsizetype size)
{
    qsizetype filled = 0;
    while (filled < size) {
        const ssize_t got = ::read(fd, data + filled, size_t(size - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break; // the file shrank meanwhile
        filled += got;
    }
    return filled;
}
#endif

} // namespace

std::optional<QByteArray> read_file(const QString &path, QString *error)
{
#ifdef Q_OS_UNIX
    struct stat st {};
    const int fd = open_regular_file(path, &st, error);
    if (fd < 0)
        return std::nullopt;
    const auto close_fd = qScopeGuard([fd] { ::close(fd); });
    if (st.st_size > std::numeric_limits<qsizetype>::max() / 2)
        return read_failure(error, QStringLiteral("File too large: %1").arg(path));
    QByteArray data;
    try {
        data.resize(qsizetype(st.st_size));
    } catch (const std::bad_alloc &) {
        return read_failure(error, QStringLiteral("File too large: %1").arg(path));
    }
    const qsizetype filled = read_fully(fd, data.data(), data.size());
    if (filled < 0)
        return read_failure(error, qt_error_string(errno));
    data.truncate(filled);
    return data;
#else
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return data;
#endif
}

std::optional<bool> file_holds(const QString &path, QByteArrayView expected, QString *error)
{
#ifdef Q_OS_UNIX
    struct stat st {};
    const int fd = open_regular_file(path, &st, error);
    if (fd < 0)
        return std::nullopt;
    const auto close_fd = qScopeGuard([fd] { ::close(fd); });
    if (st.st_size != expected.size())
        return false;
    // Compared piece by piece through one small buffer: a large file is not
    // held twice in memory only to learn that it did not change.
    char chunk[64 * 1024];
    qsizetype compared = 0;
    while (compared < expected.size()) {
        const qsizetype want = std::min<qsizetype>(qsizetype(sizeof chunk), expected.size() - compared);
        const qsizetype got = read_fully(fd, chunk, want);
        if (got < 0) {
            read_failure(error, qt_error_string(errno));
            return std::nullopt;
        }
        if (got != want || std::memcmp(chunk, expected.data() + compared, size_t(got)) != 0)
            return false;
        compared += got;
    }
    // The file may have grown since fstat.
    char extra = 0;
    return read_fully(fd, &extra, 1) == 0;
#else
    const std::optional<QByteArray> current = read_file(path, error);
    if (!current)
        return std::nullopt;
    return QByteArrayView(*current) == expected;
#endif
}

bool write_json_file(const QString &path, const JsonValue &value, int indent, QString *error, qsizetype size_hint)
{
    return write_file_atomic(path, json_dump(value, indent, size_hint), error);
}
