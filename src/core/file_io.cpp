#include "core/file_io.h"

#include "core/json_value.h"

#include <QFile>
#include <QSaveFile>
#include <QScopeGuard>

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

} // namespace

std::optional<QByteArray> read_file(const QString &path, QString *error)
{
#ifdef Q_OS_UNIX
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the descriptor's
    // own type is checked, so nothing can swap the file between check and read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return read_failure(error, qt_error_string(errno));
    const auto close_fd = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return read_failure(error, qt_error_string(errno));
    if (!S_ISREG(st.st_mode))
        return read_failure(error, QStringLiteral("Not a regular file: %1").arg(path));
    if (st.st_size > std::numeric_limits<qsizetype>::max() / 2)
        return read_failure(error, QStringLiteral("File too large: %1").arg(path));
    QByteArray data;
    try {
        data.resize(qsizetype(st.st_size));
    } catch (const std::bad_alloc &) {
        return read_failure(error, QStringLiteral("File too large: %1").arg(path));
    }
    qsizetype filled = 0;
    while (filled < data.size()) {
        const ssize_t got = ::read(fd, data.data() + filled, size_t(data.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return read_failure(error, qt_error_string(errno));
        }
        if (got == 0)
            break; // the file shrank meanwhile
        filled += got;
    }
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

bool write_json_file(const QString &path, const JsonValue &value, int indent, QString *error)
{
    return write_file_atomic(path, json_dump(value, indent), error);
}
