#pragma once
// Whole-file reads and writes; a write either replaces the file completely or
// leaves the old one untouched, never a truncated file.

#include <QByteArray>
#include <QString>
#include <optional>

class JsonValue;

// Writes data to path through a temporary file that replaces the target only
// once it is complete. On failure returns false and fills error.
bool write_file_atomic(const QString &path, const QByteArray &data, QString *error = nullptr);

// Reads a whole file; nothing when it cannot be opened or read.
std::optional<QByteArray> read_file(const QString &path, QString *error = nullptr);

// Serialises value (json_dump with indent) and writes it whole.
bool write_json_file(const QString &path, const JsonValue &value, int indent, QString *error = nullptr);
