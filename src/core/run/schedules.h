#pragma once
// Schedules of automations: the record, the rules that say when each is next
// due, the check that fires the due ones, and the schedules file.
//
// Times are local wall-clock values without a zone. They are held as
// QDateTime in UTC (Qt::UTC) used as a plain "naive" value, so adding minutes or a day
// and comparing two times work on the clock reading itself, never across a
// daylight-saving change.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Check interval of the scheduler's timer.
inline constexpr int SCHEDULE_CHECK_INTERVAL_MS = 30000;

// The schedules file, relative to the working directory.
QString schedules_file_path();

// One schedule: which automation, when it is due, how often it fired.
struct ScheduleItem {
    ScheduleItem(const QString &name, const QString &automation_name, const QString &schedule_type,
                 const QString &schedule_value, bool enabled = true);

    QString name;
    QString automation_name;
    QString schedule_type;   // "once", "interval", "daily", or any other text
    QString schedule_value;  // for "interval": whole minutes, as typed
    bool enabled = true;
    QDateTime last_run;      // invalid = null
    QDateTime next_run;      // invalid = null: never due
    std::int64_t run_count = 0; // stays at its largest value rather than wrapping
    // The microseconds beyond the milliseconds a QDateTime holds (0 to 999),
    // as read from the file, so that its six fractional digits are written
    // back as they were. Set again to 0 whenever the time itself is set.
    int last_run_extra_us = 0;
    int next_run_extra_us = 0;

    bool operator==(const ScheduleItem &other) const = default;
};

// The current local wall-clock time as the naive value the rules use.
using ScheduleClock = std::function<QDateTime()>;
QDateTime naive_local_time(const QDateTime &local);
QDateTime system_schedule_clock();

// The whole number of minutes of an "interval" value (surrounding blanks and
// a sign allowed, as int() takes them); nothing when it is not one.
std::optional<std::int64_t> interval_minutes(const QString &schedule_value);

// The longest interval a schedule may have: 100 years of minutes.
inline constexpr std::int64_t MAX_INTERVAL_MINUTES = std::int64_t(100) * 36525 * 24 * 60 / 100;
// A whole number of minutes that is too large (or too far below zero) to be
// an interval: the dialog refuses it, and a record from the file holding it
// is unusable, never read as some other number.
bool interval_out_of_range(const QString &schedule_value);

// The next-run rule, applied at now: "once" disables and clears, "interval"
// counts N minutes from now, "daily" the same clock time tomorrow, any other
// type keeps next_run. An interval value that is not a whole number (refused
// by the dialog, but possible in a hand-edited file) leaves next_run as it was.
void update_next_run(ScheduleItem &schedule, const QDateTime &now);

// The timer's check at now: every enabled schedule whose next run is set and
// not later than now fires once, in list order: fire(automation_name) is
// called, then last_run, run_count and next_run are updated. Returns how many fired.
// When started is given, it is asked after fire whether the run really started
// (not skipped, not refused): run_count counts only runs that did.
int check_due_schedules(std::vector<ScheduleItem> &schedules, const QDateTime &now,
                        const std::function<void(const QString &)> &fire,
                        const std::function<bool(const QString &)> &started = {});

// Toggle: inverts enabled; switched on, the next-run rule counts from now.
void toggle_schedule(ScheduleItem &schedule, const QDateTime &now);
// Run now: notes a run at now, counted when it started; next_run and enabled stay.
void count_manual_run(ScheduleItem &schedule, const QDateTime &now, bool started = true);

// ---- The schedules file ----

// The file's bytes: a compact, ASCII-only JSON array, keys in record order.
QByteArray schedules_to_json(const std::vector<ScheduleItem> &schedules);

class JsonValue;
// One record of the file, or nothing (with the reason in problem) when it
// lacks a key (run_count may be absent), holds a value of another JSON type,
// or a date-time that cannot be parsed or carries a zone.
std::optional<ScheduleItem> create_schedule_from_data(const JsonValue &data, QString *problem = nullptr);

struct SchedulesParse {
    std::vector<ScheduleItem> schedules; // the usable records, in file order
    QStringList problems;                // one line per unusable record, or for the whole text
};
// Reads the file's text. A record lacking a key (run_count may be absent),
// holding a value of another JSON type, or a date-time that cannot be parsed
// (a zoned one included) is left out and described in problems; text that is
// not a JSON array gives no schedules and one problem.
SchedulesParse schedules_from_json(const QByteArray &text);

// True when the file holds a usable schedule that is enabled: the scheduler
// must then run from start-up, not only once its tab is opened.
bool schedules_file_has_enabled_schedule(const QString &path = schedules_file_path());

// The schedules file on disk, with memory of what was last read from or
// written to it, so that a change made by someone else (an import) is noticed
// and read instead of being written over, and a file that could not be used
// is kept beside itself before anything replaces it.
class SchedulesFile final {
public:
    explicit SchedulesFile(QString path = schedules_file_path(), ScheduleClock clock = system_schedule_clock);

    struct Load {
        std::vector<ScheduleItem> schedules;
        // Empty when the file was read whole (or is missing); otherwise one
        // sentence for the user saying what was wrong and where the content went.
        QString problem;
        QString kept_copy; // path of the copy of an unusable file, if one was made
    };
    // Reads the file. A file with problems has its content copied to
    // "{path}.unreadable-YYYYmmdd_HHMMSS" first; a file that exists but cannot be
    // read is never written over until it can be read again.
    Load load();

    // True when the file on disk is no longer what was last read or written.
    bool changed_on_disk() const;

    // Writes the list whole and atomically, creating the directory first.
    // Refuses (false, with error) while the file cannot be read, or when it
    // changed on disk since it was last read or written.
    bool save(const std::vector<ScheduleItem> &schedules, QString *error = nullptr);

    const QString &path() const { return path_; }

private:
    struct DiskState {
        enum Kind { Missing, Readable, Unreadable } kind = Missing;
        QByteArray bytes;
        bool operator==(const DiskState &other) const = default;
    };
    DiskState read_state() const;

    QString path_;
    ScheduleClock clock_;
    DiskState known_;   // what was last read or written
    bool hold_ = false; // the file is not to be replaced: unreadable, or its content could not be kept
};
