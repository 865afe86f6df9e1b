/*
 * Answers the history options of the command line and stores the outcome of a headless run.
 * handle_history_options checks the arguments and passes on to a listing or a single-run view;
 * each opens its own HistoryStore, builds its whole text and returns an exit status. For a run
 * that goes ahead, HeadlessRunHistory expects attach before the run and finish after it: the
 * callbacks feed a collector, finish turns that into a record and write stores it. A run that
 * could not start skips the collector and goes straight to write. Errors and store notices go to
 * standard error.
 */
#include "core/history/history_cli.h"

#include "core/base/console_output.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

// EXIT_USAGE is for options that make no sense as typed; EXIT_FAILED is for a history that would
// not open or has no such run.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

void print_error(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Only exactly 1 takes the singular, so 0 gives "0 nodes".
QString counted(qint64 n, const QString &one, const QString &many)
{
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
}

// A run stored without an end time comes back with an invalid date and shows as "-".
QString local_time_text(const QDateTime &when)
{
    return when.isValid() ? when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("-");
}

// A text on indented lines below a heading; nothing when empty.
QString block(const QString &heading, const QString &text)
{
    if (text.isEmpty())
        return {};
    QString body = text;
    // One final newline is dropped, as the format below adds its own; without this the block would
    // end in a line of mere spaces.
    if (body.endsWith(QLatin1Char('\n')))
        body.chop(1);
    // Six spaces match the indent of the first text line below: "a\nb" puts b right under a.
    body.replace(QLatin1Char('\n'), QStringLiteral("\n      "));
    return QStringLiteral("    %1:\n      %2\n").arg(heading, body);
}

// The file is looked for first because opening a store creates a missing database, and merely
// asking for the list should not leave an empty one behind. False covers both a missing file and a
// failed open, so callers that care must tell them apart.
bool open_for_reading(HistoryStore &store, const QString &database_path)
{
    if (!QFileInfo::exists(database_path)) {
        console_print(QStringLiteral("No runs recorded yet (%1)").arg(QDir::toNativeSeparators(database_path)));
        return false;
    }
    QString error;
    QString notice;
    const bool opened = store.open(&error, &notice);
    // Shown even when the open succeeded: a damaged file may have been set aside and a new one
    // started, which explains a list that is suddenly empty.
    if (!notice.isEmpty())
        print_error(QStringLiteral("quorvel-run: %1").arg(notice));
    if (!opened)
        print_error(QStringLiteral("quorvel-run: cannot open the run history: %1").arg(error));
    return opened;
}

int list_runs(const QString &name, const QString &database_path)
{
    HistoryStore store(database_path);
    // No database yet counts as an empty history, not an error; a file that is there but would not
    // open is a failure.
    if (!open_for_reading(store, database_path))
        return QFileInfo::exists(database_path) ? EXIT_FAILED : EXIT_OK;
    HistoryQuery query;
    // An empty name switches the filter off, so the newest runs of all automations are listed.
    query.automation_name = name;
    query.limit = 50;
    const std::vector<HistoryRun> runs = store.runs(query);
    if (runs.empty()) {
        console_print(name.isEmpty() ? QStringLiteral("No runs recorded yet")
                                     : QStringLiteral("No runs of '%1' recorded").arg(name));
        return EXIT_OK;
    }
    QString text;
    for (const HistoryRun &run : runs)
        text += history_run_line(run) + QLatin1Char('\n');
    console_write(text);
    return EXIT_OK;
}

int show_run(const QString &id_text, const QString &database_path)
{
    bool ok = false;
    const qint64 id = id_text.toLongLong(&ok);
    // Ids are given out by SQLite from 1 upwards, so "0", "-3" and "12x" are refused as usage
    // errors before the database is touched.
    if (!ok || id <= 0) {
        print_error(QStringLiteral("quorvel-run: '%1' is not a run id (see --history)").arg(id_text));
        return EXIT_USAGE;
    }
    HistoryStore store(database_path);
    if (!open_for_reading(store, database_path))
        return EXIT_FAILED;
    const std::optional<HistoryRun> run = store.run(id);
    if (!run) {
        print_error(QStringLiteral("quorvel-run: no run %1 in the run history").arg(id));
        return EXIT_FAILED;
    }
    // The texts are filled in by one arg call, which replaces all its places in a single pass: a
    // name or path that itself contains "%5" is printed as it stands.
    QString text = QStringLiteral("Run %1: %2 (%3)\n  Trigger: %4\n  Started: %5\n  Ended: %6\n  Status: %7\n")
                       .arg(run->id)
                       .arg(run->automation_name, QDir::toNativeSeparators(run->file_path), run->trigger,
                            local_time_text(run->started), local_time_text(run->ended), run->status);
    if (!run->message.isEmpty())
        text += QStringLiteral("  Note: %1\n").arg(run->message);
    const std::vector<HistoryNodeRun> nodes = store.node_runs(id);
    text += QStringLiteral("  Nodes: %1\n").arg(nodes.size());
    for (const HistoryNodeRun &node : nodes) {
        text += QStringLiteral("\n  %1 [%2]").arg(node.title, node.state);
        // A negative order marks a node without a place in the run's sequence; it gets no
        // duration, and node_runs lists such nodes last.
        if (node.order >= 0)
            text += QStringLiteral("  %1 s").arg(node.duration_s, 0, 'f', 3);
        if (node.exit_code)
            text += QStringLiteral("  exit code %1").arg(*node.exit_code);
        text += QStringLiteral("\n    Node id: %1\n").arg(node.node_id);
        // An empty text makes block return nothing, so nodes that did not fail get no Error
        // heading.
        text += block(QStringLiteral("Error"), node.state == QLatin1String("failed") ? node.error : QString());
        text += block(QStringLiteral("Output"), node.stdout_text);
        // Left out only when a failed node's standard error equals the error printed just above,
        // so the same text does not appear twice. A failed node with error "boom" and standard
        // error "boom" shows Error alone.
        if (node.stderr_text != node.error || node.state != QLatin1String("failed"))
            text += block(QStringLiteral("Standard error"), node.stderr_text);
        text += block(QStringLiteral("Outputs"), node.outputs_json);
    }
    console_write(text);
    return EXIT_OK;
}

} // namespace

QString history_usage_text()
{
    return QStringLiteral("  --history [NAME]       list the latest recorded runs (of NAME only, if given)\n"
                          "  --history-show RUN_ID  show one recorded run, node by node\n"
                          "  --no-history           run without adding the run to the run history\n"
                          "\n"
                          "Every run, from here, the editor or a schedule, is kept in the run history,\n"
                          "%1\n")
        .arg(QDir::toNativeSeparators(history_database_path()));
}

QString history_run_line(const HistoryRun &run)
{
    QString figures = counted(run.node_count, QStringLiteral("node"), QStringLiteral("nodes")) + QStringLiteral(", ")
                      + counted(run.error_count, QStringLiteral("error"), QStringLiteral("errors"));
    // The id is right-aligned in six columns so that rows line up, and the duration is rounded to
    // one decimal: 4.23 shows as "4.2 s".
    QString line = QStringLiteral("%1  %2  %3  %4  %5  %6  %7 s")
                       .arg(run.id, 6)
                       .arg(local_time_text(run.started), run.automation_name, run.trigger, run.status, figures)
                       .arg(run.duration_s(), 0, 'f', 1);
    // Why it did not start, or why its outputs were not saved, on the same line.
    if (!run.message.isEmpty())
        line += QStringLiteral("  (%1)").arg(QString(run.message).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    return line;
}

std::optional<int> handle_history_options(QStringList &arguments, bool *record, const QString &database_path)
{
    // Taken out before anything is counted, so the checks below see only what is left:
    // "--no-history --history nightly" becomes two arguments with --history first. record may be
    // null.
    if (arguments.removeAll(QStringLiteral("--no-history")) > 0 && record)
        *record = false;
    const qsizetype list_at = arguments.indexOf(QStringLiteral("--history"));
    const qsizetype show_at = arguments.indexOf(QStringLiteral("--history-show"));
    if (list_at < 0 && show_at < 0)
        return std::nullopt;
    if (list_at >= 0 && show_at >= 0) {
        print_error(QStringLiteral("quorvel-run: --history and --history-show cannot be used together"));
        return EXIT_USAGE;
    }
    if (list_at >= 0) {
        // "--history" alone lists everything and "--history nightly" one automation; "nightly
        // --history" is refused, because with two arguments the option has to come first.
        if (arguments.size() > 2 || (arguments.size() == 2 && list_at != 0)) {
            print_error(QStringLiteral("quorvel-run: --history takes at most one automation name"));
            return EXIT_USAGE;
        }
        return list_runs(arguments.size() == 2 ? arguments.at(1).trimmed() : QString(), database_path);
    }
    // Exactly the option and then its value; whether the value is a usable id is checked in
    // show_run.
    if (arguments.size() != 2 || show_at != 0) {
        print_error(QStringLiteral("quorvel-run: --history-show takes one run id"));
        return EXIT_USAGE;
    }
    return show_run(arguments.at(1), database_path);
}

HeadlessRunHistory::HeadlessRunHistory(bool enabled, const QString &automation_name, const QString &file_path,
                                       const QString &database_path)
    : enabled_(enabled), automation_name_(automation_name), file_path_(file_path), database_path_(database_path)
{
}

HeadlessRunHistory::~HeadlessRunHistory() = default;

void HeadlessRunHistory::could_not_start(const QString &reason) { write(could_not_start_record(reason)); }

// The callbacks hold a plain pointer to the collector, so this object must outlive the run that
// uses control. Call it once per object: a second call frees the first collector while an earlier
// control may still point to it.
void HeadlessRunHistory::attach(const std::vector<WorkflowNode> &nodes, RunControl &control)
{
    if (!enabled_)
        return;
    collector_ = std::make_unique<RunRecordCollector>(nodes);
    RunRecordCollector *collector = collector_.get();
    control.on_node_started = [collector](WorkflowNode &node) { collector->node_started(node); };
    control.on_node_result = [collector](WorkflowNode &node, const NodeRunResult &result, double duration_s) {
        collector->node_result(node, result, duration_s);
    };
}

// Without a collector, because recording is off or attach was not called, there is nothing to
// store. When saving failed, the note about it replaces whatever message the collector's record
// carried.
void HeadlessRunHistory::finish(const RunSummary &summary, bool saved, const QString &save_error)
{
    if (!collector_)
        return;
    RunRecord record = collector_->finish(summary);
    record.saved = saved;
    if (!saved)
        record.message = QStringLiteral("outputs not saved: %1").arg(save_error);
    write(record);
}

// Checks enabled_ itself because could_not_start gets here without passing through attach. add_run
// opens the store, so no open call is needed; a failure ends in a warning and is not passed on to
// the caller.
void HeadlessRunHistory::write(const RunRecord &record)
{
    if (!enabled_)
        return;
    HistoryStore store(database_path_);
    QString error;
    QString notice;
    const bool written = store.add_run(automation_name_, file_path_, RunTrigger::Headless, record, &error, &notice)
                             .has_value();
    if (!notice.isEmpty())
        print_error(QStringLiteral("quorvel-run: %1").arg(notice));
    if (!written) {
        print_error(QStringLiteral("quorvel-run: warning: the run was not added to the run history: %1").arg(error));
        return;
    }
    // Opening a store does not apply retention, so it is done here, once the run is safely
    // committed.
    store.trim();
}
