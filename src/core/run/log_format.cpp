/*
 * Turns log entries into display lines, filter decisions, summary rows and JSON for export. The
 * functions keep no state, and those that need the current time receive it from the caller.
 */
#include "core/run/log_format.h"

#include "core/base/date_time_text.h"

QString format_log_entry(const LogEntry &entry)
{
    const QString time = entry.timestamp.toString(QStringLiteral("HH:mm:ss"));
    // An empty node name is treated like a missing one. Passing all values to a single arg() call
    // matters: a "%1" inside a message or name is not replaced again, as it would be in a chain of
    // calls.
    if (entry.node_name && !entry.node_name->isEmpty())
        return QStringLiteral("[%1] %2 [%3]: %4").arg(time, entry.level, *entry.node_name, entry.message);
    return QStringLiteral("[%1] %2: %3").arg(time, entry.level, entry.message);
}

bool log_matches_filter(const LogEntry &entry, const QString &level_filter, const QString &node_filter)
{
    const QString all = QStringLiteral("All");
    const bool level_ok = level_filter == all || level_filter == entry.level;
    // An entry without a node name passes only when the node filter is "All".
    const bool node_ok = node_filter == all || (entry.node_name && node_filter == *entry.node_name);
    return level_ok && node_ok;
}

std::vector<std::pair<QString, QString>> log_metrics_rows(const std::vector<LogEntry> &entries, const QDateTime &now)
{
    qsizetype errors = 0;
    qsizetype warnings = 0;
    for (const LogEntry &entry : entries) {
        // The match is exact, so other levels and spellings count only towards the total.
        if (entry.level == u"ERROR")
            ++errors;
        else if (entry.level == u"WARNING")
            ++warnings;
    }
    const auto total = qsizetype(entries.size());
    // The check for zero avoids dividing 0 by 0; 1 error in 8 entries gives "12.5%".
    const QString rate = total == 0 ? QStringLiteral("0%")
                                    : QString::number(double(errors) / double(total) * 100.0, 'f', 1) + u'%';
    return {
        {QStringLiteral("Total Logs"), QString::number(total)},
        {QStringLiteral("Errors"), QString::number(errors)},
        {QStringLiteral("Warnings"), QString::number(warnings)},
        {QStringLiteral("Error Rate"), rate},
        {QStringLiteral("Last Update"), now.toString(QStringLiteral("HH:mm:ss"))},
    };
}

JsonObject log_entry_to_json(const LogEntry &entry)
{
    return JsonObject{
        {QStringLiteral("timestamp"), format_iso_datetime(entry.timestamp)},
        {QStringLiteral("level"), entry.level},
        {QStringLiteral("message"), entry.message},
        {QStringLiteral("node_id"), entry.node_id ? JsonValue(*entry.node_id) : JsonValue()},
        {QStringLiteral("node_name"), entry.node_name ? JsonValue(*entry.node_name) : JsonValue()},
    };
}

QByteArray log_export_bytes(const JsonArray &entries) { return json_dump(JsonValue(entries)); }

// The name depends on the given time alone, so equal times give equal names.
QString log_export_file_name(const QDateTime &now)
{
    return QStringLiteral("quorvel_logs_%1.json").arg(file_time_stamp(now));
}
