#pragma once
// Whole-file reads and writes; a write either replaces the file completely or
// leaves the old one untouched, never a truncated file.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

class JsonValue;

// Writes data to path through a temporary file that replaces the target only
// once it is complete. On failure returns false and fills error.
bool write_file_atomic(const QString &path, const QByteArray &data, QString *error = nullptr);

// Reads a whole regular file; nothing when it cannot be opened or read, or is
// no regular file ("Not a regular file: {path}"). A FIFO, device or socket is
// refused without blocking (a FIFO without a writer would block open() for
// ever, a device such as /dev/zero never ends), and a regular file is read only
// as far as it reached when it was opened, so the read is bounded even while
// another program keeps writing to it.
std::optional<QByteArray> read_file(const QString &path, QString *error = nullptr);

// Whether the regular file at path holds exactly expected, read as read_file
// reads; nothing (and error filled) when it cannot be read.
std::optional<bool> file_holds(const QString &path, QByteArrayView expected, QString *error = nullptr);

// Serialises value (json_dump with indent and size_hint) and writes it whole.
bool write_json_file(const QString &path, const JsonValue &value, int indent, QString *error = nullptr,
                     qsizetype size_hint = 0);
