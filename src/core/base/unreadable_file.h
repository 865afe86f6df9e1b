#pragma once
// Keeping the bytes of a file that cannot be used beside it, so that a later
// save under its name never loses them.

#include <QDateTime>
#include <QString>
#include <optional>

// "{file_path}.unreadable-{YYYYmmdd_HHMMSS}" for the local time `when`.
QString unreadable_keep_path(const QString &file_path, const QDateTime &when);

// Copies the file's bytes, unchanged, to its keeping path for `when` (with
// "-2", "-3", ... appended when that name is taken, so no file is replaced).
// Returns the path written; nothing, with the reason in error, when the file
// cannot be read or the copy cannot be written.
std::optional<QString> keep_unreadable_file(const QString &file_path, QString *error = nullptr,
                                            const QDateTime &when = QDateTime::currentDateTime());
