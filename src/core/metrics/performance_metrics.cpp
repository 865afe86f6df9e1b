/*
 * Turns performance readings into what is shown and saved: compact history entries, bar colours,
 * run figures read from a loosely typed record, and an indented JSON export. Record values are
 * converted by two helpers that follow Python's int() and float(), and one unreadable value
 * rejects the whole record. The functions keep no state between calls; times are passed in by the
 * caller.
 */
#include "core/metrics/performance_metrics.h"

#include "core/base/date_time_text.h"
#include "core/base/json_value.h"

#include <cmath>
#include <limits>

PerformanceHistoryEntry history_entry_from(const PerformanceMetrics &metrics)
{
    // The values are matched by position, so their order must follow the fields of
    // PerformanceHistoryEntry; swapping two usages could still compile.
    return PerformanceHistoryEntry{metrics.timestamp,          metrics.cpu_usage,   metrics.memory_usage,
                                   metrics.disk_usage,         metrics.active_nodes, metrics.error_count};
}

// Limits are exclusive and the higher one is tested first. At 85 percent a disk bar is orange and
// any other bar red; at exactly 80 a disk bar is green and the others orange.
QString usage_bar_color(UsageBar bar, double percent)
{
    const double red_above = bar == UsageBar::Disk ? 90.0 : 80.0;
    const double orange_above = bar == UsageBar::Disk ? 80.0 : 60.0;
    if (percent > red_above)
        return QStringLiteral("#ff4444");
    if (percent > orange_above)
        return QStringLiteral("#ffaa44");
    return QStringLiteral("#44ff44");
}

namespace {

// As Python's int(): whole numbers, booleans, finite reals cut toward zero,
// and text holding a whole number.
std::optional<std::int64_t> to_integer(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: {
        const qulonglong u = value.toULongLong();
        // Values above the signed 64-bit maximum are refused, as the conversion would otherwise
        // turn them negative.
        if (u > qulonglong(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return std::int64_t(u);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = std::trunc(value.toDouble());
        // The limit lies just under 2^63, about 9.223e18, so the cast below stays in range. NaN
        // and infinities fail the first test.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return std::nullopt;
        return std::int64_t(d);
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        bool ok = false;
        // Surrounding blanks are allowed, so " 42 " gives 42, but "3.5" and empty text are refused
        // although the real 3.5 would be cut to 3.
        const qlonglong n = value.toString().trimmed().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        return n;
    }
    default:
        return std::nullopt;
    }
}

// As Python's float().
std::optional<double> to_real(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        bool ok = false;
        const double d = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
        return d;
    }
    default:
        if (const auto n = to_integer(value))
            return double(*n);
        return std::nullopt;
    }
}

} // namespace

// A missing key leaves the default of RunFigures, while a key whose value cannot be read, a null
// included, discards all figures. So error_count "3" gives 3, and "three" gives no result.
std::optional<RunFigures> run_figures_from_record(const QVariantMap &record)
{
    RunFigures figures;
    // True means "carry on": the key was absent or its value was stored. False means it was
    // present but unreadable, and out is then unchanged.
    const auto integer = [&record](const char *key, std::int64_t &out) {
        const auto it = record.constFind(QLatin1StringView(key));
        if (it == record.cend())
            return true;
        const auto n = to_integer(*it);
        if (n)
            out = *n;
        return n.has_value();
    };
    if (!integer("active_nodes", figures.active_nodes) || !integer("total_nodes", figures.total_nodes)
        || !integer("workflows_running", figures.workflows_running) || !integer("error_count", figures.error_count))
        return std::nullopt;
    // Read as a real, not through the lambda above, so that fractions of the time are kept.
    const auto time = record.constFind(QStringLiteral("execution_time"));
    if (time != record.cend()) {
        const auto d = to_real(*time);
        if (!d)
            return std::nullopt;
        figures.execution_time = *d;
    }
    return figures;
}

// Members appear in the file in the order listed here, since JsonObject keeps insertion order, and
// the history rows keep the order of the vector. An empty history is written as []. The rows use
// shorter keys than current_metrics, such as cpu against cpu_usage and errors against error_count,
// so a reader of the export must treat the two separately.
QByteArray metrics_export_bytes(const PerformanceMetrics &metrics, const std::vector<PerformanceHistoryEntry> &history,
                                const QDateTime &export_time)
{
    JsonArray rows;
    rows.reserve(history.size());
    for (const PerformanceHistoryEntry &entry : history)
        rows.emplace_back(JsonObject{
            {QStringLiteral("timestamp"), format_iso_datetime(entry.timestamp)},
            {QStringLiteral("cpu"), entry.cpu},
            {QStringLiteral("memory"), entry.memory},
            {QStringLiteral("disk"), entry.disk},
            {QStringLiteral("active_nodes"), entry.active_nodes},
            {QStringLiteral("errors"), entry.errors},
        });
    const JsonObject document{
        {QStringLiteral("export_time"), format_iso_datetime(export_time)},
        {QStringLiteral("current_metrics"),
         JsonObject{
             {QStringLiteral("cpu_usage"), metrics.cpu_usage},
             {QStringLiteral("memory_usage"), metrics.memory_usage},
             {QStringLiteral("disk_usage"), metrics.disk_usage},
             {QStringLiteral("active_nodes"), metrics.active_nodes},
             {QStringLiteral("total_nodes"), metrics.total_nodes},
             {QStringLiteral("workflows_running"), metrics.workflows_running},
             {QStringLiteral("execution_time"), metrics.execution_time},
             {QStringLiteral("error_count"), metrics.error_count},
         }},
        {QStringLiteral("history"), std::move(rows)},
    };
    return json_dump(JsonValue(document), 2);
}

// The name depends only on the given time, so two exports whose stamps are equal get the same
// name.
QString metrics_export_file_name(const QDateTime &now)
{
    return QStringLiteral("quorvel_metrics_%1.json").arg(file_time_stamp(now));
}
