/*
 * Copies a file's bytes to a free, time-stamped name beside it and leaves the original in place;
 * the first step that fails ends the work, its reason going to error when the caller passed one.
 */
#include "core/base/unreadable_file.h"

#include "core/base/date_time_text.h"
#include "core/base/file_io.h"

#include <QFileInfo>

QString unreadable_keep_path(const QString &file_path, const QDateTime &when)
{
    return file_path + QStringLiteral(".unreadable-") + file_time_stamp(when);
}

std::optional<QString> keep_unreadable_file(const QString &file_path, QString *error, const QDateTime &when)
{
    // Only a regular file is read: opening a pipe or a device could block or never end.
    if (!QFileInfo(file_path).isFile()) {
        if (error)
            *error = QStringLiteral("Not a regular file: %1").arg(file_path);
        return std::nullopt;
    }
    QString reason;
    const std::optional<QByteArray> bytes = read_file(file_path, &reason);
    if (!bytes) {
        if (error)
            *error = reason;
        return std::nullopt;
    }
    const QString base = unreadable_keep_path(file_path, when);
    QString target = base;
    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well.
    // With the base name and "-2" both taken, the copy goes to "-3".
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    if (!write_file_atomic(target, *bytes, &reason)) {
        if (error)
            *error = reason;
        return std::nullopt;
    }
    return target;
}
