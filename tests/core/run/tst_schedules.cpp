// Schedules: the next-run rules and the check on an injected clock, the
// schedules file's exact bytes, both date-time forms, and unusable files.
#include "core/base/file_io.h"
#include "core/run/schedules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A naive wall-clock time, as the schedule clock gives it.
QDateTime at(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    // UTC serves as a plain time line here: it has no daylight saving, so adding 24 hours always
    // lands on the same clock time.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// The one fixed moment the tests count from. No test depends on the machine's clock: the schedule
// rules take the time as an argument, and SchedulesFile gets a function that returns this value.
const QDateTime NOW = at(2026, 12, 15, 7, 0, 0);

// Minutes from NOW, or null for "no time".
QDateTime offset(const QVariant &minutes)
{
    // A null variant becomes an invalid QDateTime, the form in which a schedule holds "no time".
    // Otherwise -1 gives 06:59 and 30 gives 07:30 on the same day.
    return minutes.isNull() ? QDateTime() : NOW.addSecs(minutes.toLongLong() * 60);
}

} // namespace

// The tests go from the inside out: first the rules on a single schedule, then the check over a
// list, then the JSON text, and last the file with its guard against overwriting foreign changes.
// Tests that touch the disk each use a temporary directory of their own, so they do not depend on
// one another.
class TestSchedules : public QObject {
    Q_OBJECT
private slots:
    void next_run_rule_data();
    void next_run_rule();
    void check_data();
    void check();
    void two_due_fire_in_order_with_one_now();
    void past_next_run_fires_once_then_counts_from_now();
    void run_now_and_toggle();
    void interval_value_data();
    void interval_value();
    void file_bytes_data();
    void file_bytes();
    void file_round_trip();
    void values_kept_exactly_data();
    void values_kept_exactly();
    void interval_range_data();
    void interval_range();
    void interval_too_long_never_fires_at_every_check();
    void reads_both_date_forms_data();
    void reads_both_date_forms();
    void unusable_records_data();
    void unusable_records();
    void missing_file_then_first_save_writes_empty_array();
    void unusable_file_content_kept_beside_it_data();
    void unusable_file_content_kept_beside_it();
    void file_changed_on_disk_is_read_not_overwritten();
    void unreadable_path_is_never_written();
};

void TestSchedules::next_run_rule_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QDateTime>("before");
    QTest::addColumn<QDateTime>("after");
    QTest::addColumn<bool>("enabled_after");

    // Lies years before NOW, so a next run that was kept cannot be mistaken for one that was
    // computed.
    const QDateTime old = at(2020, 1, 1, 0, 0);
    QTest::newRow("once clears and disables") << "once" << "" << old << QDateTime() << false;
    // Counted from NOW, not from the old next run: 07:00 plus 30 minutes is 07:30.
    QTest::newRow("interval 30") << "interval" << "30" << old << NOW.addSecs(30 * 60) << true;
    QTest::newRow("interval with blanks and sign") << "interval" << " +5 " << old << NOW.addSecs(5 * 60) << true;
    QTest::newRow("interval 0 is due at once") << "interval" << "0" << old << NOW << true;
    // A negative interval is accepted as a number, so the next run becomes 06:55, which is already
    // past.
    QTest::newRow("interval negative lies in the past") << "interval" << "-5" << old << NOW.addSecs(-5 * 60) << true;
    // The number itself fits 64 bits, but so many minutes are roughly 190,000 years. The next run
    // becomes invalid while the schedule stays enabled.
    QTest::newRow("interval beyond year 9999 is never due") << "interval" << "99999999999" << old << QDateTime()
                                                             << true;
    // A value that is not a whole number leaves the next run untouched, unlike one that is too
    // large, which clears it.
    QTest::newRow("interval not whole keeps next run") << "interval" << "1.5" << old << old << true;
    QTest::newRow("interval text keeps next run") << "interval" << "abc" << old << old << true;
    // Starts without a next run and still gets one, NOW plus a day. The value plays no part for
    // this type.
    QTest::newRow("daily: same clock time tomorrow") << "daily" << "ignored" << QDateTime() << at(2026, 12, 16, 7, 0)
                                                     << true;
    QTest::newRow("unknown type keeps next run") << "weekly" << "7" << old << old << true;
    QTest::newRow("type in capitals is another type") << "Interval" << "30" << old << old << true;
}

// The item is built without the enabled argument and counts as enabled by default. Only the "once"
// rule is expected to change that.
void TestSchedules::next_run_rule()
{
    QFETCH(QString, type);
    QFETCH(QString, value);
    QFETCH(QDateTime, before);
    ScheduleItem item(QStringLiteral("s"), QStringLiteral("a"), type, value);
    item.next_run = before;
    update_next_run(item, NOW);
    QTEST(item.next_run, "after");
    QTEST(item.enabled, "enabled_after");
}

void TestSchedules::check_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("enabled");
    // Times are given as minutes from NOW in a QVariant, because a plain int would have no way to
    // say "no time".
    QTest::addColumn<QVariant>("next_before"); // minutes from now, or null
    QTest::addColumn<bool>("fires");
    QTest::addColumn<QVariant>("next_after");
    QTest::addColumn<bool>("enabled_after");

    const QVariant null;
    // Was due at 06:59, and the next run is 07:30 rather than 07:29: the interval is counted from
    // the check, not from the time that was due.
    QTest::newRow("interval due") << "interval" << "30" << true << QVariant(-1) << true << QVariant(30) << true;
    // The bound is inclusive: a next run equal to the current time is due.
    QTest::newRow("interval due exactly now") << "interval" << "30" << true << QVariant(0) << true << QVariant(30)
                                              << true;
    QTest::newRow("interval not yet due") << "interval" << "30" << true << QVariant(1) << false << QVariant(1)
                                          << true;
    // The new next run is NOW itself, so the schedule is due again at the following check.
    QTest::newRow("interval 0 fires every check") << "interval" << "0" << true << QVariant(0) << true << QVariant(0)
                                                  << true;
    QTest::newRow("interval negative fires every check") << "interval" << "-5" << true << QVariant(-5) << true
                                                         << QVariant(-5) << true;
    // Was due at 06:00 but is checked at 07:00, so the next run is tomorrow at 07:00. Like the
    // interval, the day is counted from the check.
    QTest::newRow("daily due") << "daily" << "" << true << QVariant(-60) << true << QVariant(24 * 60) << true;
    QTest::newRow("once due (hand-made) fires and ends") << "once" << "" << true << QVariant(-1) << true << null
                                                         << false;
    QTest::newRow("disabled never fires") << "interval" << "30" << false << QVariant(-10) << false << QVariant(-10)
                                          << false;
    QTest::newRow("no next run never fires") << "interval" << "30" << true << null << false << null << true;
    // An unknown type does fire, but no rule moves its next run on. It stays 10 minutes in the
    // past and the schedule remains due.
    QTest::newRow("unknown type keeps its past next run") << "weekly" << "" << true << QVariant(-10) << true
                                                          << QVariant(-10) << true;
}

void TestSchedules::check()
{
    QFETCH(QString, type);
    QFETCH(QString, value);
    QFETCH(bool, enabled);
    QFETCH(QVariant, next_before);
    QFETCH(bool, fires);
    QFETCH(QVariant, next_after);

    std::vector<ScheduleItem> list{ScheduleItem(QStringLiteral("s"), QStringLiteral("Report"), type, value, enabled)};
    list[0].next_run = offset(next_before);
    // Starts at 4 so that counting up to 5 can be told from setting the count to 1.
    list[0].run_count = 4;
    QStringList fired;
    // The handler is given the automation's name, "Report", not the schedule's own name "s". The
    // return value is the number of schedules that fired.
    const int count = check_due_schedules(list, NOW, [&](const QString &name) { fired << name; });

    QCOMPARE(count, fires ? 1 : 0);
    QCOMPARE(fired, fires ? QStringList{QStringLiteral("Report")} : QStringList{});
    QCOMPARE(list[0].run_count, fires ? 5 : 4);
    // The last run is the time passed to the check, not the time at which the schedule was due.
    // Without a firing it stays unset.
    QCOMPARE(list[0].last_run, fires ? NOW : QDateTime());
    QCOMPARE(list[0].next_run, offset(next_after));
    QTEST(list[0].enabled, "enabled_after");
}

// Two due schedules stand around one that is not due yet, so the check has to pass over the middle
// one and go on. Both due ones must get the same last run.
void TestSchedules::two_due_fire_in_order_with_one_now()
{
    std::vector<ScheduleItem> list{
        ScheduleItem(QStringLiteral("one"), QStringLiteral("First"), QStringLiteral("interval"), QStringLiteral("10")),
        ScheduleItem(QStringLiteral("skip"), QStringLiteral("Later"), QStringLiteral("interval"), QStringLiteral("10")),
        ScheduleItem(QStringLiteral("two"), QStringLiteral("Second"), QStringLiteral("daily"), QString()),
    };
    list[0].next_run = NOW.addSecs(-600);
    list[1].next_run = NOW.addSecs(60);
    list[2].next_run = NOW.addSecs(-1);
    QStringList fired;
    // The handler sees the earlier schedule already counted when the later one fires.
    QCOMPARE(check_due_schedules(list, NOW,
                                 [&](const QString &name) {
                                     // Records the first schedule's count at the moment of each
                                     // call. "First@0" shows that the handler is called before its
                                     // own schedule is counted, and "Second@1" that the first was
                                     // finished before the second fired.
                                     fired << QStringLiteral("%1@%2").arg(name).arg(list[0].run_count);
                                 }),
             2);
    QCOMPARE(fired, (QStringList{QStringLiteral("First@0"), QStringLiteral("Second@1")}));
    QCOMPARE(list[0].last_run, NOW);
    QCOMPARE(list[2].last_run, NOW);
    QCOMPARE(list[1].last_run, QDateTime());
}

void TestSchedules::past_next_run_fires_once_then_counts_from_now()
{
    // Saved long ago: missed periods are not made up.
    std::vector<ScheduleItem> list{
        ScheduleItem(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("interval"), QStringLiteral("5"))};
    // From 1 December 00:00 to NOW are 343 hours, or 4116 periods of 5 minutes. A single firing
    // stands for all of them.
    list[0].next_run = at(2026, 12, 1, 0, 0);
    int fired = 0;
    const auto fire = [&](const QString &) { ++fired; };
    check_due_schedules(list, NOW, fire);
    QCOMPARE(fired, 1);
    QCOMPARE(list[0].next_run, NOW.addSecs(5 * 60));
    // The next run is now 07:05, so a check at 07:00:30 does nothing.
    check_due_schedules(list, NOW.addSecs(30), fire);
    QCOMPARE(fired, 1);
    check_due_schedules(list, NOW.addSecs(5 * 60 + 30), fire);
    QCOMPARE(fired, 2);
    // The second firing came at 07:05:30, half a minute late, and the next run moves to 07:10:30.
    // The delay is carried along instead of being caught up.
    QCOMPARE(list[0].next_run, NOW.addSecs(10 * 60 + 30));
}

// Separates the two actions by what they may change: a manual run touches only the count and the
// last run, while a toggle touches only the enabled state and, when switching on, the next run.
void TestSchedules::run_now_and_toggle()
{
    ScheduleItem interval(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("interval"), QStringLiteral("15"));
    interval.next_run = at(2026, 12, 14, 9, 0);

    // Run now counts but leaves next run and enabled alone, even when disabled.
    interval.enabled = false;
    count_manual_run(interval, NOW);
    QCOMPARE(interval.run_count, 1);
    QCOMPARE(interval.last_run, NOW);
    QCOMPARE(interval.next_run, at(2026, 12, 14, 9, 0));
    QVERIFY(!interval.enabled);

    // Switched on: counts again from now; switched off: keeps the shown time.
    toggle_schedule(interval, NOW);
    QVERIFY(interval.enabled);
    // The old next run lay in the past. Keeping it would make the schedule due at the next check,
    // so switching on sets it to 07:15.
    QCOMPARE(interval.next_run, NOW.addSecs(15 * 60));
    toggle_schedule(interval, NOW.addSecs(60));
    QVERIFY(!interval.enabled);
    QCOMPARE(interval.next_run, NOW.addSecs(15 * 60));

    // A "once" schedule falls back to disabled with no next run.
    ScheduleItem once(QStringLiteral("o"), QStringLiteral("a"), QStringLiteral("once"), QString(), false);
    // Switching on applies the next-run rule, and for "once" that rule clears the time and
    // disables the schedule again. The toggle therefore ends where it began.
    toggle_schedule(once, NOW);
    QVERIFY(!once.enabled);
    QVERIFY(!once.next_run.isValid());
}

void TestSchedules::interval_value_data()
{
    QTest::addColumn<QString>("value");
    // A null variant stands for text that gives no number, as opposed to 0, which is a valid
    // interval.
    QTest::addColumn<QVariant>("minutes");
    QTest::newRow("whole") << "30" << QVariant(qlonglong(30));
    QTest::newRow("zero") << "0" << QVariant(qlonglong(0));
    // Zero and negative numbers pass: this function only reads the text and does not judge whether
    // the interval makes sense.
    QTest::newRow("negative") << "-3" << QVariant(qlonglong(-3));
    QTest::newRow("blanks") << " 7\t" << QVariant(qlonglong(7));
    QTest::newRow("fraction") << "1.5" << QVariant();
    QTest::newRow("letters") << "abc" << QVariant();
    QTest::newRow("empty") << "" << QVariant();
    QTest::newRow("unit") << "30m" << QVariant();
    // These 23 digits exceed 64 bits. The result is empty, the same as for letters;
    // interval_out_of_range() is what tells the two apart.
    QTest::newRow("too long for any clock") << "99999999999999999999999" << QVariant();
}

void TestSchedules::interval_value()
{
    QFETCH(QString, value);
    QFETCH(QVariant, minutes);
    const std::optional<std::int64_t> got = interval_minutes(value);
    QCOMPARE(got.has_value(), !minutes.isNull());
    // The value may only be taken when there is one. The rows without a number end with the check
    // above.
    if (got)
        QCOMPARE(qlonglong(*got), minutes.toLongLong());
}

void TestSchedules::file_bytes_data()
{
    // Selects the list that file_bytes() builds; 0 leaves it empty. The expected bytes are compact
    // JSON in a fixed key order with no newline at the end.
    QTest::addColumn<int>("which");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty list") << 0 << QByteArray("[]");
    QTest::newRow("non-ASCII names, microseconds and none")
        << 1
        << QByteArray(R"([{"name":"Nightly \u2615","automation_name":"Rapport \u00e9t\u00e9 \ud83d\ude80",)"
                      R"("schedule_type":"interval","schedule_value":"30","enabled":true,)"
                      R"("last_run":"2026-12-15T07:00:00.123000","next_run":"2026-12-15T07:30:00","run_count":3}])");
    // Unset times are written as null. The year 999 is padded to 0999, and 6 milliseconds become
    // .006000. The quotes and the backslash in the names are escaped.
    QTest::newRow("once made in the dialog, then a daily one")
        << 2
        << QByteArray(R"([{"name":"","automation_name":"","schedule_type":"once","schedule_value":"","enabled":false,)"
                      R"("last_run":null,"next_run":null,"run_count":0},)"
                      R"({"name":"d \"q\"","automation_name":"a\\b","schedule_type":"daily","schedule_value":"x",)"
                      R"("enabled":true,"last_run":null,"next_run":"0999-01-02T03:04:05.006000","run_count":12}])");
}

void TestSchedules::file_bytes()
{
    QFETCH(int, which);
    std::vector<ScheduleItem> list;
    if (which == 1) {
        ScheduleItem s(QStringLiteral("Nightly \u2615"), QStringLiteral("Rapport été 🚀"), QStringLiteral("interval"),
                       QStringLiteral("30"));
        s.last_run = at(2026, 12, 15, 7, 0, 0, 123);
        s.next_run = at(2026, 12, 15, 7, 30);
        s.run_count = 3;
        list.push_back(s);
    } else if (which == 2) {
        ScheduleItem once(QString(), QString(), QStringLiteral("once"), QString());
        // Puts the item in the state the rule gives a "once" schedule: no next run and disabled.
        // The expected record shows both.
        update_next_run(once, NOW);
        list.push_back(once);
        ScheduleItem daily(QStringLiteral("d \"q\""), QStringLiteral("a\\b"), QStringLiteral("daily"),
                           QStringLiteral("x"));
        daily.next_run = at(999, 1, 2, 3, 4, 5, 6);
        daily.run_count = 12;
        list.push_back(daily);
    }
    QTEST(schedules_to_json(list), "bytes");
    // What is written reads back the same.
    const SchedulesParse back = schedules_from_json(schedules_to_json(list));
    QVERIFY(back.problems.isEmpty());
    QVERIFY(back.schedules == list);
}

// Goes from text to schedules and back, byte for byte. The type "weekly" has no rule but must be
// kept as it is. The run count is 2^53 + 1, which a double cannot hold, so reading it through one
// would change the last digit.
void TestSchedules::file_round_trip()
{
    const QByteArray text =
        R"([{"name":"a","automation_name":"b","schedule_type":"weekly","schedule_value":"1","enabled":false,)"
        R"("last_run":"2026-01-31T23:59:59","next_run":"2026-02-01T00:00:00.500000","run_count":9007199254740993}])";
    const SchedulesParse parse = schedules_from_json(text);
    QVERIFY(parse.problems.isEmpty());
    QCOMPARE(schedules_to_json(parse.schedules), text);
}

// Read, counted (by the check or by Run now) and written again: every
// fractional digit and the count come back exactly; a count at its largest
// stays there instead of wrapping below zero.
void TestSchedules::values_kept_exactly_data()
{
    QTest::addColumn<QByteArray>("last_run");
    QTest::addColumn<QByteArray>("next_run");
    QTest::addColumn<QByteArray>("run_count");
    QTest::addColumn<int>("counted"); // 0 not, 1 by the check, 2 by Run now
    QTest::addColumn<QByteArray>("count_after");
    // QDateTime holds milliseconds only, so the last three digits of such a time would be lost if
    // nothing else kept them.
    QTest::newRow("six digits, not counted")
        << QByteArray("2026-12-15T07:00:00.999999") << QByteArray("2099-12-15T07:30:00.000001")
        << QByteArray("5") << 0 << QByteArray("5");
    // .000123 is zero in whole milliseconds. A writer that looked only at the QDateTime would drop
    // the fraction altogether.
    QTest::newRow("microseconds only below a millisecond")
        << QByteArray("2026-12-15T07:00:00.000123") << QByteArray("2099-01-01T00:00:00.123456")
        << QByteArray("0") << 0 << QByteArray("0");
    QTest::newRow("largest count, counted by Run now")
        << QByteArray("2026-12-15T07:00:00.999999") << QByteArray("2099-12-15T07:30:00.654321")
        << QByteArray("9223372036854775807") << 2 << QByteArray("9223372036854775807");
    // The next run lies one microsecond before NOW and is due. The count is already the largest
    // 64-bit value and must stay there.
    QTest::newRow("largest count, fired by the check")
        << QByteArray("2026-12-15T07:00:00.999999") << QByteArray("2026-12-15T06:59:59.999999")
        << QByteArray("9223372036854775807") << 1 << QByteArray("9223372036854775807");
    // A fraction of a single digit is accepted on reading. The count can still go up by one, which
    // brings it to the largest value.
    QTest::newRow("one below the largest, fired")
        << QByteArray("2026-12-15T07:00:00.5") << QByteArray("2026-12-15T06:00:00")
        << QByteArray("9223372036854775806") << 1 << QByteArray("9223372036854775807");
}

void TestSchedules::values_kept_exactly()
{
    QFETCH(QByteArray, last_run);
    QFETCH(QByteArray, next_run);
    QFETCH(QByteArray, run_count);
    QFETCH(int, counted);
    QFETCH(QByteArray, count_after);
    // The type is "weekly", which has no next-run rule, so neither way of counting computes a new
    // next run for the record.
    const QByteArray text = R"([{"name":"n","automation_name":"a","schedule_type":"weekly","schedule_value":"1",)"
                            R"("enabled":true,"last_run":")"
                            + last_run + R"(","next_run":")" + next_run + R"(","run_count":)" + run_count + "}]";
    SchedulesParse parse = schedules_from_json(text);
    QCOMPARE(parse.problems, QStringList());
    QCOMPARE(parse.schedules.size(), std::size_t(1));
    if (counted == 0) {
        QCOMPARE(schedules_to_json(parse.schedules), text);
        return;
    }
    // The check is given an empty handler and must still count the schedule. Run now takes the
    // single item and ignores whether it is due.
    if (counted == 1)
        QCOMPARE(check_due_schedules(parse.schedules, NOW, {}), 1);
    else
        count_manual_run(parse.schedules[0], NOW);
    const QByteArray written = schedules_to_json(parse.schedules);
    // The closing brace belongs to the searched text. Without it, a longer number that merely
    // begins with the expected digits would match as well.
    QVERIFY2(written.contains(R"("run_count":)" + count_after + "}"), written.constData());
    // NOW has no fraction, so none may appear. Digits left over from the replaced .999999 would
    // show up here.
    QVERIFY2(written.contains(R"("last_run":"2026-12-15T07:00:00",)"), written.constData());
    // A time set anew carries no digits of the one it replaced; one kept keeps all of its own.
    if (counted == 2)
        QVERIFY2(written.contains(R"("next_run":")" + next_run + "\""), written.constData());
}

// Intervals longer than 100 years of minutes do not fit: the dialog refuses
// them, and a record holding one is unusable (said as a problem), never read
// as some other number.
void TestSchedules::interval_range_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("out_of_range");
    QTest::newRow("an hour") << "60" << false;
    // The limit itself is still allowed, and one minute more is not. It holds in the negative
    // direction too, as the row for values far below zero shows.
    QTest::newRow("100 years exactly") << QString::number(MAX_INTERVAL_MINUTES) << false;
    QTest::newRow("a minute more") << QString::number(MAX_INTERVAL_MINUTES + 1) << true;
    QTest::newRow("far below zero") << QString::number(-MAX_INTERVAL_MINUTES - 1) << true;
    // interval_minutes() yields nothing for a number this long, yet it must be reported as too
    // large and not as plain text.
    QTest::newRow("beyond any 64-bit number") << "99999999999999999999" << true;
    // Text that is no number is not out of range. The record is read without a problem, and the
    // next-run rule leaves its time alone.
    QTest::newRow("not a number: another question") << "abc" << false;
}

void TestSchedules::interval_range()
{
    QFETCH(QString, value);
    QFETCH(bool, out_of_range);
    // Checks the same value in two places, the function on its own and the reading of a record, so
    // that both agree on where the limit lies.
    QCOMPARE(interval_out_of_range(value), out_of_range);
    const QByteArray text = R"([{"name":"n","automation_name":"a","schedule_type":"interval","schedule_value":")"
                            + value.toUtf8()
                            + R"(","enabled":true,"last_run":null,"next_run":"2026-12-15T06:00:00","run_count":1}])";
    const SchedulesParse parse = schedules_from_json(text);
    QCOMPARE(parse.schedules.size(), std::size_t(out_of_range ? 0 : 1));
    if (out_of_range) {
        // Records are numbered from 1, and the message repeats the value as written. Even the
        // number that fits no integer type thus appears with all its digits.
        QCOMPARE(parse.problems,
                 QStringList{QStringLiteral("record 1: the interval of %1 minutes is longer than 100 years").arg(value)});
    } else {
        QCOMPARE(parse.problems, QStringList());
    }
}

void TestSchedules::interval_too_long_never_fires_at_every_check()
{
    // Built in memory, because the reader would refuse a record with this interval. The next-run
    // rule has to cope with it by itself.
    std::vector<ScheduleItem> list{ScheduleItem(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("interval"),
                                                QStringLiteral("99999999999999999999"))};
    list[0].next_run = NOW.addSecs(-60);
    QStringList fired;
    const auto fire = [&fired](const QString &name) { fired << name; };
    // The schedule was already due, so it fires once. The update then clears the next run, and
    // without one it is not due again, not even 400 days later.
    QCOMPARE(check_due_schedules(list, NOW, fire), 1);
    QVERIFY(!list[0].next_run.isValid());
    QCOMPARE(check_due_schedules(list, NOW.addSecs(30), fire), 0);
    QCOMPARE(check_due_schedules(list, NOW.addDays(400), fire), 0);
    QCOMPARE(fired, QStringList{QStringLiteral("a")});
}

void TestSchedules::reads_both_date_forms_data()
{
    QTest::addColumn<QByteArray>("value"); // JSON text of next_run
    QTest::addColumn<QDateTime>("expected");
    QTest::newRow("without fraction") << QByteArray(R"("2026-12-15T07:30:00")") << at(2026, 12, 15, 7, 30);
    QTest::newRow("six-digit fraction") << QByteArray(R"("2026-12-15T07:30:00.250000")")
                                        << at(2026, 12, 15, 7, 30, 0, 250);
    // The expected time has no fraction because QDateTime sees only whole milliseconds, and
    // .000999 is less than one. The comparison here covers just that part.
    QTest::newRow("microseconds below a millisecond") << QByteArray(R"("2026-12-15T07:30:00.000999")")
                                                      << at(2026, 12, 15, 7, 30);
    QTest::newRow("empty text is null") << QByteArray(R"("")") << QDateTime();
    QTest::newRow("null") << QByteArray("null") << QDateTime();
}

void TestSchedules::reads_both_date_forms()
{
    QFETCH(QByteArray, value);
    // The record leaves out "run_count". The key is optional: it reads as 0 and is not reported as
    // a problem.
    const QByteArray text = R"([{"name":"n","automation_name":"a","schedule_type":"daily","schedule_value":"",)"
                            R"("enabled":true,"last_run":null,"next_run":)"
                            + value + "}]";
    const SchedulesParse parse = schedules_from_json(text);
    QCOMPARE(parse.problems, QStringList());
    QCOMPARE(parse.schedules.size(), std::size_t(1));
    QTEST(parse.schedules[0].next_run, "expected");
    QCOMPARE(parse.schedules[0].run_count, 0); // absent key
}

void TestSchedules::unusable_records_data()
{
    QTest::addColumn<QByteArray>("text");
    // The number of records still read. A bad record costs only itself, whereas text that is not a
    // JSON array gives no schedules at all.
    QTest::addColumn<int>("usable");
    QTest::addColumn<QString>("problem");
    const QByteArray good = R"({"name":"n","automation_name":"a","schedule_type":"daily","schedule_value":"",)"
                            R"("enabled":true,"last_run":null,"next_run":null,"run_count":1})";
    QTest::newRow("not JSON") << QByteArray("[{") << 0 << "not valid JSON";
    QTest::newRow("not an array") << QByteArray("{}") << 0 << "not a JSON array";
    QTest::newRow("record not an object") << "[" + good + ",3]" << 1 << "record 2: not an object";
    QTest::newRow("missing key") << QByteArray(R"([{"name":"n","automation_name":"a","schedule_type":"daily",)"
                                               R"("enabled":true,"last_run":null,"next_run":null}])")
                                 << 0 << "record 1: no \"schedule_value\"";
    // Makes an array with one record by replacing a piece of a copy of the good one, so each row
    // differs from a valid record in a single place. The piece has to occur exactly once in that
    // record.
    const auto one = [&good](const char *from, const char *to) { return "[" + QByteArray(good).replace(from, to) + "]"; };
    QTest::newRow("number where text belongs") << one(R"("schedule_value":"")",
                                                                             R"("schedule_value":30)")
                                               << 0 << "record 1: \"schedule_value\" is not a text";
    QTest::newRow("enabled as text") << one("true", "\"yes\"") << 0
                                     << "record 1: \"enabled\" is not true or false";
    QTest::newRow("unparsable date-time") << one(R"("next_run":null)",
                                                                       R"("next_run":"tomorrow")")
                                          << 0 << "record 1: \"next_run\" is not a date-time: tomorrow";
    // Times are stored as wall-clock times without a zone. An offset is refused rather than
    // dropped, since dropping it would shift the meaning of the time.
    QTest::newRow("zoned date-time") << one(R"("last_run":null)",
                                                                  R"("last_run":"2026-12-15T07:00:00+01:00")")
                                     << 0 << "record 1: \"last_run\" is not a date-time";
    QTest::newRow("impossible date") << one(R"("next_run":null)",
                                                                  R"("next_run":"2026-02-30T07:00:00")")
                                     << 0 << "record 1: \"next_run\" is not a date-time";
    QTest::newRow("date-time as number") << one(R"("next_run":null)", R"("next_run":5)") << 0
                                         << "record 1: \"next_run\" is neither";
    QTest::newRow("run count as text") << one(R"("run_count":1)", R"("run_count":"1")") << 0
                                       << "record 1: \"run_count\" is not a whole number";
    // The numbering counts every record of the array, bad ones included, so the empty object in
    // the middle is record 2 and the good ones on both sides are kept.
    QTest::newRow("good ones around a bad one") << "[" + good + ",{}," + good + "]" << 2 << "record 2: no \"name\"";
}

void TestSchedules::unusable_records()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);
    const SchedulesParse parse = schedules_from_json(text);
    QTEST(int(parse.schedules.size()), "usable");
    QCOMPARE(parse.problems.size(), 1);
    // Compares only the beginning, because a message may go on with details such as the text that
    // could not be read.
    QVERIFY2(parse.problems.first().startsWith(problem), qPrintable(parse.problems.first()));
}

void TestSchedules::missing_file_then_first_save_writes_empty_array()
{
    QTemporaryDir dir;
    // The "data" directory does not exist yet, so the first save has to create it along with the
    // file.
    const QString path = dir.filePath(QStringLiteral("data/schedules.json"));
    SchedulesFile file(path, [] { return NOW; });
    const SchedulesFile::Load load = file.load();
    QVERIFY(load.schedules.empty());
    QVERIFY(load.problem.isEmpty());
    // The file was missing at load and is missing still, so nothing has changed. Treating absence
    // as a change would block the first save.
    QVERIFY(!file.changed_on_disk());
    QVERIFY(file.save({}));
    QCOMPARE(read_file(path).value_or("missing"), QByteArray("[]"));
    // A save must also renew what the object remembers of the file. Otherwise its own write would
    // look like a foreign change and the next save would be refused.
    QVERIFY(!file.changed_on_disk());
}

void TestSchedules::unusable_file_content_kept_beside_it_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("usable");
    // Cut off in the middle of a string, as after an interrupted write. Nothing can be read from
    // it, but the bytes must be kept.
    QTest::newRow("not JSON") << QByteArray("[{\"name\": \"half writ") << 0;
    // The second record has only a name, so one of two is usable. The partly read file counts as
    // unusable too, since saving the single good record would lose the other.
    QTest::newRow("one record lacks a key")
        << QByteArray(R"([{"name":"n","automation_name":"a","schedule_type":"daily","schedule_value":"",)"
                      R"("enabled":true,"last_run":null,"next_run":null},{"name":"x"}])")
        << 1;
}

void TestSchedules::unusable_file_content_kept_beside_it()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("data")));
    const QString path = dir.filePath(QStringLiteral("data/schedules.json"));
    // The suffix is the time from the injected clock: 2026-12-15 07:00:00 becomes 20261215_070000.
    const QString kept = path + QStringLiteral(".unreadable-20261215_070000");
    QVERIFY(write_file_atomic(path, content));
    // A copy from an earlier start in the same second is not replaced.
    QVERIFY(write_file_atomic(kept, "older copy"));

    SchedulesFile file(path, [] { return NOW; });
    const SchedulesFile::Load load = file.load();
    QTEST(int(load.schedules.size()), "usable");
    // The plain name is taken by the older copy, so the new one gets "-2". Its content is the file
    // as found, byte for byte.
    QCOMPARE(load.kept_copy, kept + QStringLiteral("-2"));
    QVERIFY2(load.problem.contains(load.kept_copy), qPrintable(load.problem));
    QCOMPARE(read_file(load.kept_copy).value_or("missing"), content);
    QCOMPARE(read_file(kept).value_or("missing"), QByteArray("older copy"));

    // The program goes on: the next save writes what could be read; the copy stays.
    QVERIFY(file.save(load.schedules));
    // The file now holds only the records that could be read. For the row that is not JSON this is
    // an empty array.
    QCOMPARE(read_file(path).value_or("missing"), schedules_to_json(load.schedules));
    QCOMPARE(read_file(load.kept_copy).value_or("missing"), content);
    QVERIFY(!file.changed_on_disk());
}

// Follows the order the class relies on: load() or save() records the state of the file,
// changed_on_disk() compares against it, and save() refuses on a difference until load() has been
// called again.
void TestSchedules::file_changed_on_disk_is_read_not_overwritten()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data/schedules.json"));
    SchedulesFile file(path, [] { return NOW; });
    file.load();
    std::vector<ScheduleItem> mine{ScheduleItem(QStringLiteral("mine"), QStringLiteral("a"), QStringLiteral("daily"),
                                                QString())};
    QVERIFY(file.save(mine));

    // An import replaces the file.
    std::vector<ScheduleItem> imported{ScheduleItem(QStringLiteral("imported"), QStringLiteral("b"),
                                                    QStringLiteral("once"), QString(), false)};
    // Written past the SchedulesFile object, which therefore still remembers the content of its
    // own last save.
    QVERIFY(write_file_atomic(path, schedules_to_json(imported)));
    QVERIFY(file.changed_on_disk());
    QString error;
    QVERIFY(!file.save(mine, &error));
    QVERIFY2(error.contains(QStringLiteral("changed on disk")), qPrintable(error));
    // The refused save must leave the imported content exactly as it was, not just report an
    // error.
    QCOMPARE(read_file(path).value_or("missing"), schedules_to_json(imported));

    const SchedulesFile::Load load = file.load();
    QVERIFY(load.problem.isEmpty());
    QVERIFY(load.schedules == imported);
    QVERIFY(!file.changed_on_disk());
    // Loading has taken over the import as the known state, so the same object may write again.
    QVERIFY(file.save(load.schedules));

    // Removing the file is a change too.
    QVERIFY(QFile::remove(path));
    QVERIFY(file.changed_on_disk());
}

void TestSchedules::unreadable_path_is_never_written()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data/schedules.json"));
    // Something exists at the path but cannot be read as a file. That differs from a missing file,
    // which loads as an empty list without a problem and may be written.
    QVERIFY(QDir().mkpath(path)); // a directory where the file belongs
    SchedulesFile file(path, [] { return NOW; });
    const SchedulesFile::Load load = file.load();
    QVERIFY(load.schedules.empty());
    QVERIFY(load.problem.contains(QStringLiteral("cannot be read")));
    // An unreadable path is not reported as a change, so a caller cannot rely on this function to
    // learn that saving is blocked. The refusal comes from save() itself.
    QVERIFY(!file.changed_on_disk());
    QString error;
    QVERIFY(!file.save({}, &error));
    // The directory must still be there: a refused save may neither remove nor replace what stands
    // at the path.
    QVERIFY(QFileInfo(path).isDir());
}

QTEST_GUILESS_MAIN(TestSchedules)
#include "tst_schedules.moc"
