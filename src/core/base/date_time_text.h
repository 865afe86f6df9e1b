#pragma once
// Date-time text as stored in files: local ISO 8601 without a zone, with six
// digits of microseconds that are left out, with their point, when zero.

#include <QDateTime>
#include <QString>

QString format_iso_datetime(const QDateTime &local);
// Reads both forms (with and without fractional seconds); invalid on bad text.
QDateTime parse_iso_datetime(const QString &text);
// A file-name stamp in the form 20261215_140501.
QString file_time_stamp(const QDateTime &local);
