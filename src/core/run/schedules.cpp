/*
 * Keeps timed automations: turns schedule records into JSON and back, decides which are due, and
 * guards the file they live in. Times are wall-clock values labelled UTC, so their arithmetic
 * meets no daylight-saving jump; callers must pass now in that same form, as system_schedule_clock
 * gives it. Due checks change only the items in memory, and saving is a separate step.
 * SchedulesFile remembers what it last read or wrote, and refuses to save over a file that has
 * changed since or whose content it could neither read nor copy aside.
 */
#include "core/run/schedules.h"

#include "core/base/date_time_text.h"
#include "core/base/file_io.h"
#include "core/base/json_value.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace {

const QString KEY_NAME = QStringLiteral("name");
const QString KEY_AUTOMATION = QStringLiteral("automation_name");
const QString KEY_TYPE = QStringLiteral("schedule_type");
const QString KEY_VALUE = QStringLiteral("schedule_value");
const QString KEY_ENABLED = QStringLiteral("enabled");
const QString KEY_LAST_RUN = QStringLiteral("last_run");
const QString KEY_NEXT_RUN = QStringLiteral("next_run");
const QString KEY_RUN_COUNT = QStringLiteral("run_count");

// Python's datetime range; a time outside it cannot be written to the file.
bool within_file_range(const QDateTime &t)
{
    return t.isValid() && t.date().year() >= 1 && t.date().year() <= 9999;
}

// The file's form, with all six fractional digits: those QDateTime keeps
// (milliseconds) and the extra microseconds kept beside it.
JsonValue time_value(const QDateTime &t, int extra_us)
{
    if (!t.isValid())
        return JsonValue();
    QString text = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // QDateTime stops at milliseconds, so the rest is added here: 123 ms with 456 extra gives
    // ".123456", and 5 ms alone gives ".005000". A whole second gets no fraction at all.
    const int micro = t.time().msec() * 1000 + std::clamp(extra_us, 0, 999);
    if (micro != 0)
        text += QStringLiteral(".%1").arg(micro, 6, 10, QLatin1Char('0'));
    return JsonValue(text);
}

// The microseconds beyond the milliseconds of the file's date-time text.
int extra_microseconds(const QString &text)
{
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return 0;
    // Padding on the right makes the digits count as microseconds: ".5" becomes 500000 and leaves
    // 0, ".123456" leaves 456.
    return text.mid(dot + 1).leftJustified(6, QLatin1Char('0')).toInt() % 1000;
}

// Both forms of the file's date-time text, read as a naive wall-clock value.
// A zone, a blank or any other form is refused.
std::optional<QDateTime> parse_file_time(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,6}))?$)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int ms = 0;
    if (m.hasCaptured(7))
        ms = m.captured(7).leftJustified(6, QLatin1Char('0')).toInt() / 1000;
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

} // namespace

// Stops at the first problem found, with the presence of all required keys checked before any
// type. An unknown schedule_type, or an interval that is no whole number, is accepted as it
// stands; a whole number out of range is refused. run_count may be absent, and the item then keeps
// its initial count.
std::optional<ScheduleItem> create_schedule_from_data(const JsonValue &value, QString *problem_out)
{
    QString unused;
    QString *problem = problem_out ? problem_out : &unused;
    if (!value.is_object()) {
        *problem = QStringLiteral("not an object");
        return std::nullopt;
    }
    const JsonObject &data = value.as_object();
    for (const QString &key : {KEY_NAME, KEY_AUTOMATION, KEY_TYPE, KEY_VALUE, KEY_ENABLED, KEY_LAST_RUN, KEY_NEXT_RUN}) {
        if (!data.contains(key)) {
            *problem = QStringLiteral("no \"%1\"").arg(key);
            return std::nullopt;
        }
    }
    for (const QString &key : {KEY_NAME, KEY_AUTOMATION, KEY_TYPE, KEY_VALUE}) {
        if (!data.value(key).is_string()) {
            *problem = QStringLiteral("\"%1\" is not a text").arg(key);
            return std::nullopt;
        }
    }
    if (!data.value(KEY_ENABLED).is_bool()) {
        *problem = QStringLiteral("\"enabled\" is not true or false");
        return std::nullopt;
    }
    ScheduleItem item(data.value(KEY_NAME).to_string(), data.value(KEY_AUTOMATION).to_string(),
                      data.value(KEY_TYPE).to_string(), data.value(KEY_VALUE).to_string(),
                      data.value(KEY_ENABLED).to_bool());
    for (const QString &key : {KEY_LAST_RUN, KEY_NEXT_RUN}) {
        const JsonValue &v = data.value(key);
        QDateTime t;
        if (v.is_string() && !v.to_string().isEmpty()) {
            const std::optional<QDateTime> parsed = parse_file_time(v.to_string());
            if (!parsed) {
                *problem = QStringLiteral("\"%1\" is not a date-time: %2").arg(key, v.to_string());
                return std::nullopt;
            }
            t = *parsed;
        } else if (!v.is_string() && !v.is_null()) {
            *problem = QStringLiteral("\"%1\" is neither a date-time nor null").arg(key);
            return std::nullopt;
        }
        (key == KEY_LAST_RUN ? item.last_run : item.next_run) = t;
        (key == KEY_LAST_RUN ? item.last_run_extra_us : item.next_run_extra_us) =
            t.isValid() ? extra_microseconds(v.to_string()) : 0;
    }
    if (item.schedule_type == QLatin1String("interval") && interval_out_of_range(item.schedule_value)) {
        *problem = QStringLiteral("the interval of %1 minutes is longer than 100 years").arg(item.schedule_value.trimmed());
        return std::nullopt;
    }
    if (const JsonValue *count = data.find(KEY_RUN_COUNT)) {
        if (!count->is_int()) {
            *problem = QStringLiteral("\"run_count\" is not a whole number");
            return std::nullopt;
        }
        item.run_count = count->to_int();
    }
    return item;
}

QString schedules_file_path()
{
    return QStringLiteral("data/schedules.json");
}

ScheduleItem::ScheduleItem(const QString &name_, const QString &automation_name_, const QString &schedule_type_,
                           const QString &schedule_value_, bool enabled_)
    : name(name_),
      automation_name(automation_name_),
      schedule_type(schedule_type_),
      schedule_value(schedule_value_),
      enabled(enabled_)
{
}

// Keeps the clock's reading and changes only its label: 10:00 UTC on a machine two hours ahead is
// 12:00 local, and comes back as 12:00 labelled UTC.
QDateTime naive_local_time(const QDateTime &local)
{
    const QDateTime l = local.toLocalTime();
    return QDateTime(l.date(), l.time(), Qt::UTC);
}

QDateTime system_schedule_clock()
{
    return naive_local_time(QDateTime::currentDateTime());
}

// Gives nothing in two cases: text that is no whole number, like "1.5", and a number too large for
// 64 bits. interval_out_of_range tells them apart by testing the pattern again. " 15 " gives 15.
std::optional<std::int64_t> interval_minutes(const QString &schedule_value)
{
    static const QRegularExpression whole(QStringLiteral(R"(^\s*[+-]?\d+\s*$)"));
    if (!whole.match(schedule_value).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong minutes = schedule_value.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return std::int64_t(minutes);
}

bool interval_out_of_range(const QString &schedule_value)
{
    static const QRegularExpression whole(QStringLiteral(R"(^\s*[+-]?\d+\s*$)"));
    if (!whole.match(schedule_value).hasMatch())
        return false; // not a whole number at all: not a question of range
    const std::optional<std::int64_t> minutes = interval_minutes(schedule_value);
    return !minutes || *minutes > MAX_INTERVAL_MINUTES || *minutes < -MAX_INTERVAL_MINUTES;
}

namespace {
// The count stays at the largest 64-bit value, since signed overflow is undefined. The extra
// microseconds are cleared because they belonged to the replaced time; left behind, they would be
// written to the file as part of the new one.
void count_run(ScheduleItem &schedule, const QDateTime &now)
{
    schedule.last_run = now;
    schedule.last_run_extra_us = 0;
    if (schedule.run_count < std::numeric_limits<std::int64_t>::max())
        schedule.run_count += 1;
}
} // namespace

// Reckons from now, not from the old next_run, so a late check leaves no backlog: a 15-minute
// schedule due at 10:00 and checked at 10:50 is next due at 11:05. A once schedule is used up and
// switched off. An invalid next_run means not due, whatever enabled says, and an unknown type
// changes nothing.
void update_next_run(ScheduleItem &schedule, const QDateTime &now)
{
    if (schedule.schedule_type == QLatin1String("once")) {
        schedule.enabled = false;
        schedule.next_run = QDateTime();
        schedule.next_run_extra_us = 0;
    } else if (schedule.schedule_type == QLatin1String("interval")) {
        const std::optional<std::int64_t> minutes = interval_minutes(schedule.schedule_value);
        if (!minutes && interval_out_of_range(schedule.schedule_value)) {
            // Too long to count: never due again, rather than due at every check.
            schedule.next_run = QDateTime();
            schedule.next_run_extra_us = 0;
            return;
        }
        if (!minutes)
            return;
        schedule.next_run_extra_us = 0;
        // Beyond the years a date-time can be written in, the schedule is never due.
        constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 60;
        // The limit keeps minutes times 60 within 64 bits. A result outside the years 1 to 9999
        // could not be written to the file, so it becomes invalid as well.
        const QDateTime next = (*minutes > limit || *minutes < -limit) ? QDateTime() : now.addSecs(*minutes * 60);
        schedule.next_run = within_file_range(next) ? next : QDateTime();
    } else if (schedule.schedule_type == QLatin1String("daily")) {
        schedule.next_run_extra_us = 0;
        const QDateTime next = now.addDays(1);
        schedule.next_run = within_file_range(next) ? next : QDateTime();
    }
}

// An item is due when it is enabled and its next_run is now or earlier. fire comes first, then
// started is asked whether that automation really started; without started, each fired item counts
// as started. Either way last_run is set and update_next_run is called, so a run that did not
// start differs only in run_count. The return value counts fired items, started or not.
int check_due_schedules(std::vector<ScheduleItem> &schedules, const QDateTime &now,
                        const std::function<void(const QString &)> &fire,
                        const std::function<bool(const QString &)> &started)
{
    int fired = 0;
    // By index: the handler of fire runs before the next schedule is looked at.
    for (std::size_t i = 0; i < schedules.size(); ++i) {
        if (!schedules[i].enabled || !schedules[i].next_run.isValid() || now < schedules[i].next_run)
            continue;
        // The name is copied, and no reference to the item is held across the calls: a handler
        // that adds or removes schedules may move the vector's storage.
        const QString automation = schedules[i].automation_name;
        if (fire)
            fire(automation);
        const bool counted = !started || started(automation);
        if (i >= schedules.size())
            break;
        ScheduleItem &schedule = schedules[i];
        if (counted)
            count_run(schedule, now);
        else
            schedule.last_run = now, schedule.last_run_extra_us = 0;
        update_next_run(schedule, now);
        ++fired;
    }
    return fired;
}

// Switching on counts interval and daily schedules afresh from now, so a next_run that passed
// while the schedule was off does not fire at once. Switching off leaves next_run as it was.
void toggle_schedule(ScheduleItem &schedule, const QDateTime &now)
{
    schedule.enabled = !schedule.enabled;
    if (schedule.enabled)
        update_next_run(schedule, now);
}

// next_run and enabled stay untouched, so running by hand does not shift the timetable. An attempt
// that did not start still leaves its time in last_run.
void count_manual_run(ScheduleItem &schedule, const QDateTime &now, bool started)
{
    if (started) {
        count_run(schedule, now);
    } else {
        schedule.last_run = now;
        schedule.last_run_extra_us = 0;
    }
}

QByteArray schedules_to_json(const std::vector<ScheduleItem> &schedules)
{
    JsonArray records;
    records.reserve(schedules.size());
    for (const ScheduleItem &s : schedules) {
        records.push_back(JsonObject{
            {KEY_NAME, s.name},
            {KEY_AUTOMATION, s.automation_name},
            {KEY_TYPE, s.schedule_type},
            {KEY_VALUE, s.schedule_value},
            {KEY_ENABLED, s.enabled},
            {KEY_LAST_RUN, time_value(s.last_run, s.last_run_extra_us)},
            {KEY_NEXT_RUN, time_value(s.next_run, s.next_run_extra_us)},
            {KEY_RUN_COUNT, s.run_count},
        });
    }
    return json_dump(JsonValue(std::move(records)));
}

// A bad record costs only itself: with three records and the second unusable, two schedules come
// back beside a problem that begins "record 2". Text that is no JSON array gives no schedules and
// a single problem.
SchedulesParse schedules_from_json(const QByteArray &text)
{
    SchedulesParse result;
    QString error;
    const std::optional<JsonValue> parsed = json_parse(text, &error);
    if (!parsed) {
        result.problems << QStringLiteral("not valid JSON: %1").arg(error);
        return result;
    }
    if (!parsed->is_array()) {
        result.problems << QStringLiteral("not a JSON array");
        return result;
    }
    int index = 0;
    for (const JsonValue &value : parsed->as_array()) {
        QString problem;
        if (std::optional<ScheduleItem> item = create_schedule_from_data(value, &problem))
            result.schedules.push_back(std::move(*item));
        else
            result.problems << QStringLiteral("record %1: %2").arg(index + 1).arg(problem);
        ++index;
    }
    return result;
}

// Only looks: unlike SchedulesFile::load it keeps no copy and passes no problem on. A missing or
// unusable file gives false.
bool schedules_file_has_enabled_schedule(const QString &path)
{
    const std::optional<QByteArray> bytes = read_file(path);
    if (!bytes)
        return false;
    const SchedulesParse parse = schedules_from_json(*bytes);
    return std::any_of(parse.schedules.begin(), parse.schedules.end(),
                       [](const ScheduleItem &s) { return s.enabled; });
}

SchedulesFile::SchedulesFile(QString path, ScheduleClock clock) : path_(std::move(path)), clock_(std::move(clock))
{
    if (!clock_)
        clock_ = system_schedule_clock;
}

SchedulesFile::DiskState SchedulesFile::read_state() const
{
    const QFileInfo info(path_);
    // exists() follows links, so a link whose target is gone would pass for a missing file;
    // testing the link itself makes it Unreadable, and load() then holds back saving. A directory
    // at this path is Unreadable too.
    if (!info.exists() && !info.isSymLink())
        return {};
    std::optional<QByteArray> bytes = info.isFile() ? read_file(path_) : std::nullopt;
    if (!bytes)
        return {DiskState::Unreadable, {}};
    return {DiskState::Readable, std::move(*bytes)};
}

bool SchedulesFile::changed_on_disk() const
{
    return !(read_state() == known_);
}

// Sets known_, the baseline for later saves, and decides anew whether hold_ forbids them. With
// unusable records the good ones are still returned, but the next save would write only those, so
// the whole original content is first copied aside; if that fails, hold_ blocks saving.
SchedulesFile::Load SchedulesFile::load()
{
    Load result;
    known_ = read_state();
    hold_ = known_.kind == DiskState::Unreadable;
    if (known_.kind == DiskState::Missing)
        return result;
    if (hold_) {
        result.problem = QStringLiteral("Schedules file %1 cannot be read; it is left as it is").arg(path_);
        return result;
    }
    // An empty file holds nothing to keep: it reads as an empty list.
    if (known_.bytes.trimmed().isEmpty())
        return result;

    SchedulesParse parse = schedules_from_json(known_.bytes);
    result.schedules = std::move(parse.schedules);
    if (parse.problems.isEmpty())
        return result;

    // Kept before anything can replace the file, under a name no other copy has.
    const QString base = QStringLiteral("%1.unreadable-%2").arg(path_, file_time_stamp(clock_()));
    QString copy = base;
    // Tries the base name, then base-2, base-3 and so on. isSymLink() also passes over a dangling
    // link, which exists() reports as absent.
    for (int n = 2; QFileInfo::exists(copy) || QFileInfo(copy).isSymLink(); ++n)
        copy = QStringLiteral("%1-%2").arg(base).arg(n);
    QString error;
    const QString what = result.schedules.empty() && parse.problems.size() == 1
                             ? QStringLiteral("Schedules file %1 could not be read (%2)").arg(path_, parse.problems.first())
                             : QStringLiteral("%1 unusable schedule(s) in %2 (%3)")
                                   .arg(parse.problems.size())
                                   .arg(path_, parse.problems.first());
    if (write_file_atomic(copy, known_.bytes, &error)) {
        result.kept_copy = copy;
        result.problem = QStringLiteral("%1; its content was kept in %2").arg(what, copy);
    } else {
        // The content could not be kept: never replace the file then.
        hold_ = true;
        result.problem = QStringLiteral("%1; its content could not be kept (%2), so it is left as it is").arg(what, error);
    }
    return result;
}

// Refuses before touching anything when hold_ is set or the file differs from known_. After a
// refusal because of a change, load() has to run again to take the new content as the baseline.
bool SchedulesFile::save(const std::vector<ScheduleItem> &schedules, QString *error)
{
    if (hold_) {
        if (error)
            *error = QStringLiteral("%1 is left as it is: it could not be read or kept").arg(path_);
        return false;
    }
    if (changed_on_disk()) {
        if (error)
            *error = QStringLiteral("%1 changed on disk").arg(path_);
        return false;
    }
    const QString dir = QFileInfo(path_).path();
    if (!QDir().mkpath(dir)) {
        if (error)
            *error = QStringLiteral("Cannot create the directory %1").arg(dir);
        return false;
    }
    const QByteArray bytes = schedules_to_json(schedules);
    if (!write_file_atomic(path_, bytes, error))
        return false;
    // The written bytes become the baseline, else the next save would take this write for a
    // foreign change.
    known_ = {DiskState::Readable, bytes};
    return true;
}
