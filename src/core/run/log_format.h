#pragma once
// How the debug console shows, counts and exports log entries.

#include "core/base/json_value.h"
#include "core/run/run_log.h"

#include <QDateTime>
#include <QString>
#include <utility>
#include <vector>

// "[HH:MM:SS] LEVEL: message", or "[HH:MM:SS] LEVEL [node]: message" when
// the entry names a node.
QString format_log_entry(const LogEntry &entry);

// True when the level filter is "All" or equals the entry's level, and the
// node filter is "All" or equals the entry's node name (both exactly).
bool log_matches_filter(const LogEntry &entry, const QString &level_filter, const QString &node_filter);

// The console's five metric rows, in order: "Total Logs", "Errors",
// "Warnings", "Error Rate" ("33.3%", "0%" with no entries), "Last Update" (now as HH:MM:SS).
std::vector<std::pair<QString, QString>> log_metrics_rows(const std::vector<LogEntry> &entries, const QDateTime &now);

// {"timestamp", "level", "message", "node_id", "node_name"}, absent node parts as null.
JsonObject log_entry_to_json(const LogEntry &entry);

// The export file's bytes: the array of entries in the compact ASCII-only form.
QByteArray log_export_bytes(const JsonArray &entries);

// "quorvel_logs_{YYYYmmdd_HHMMSS}.json".
QString log_export_file_name(const QDateTime &now);
