/*
 * Shows the process-wide run log as filtered text beside a metrics table, and exports it from a
 * second thread. The logging methods write only to get_run_log(); its signals bring entries back
 * here, where matching ones are appended to the text. A changed filter rebuilds the text from the
 * whole log, and a timer refreshes the table. An export hands a snapshot of the entries to a
 * LogExport, whose export_done signal restores the buttons and logs the outcome.
 */
#include "features/debug_console.h"

#include "core/base/console_output.h"
#include "core/base/file_io.h"
#include "core/run/log_format.h"
#include "features/feature_widgets.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

namespace {

// Each refresh goes through all entries held, so it runs on this interval and not on each new
// entry.
constexpr int METRICS_INTERVAL_MS = 5000;
// The first choice in both combo boxes. The filter fields start out with the same text in the
// header, so the two must stay equal.
const char *const ALL = "All";

const char CONSOLE_STYLE[] = R"(
QPushButton {
    padding: 8px 16px;
    background-color: #3e3e42;
    border: 1px solid #555555;
    border-radius: 4px;
    font-weight: 600;
}
QPushButton:hover { background-color: #4f4f53; }
QPushButton:pressed { background-color: #2d2d30; }
QComboBox {
    padding: 8px;
    border: 1px solid #3e3e42;
    border-radius: 4px;
    background-color: #2d2d30;
}
QSplitter::handle { background-color: #3e3e42; }
QTableWidget {
    border: none;
    gridline-color: #3e3e42;
}
QHeaderView::section {
    background-color: #2d2d30;
    padding: 4px;
    border: 1px solid #3e3e42;
}
QTextEdit {
    font-family: Consolas;
    font-size: 10pt;
    border: 1px solid #3e3e42;
    border-radius: 6px;
    padding: 8px;
    background-color: #1e1e1e;
}
)";


} // namespace

// Both values are moved into const members, so run() can read them on its own thread without a
// lock.
LogExport::LogExport(JsonArray entries, QString file_name, QObject *parent)
    : QThread(parent), entries_(std::move(entries)), file_name_(std::move(file_name))
{
}

// Runs on the new thread and therefore touches no widget; the outcome leaves through export_done.
void LogExport::run()
{
    QString error;
    if (!write_file_atomic(file_name_, log_export_bytes(entries_), &error)) {
        // An empty error means success to the receiver, so a failed write that gave no reason gets
        // a text here.
        if (error.isEmpty())
            error = QStringLiteral("could not write %1").arg(file_name_);
        console_print(error);
    }
    // Emitted from the worker thread. A receiver living in the user-interface thread gets it
    // queued and handles it there.
    emit export_done(error);
}

DebugConsole::DebugConsole(QWidget *parent) : QWidget(parent)
{
    // The timer fires only from the event loop, so it can be started before setup_ui has built the
    // table that update_metrics fills.
    _update_timer = new QTimer(this);
    _update_timer->setInterval(METRICS_INTERVAL_MS);
    connect(_update_timer, &QTimer::timeout, this, &DebugConsole::update_metrics);
    _update_timer->start();

    setup_ui();
    apply_styles();

    // Follow the process-wide log first, then show what it already holds, so
    // nothing written meanwhile is missed.
    RunLog *log = get_run_log();
    connect(log, &RunLog::entry_added, this, &DebugConsole::_on_entry_added);
    connect(log, &RunLog::cleared, this, &DebugConsole::_on_log_cleared);
    // Names from entries logged before this console existed; later ones arrive through
    // _on_entry_added.
    for (const QString &name : log->node_names())
        _add_node_choice(name);
    update_log_display();
    update_metrics();
}

DebugConsole::~DebugConsole()
{
    // An export still writing finishes first: its thread must not outlive its object.
    if (worker) {
        // Disconnecting first keeps a result that is still queued from reaching a console being
        // destroyed. The wait then blocks until run() has returned, and only after that may the
        // thread object be deleted.
        worker->disconnect(this);
        worker->wait();
        delete worker.data();
    }
}

void DebugConsole::setup_ui()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto *title = new QLabel(QStringLiteral("Debug Console"), this);
    title->setFont(segoe_font(28, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    layout->addWidget(styled_label(QStringLiteral("Live application logs and performance metrics"), segoe_font(13),
                                   QStringLiteral("color: #a0a0a0; margin-bottom: 16px;"), this, Qt::AlignCenter));

    // "&&": a single ampersand would be taken as a keyboard mnemonic and not shown.
    auto *filters = new QGroupBox(QStringLiteral("Filters && Actions"), this);
    filters->setFont(segoe_font(12, QFont::DemiBold));
    auto *filters_layout = new QHBoxLayout(filters);
    filters_layout->setSpacing(12);
    filters_layout->addWidget(new QLabel(QStringLiteral("Level:"), filters));
    level_combo = new QComboBox(filters);
    level_combo->addItems({QLatin1String(ALL), QStringLiteral("ERROR"), QStringLiteral("WARNING"),
                           QStringLiteral("INFO"), QStringLiteral("DEBUG")});
    filters_layout->addWidget(level_combo);
    filters_layout->addWidget(new QLabel(QStringLiteral("Node:"), filters));
    node_combo = new QComboBox(filters);
    node_combo->addItem(QLatin1String(ALL));
    filters_layout->addWidget(node_combo);
    filters_layout->addStretch();
    clear_button = new QPushButton(QStringLiteral("Clear Logs"), filters);
    export_button = new QPushButton(QStringLiteral("Export Logs"), filters);
    filters_layout->addWidget(clear_button);
    filters_layout->addWidget(export_button);
    layout->addWidget(filters);

    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setHandleWidth(10);
    log_display = new QTextEdit(splitter);
    log_display->setReadOnly(true);
    log_display->setFont(QFont(QStringLiteral("Consolas"), 10));
    splitter->addWidget(log_display);

    metrics_widget = new QWidget(splitter);
    auto *metrics_layout = new QVBoxLayout(metrics_widget);
    metrics_layout->setContentsMargins(0, 0, 0, 0);
    auto *metrics_group = new QGroupBox(QStringLiteral("Performance Metrics"), metrics_widget);
    metrics_group->setFont(segoe_font(12, QFont::DemiBold));
    auto *group_layout = new QVBoxLayout(metrics_group);
    // Starts without rows: update_metrics takes a row count of 0 as the sign that the items must
    // still be created.
    metrics_table = new QTableWidget(0, 2, metrics_group);
    metrics_table->setHorizontalHeaderLabels({QStringLiteral("Metric"), QStringLiteral("Value")});
    metrics_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    metrics_table->verticalHeader()->setVisible(false);
    metrics_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    group_layout->addWidget(metrics_table);
    metrics_layout->addWidget(metrics_group);
    splitter->addWidget(metrics_widget);
    // Starting widths in the ratio 2 to 1, log to metrics; the user can drag the handle.
    splitter->setSizes({800, 400});
    layout->addWidget(splitter, 1);

    // Connected only now because adding the first item to a combo box changes its current text.
    // Connected earlier, filter_logs would run before log_display exists.
    connect(level_combo, &QComboBox::currentTextChanged, this, &DebugConsole::filter_logs);
    connect(node_combo, &QComboBox::currentTextChanged, this, &DebugConsole::filter_logs);
    connect(clear_button, &QPushButton::clicked, this, &DebugConsole::clear_logs);
    connect(export_button, &QPushButton::clicked, this, &DebugConsole::export_logs);

    update_metrics();
}

// Set on the console itself, so the rules reach all the child widgets.
void DebugConsole::apply_styles() { setStyleSheet(group_box_style() + QString::fromUtf8(CONSOLE_STYLE)); }

// Nothing is drawn here; the line shows when the log announces the entry and it passes the filter.
void DebugConsole::add_log(const QString &level, const QString &message, const std::optional<QString> &node_id,
                           const std::optional<QString> &node_name)
{
    get_run_log()->add_log(level, message, node_id, node_name);
}

void DebugConsole::log_node_execution(const QString &node_name, bool success, double execution_time_s,
                                      const std::optional<QString> &error)
{
    get_run_log()->log_node_execution(node_name, success, execution_time_s, error);
}

void DebugConsole::log_workflow_start(const QString &workflow_name) { get_run_log()->log_workflow_start(workflow_name); }

void DebugConsole::log_workflow_end(const QString &workflow_name, bool success, double total_time_s)
{
    get_run_log()->log_workflow_end(workflow_name, success, total_time_s);
}

// Returned by value, so the result does not change as the log goes on.
std::vector<LogEntry> DebugConsole::logs() const { return get_run_log()->entries(); }

// log_added goes out for each entry, whether the filter shows it or not; only the text view is
// filtered.
void DebugConsole::_on_entry_added(const LogEntry &entry)
{
    // An entry may have no node name or an empty one; neither may add a blank choice to the combo
    // box.
    if (entry.node_name && !entry.node_name->isEmpty())
        _add_node_choice(*entry.node_name);
    emit log_added(entry);
    if (_log_matches_filter(entry))
        _append_single_log(entry);
}

// _node_names mirrors the items of node_combo except "All", so a name seen before is not added
// twice. Whoever clears one must clear the other, as _on_log_cleared does.
void DebugConsole::_add_node_choice(const QString &node_name)
{
    if (_node_names.contains(node_name))
        return;
    _node_names.insert(node_name);
    node_combo->addItem(node_name);
}

// Uses the fields that filter_logs keeps in step with the combo boxes, so a new line is judged by
// the same filter as the text already shown.
bool DebugConsole::_log_matches_filter(const LogEntry &entry) const
{
    return log_matches_filter(entry, _current_level_filter, _current_node_filter);
}

void DebugConsole::_append_single_log(const LogEntry &entry)
{
    // A cursor separate from the widget's visible one, so the line goes to the end wherever the
    // user has clicked.
    QTextCursor cursor(log_display->document());
    cursor.movePosition(QTextCursor::End);
    // Every line starts with its time, so a view that is not empty holds more
    // than white space; asking the document avoids copying its whole text.
    if (!log_display->document()->isEmpty())
        cursor.insertText(QStringLiteral("\n"));
    // The line break goes before an entry and not after it, which gives the same text as the join
    // in update_log_display.
    cursor.insertText(format_log_entry(entry));
    // Scrolls to the newest line; it also drops a selection the user had made.
    log_display->moveCursor(QTextCursor::End);
}

// Rebuilds the view from the log. The lines are gathered first and set in one call, so the
// document is not changed once per entry.
void DebugConsole::update_log_display()
{
    log_display->clear();
    const QString level = level_combo->currentText();
    const QString node = node_combo->currentText();
    QStringList lines;
    for (const LogEntry &entry : get_run_log()->entries())
        if (log_matches_filter(entry, level, node))
            lines.append(format_log_entry(entry));
    if (!lines.isEmpty())
        log_display->setPlainText(lines.join(u'\n'));
    log_display->moveCursor(QTextCursor::End);
}

// The fields are set before the rebuild, so entries that arrive later are tested against the
// filter now on display.
void DebugConsole::filter_logs()
{
    _current_level_filter = level_combo->currentText();
    _current_node_filter = node_combo->currentText();
    update_log_display();
}

// The view is not touched here: _on_log_cleared resets it, and does so too when other code clears
// the log.
void DebugConsole::clear_logs() { get_run_log()->clear(); }

// The level filter survives a clear, but the node filter falls back to "All". Emptying and
// refilling node_combo changes its current text, which runs filter_logs and brings
// _current_node_filter along.
void DebugConsole::_on_log_cleared()
{
    log_display->clear();
    _node_names.clear();
    // The table keeps its rows, so with an empty cache the update_metrics call below writes each
    // value anew.
    _cached_metrics.clear();
    node_combo->clear();
    node_combo->addItem(QLatin1String(ALL));
    update_metrics();
}

// The first call creates the items and fills the cache; later calls replace only values that
// differ from the cached ones.
void DebugConsole::update_metrics()
{
    const auto rows = log_metrics_rows(get_run_log()->entries(), QDateTime::currentDateTime());
    if (metrics_table->rowCount() == 0) {
        metrics_table->setRowCount(int(rows.size()));
        for (int row = 0; row < int(rows.size()); ++row) {
            metrics_table->setItem(row, 0, new QTableWidgetItem(rows[size_t(row)].first));
            metrics_table->setItem(row, 1, new QTableWidgetItem(rows[size_t(row)].second));
            _cached_metrics.insert(rows[size_t(row)].first, rows[size_t(row)].second);
        }
        return;
    }
    // Only the value column is written from here on, so log_metrics_rows must keep giving the same
    // names in the same order and number as on the first call.
    for (int row = 0; row < int(rows.size()); ++row) {
        const auto &[name, value] = rows[size_t(row)];
        const auto cached = _cached_metrics.constFind(name);
        if (cached != _cached_metrics.cend() && *cached == value)
            continue;
        // The table owns its items and deletes the one replaced here.
        metrics_table->setItem(row, 1, new QTableWidgetItem(value));
        _cached_metrics.insert(name, value);
    }
}

void DebugConsole::export_logs()
{
    // Disabling the button stops clicks only; this also stops a direct call of the public slot
    // while an export is under way.
    if (worker)
        return;
    try {
        const QString file_name = log_export_file_name(QDateTime::currentDateTime());
        JsonArray entries;
        // Converted on this thread into a list of its own, so entries logged during the export do
        // not get into the file.
        for (const LogEntry &entry : get_run_log()->entries())
            entries.emplace_back(log_entry_to_json(entry));
        // Created without a parent: either the deleteLater below or the console's destructor
        // deletes it.
        auto *export_worker = new LogExport(std::move(entries), file_name);
        // Naming this as the context makes the lambda run on the console's thread and lets the
        // destructor cut the connection.
        connect(export_worker, &LogExport::export_done, this,
                [this, file_name](const QString &error) { _on_export_done(file_name, error); });
        // QThread::finished comes after run() has returned, so the object is not deleted while its
        // thread still works.
        connect(export_worker, &QThread::finished, export_worker, &QObject::deleteLater);
        worker = export_worker;
        export_button->setEnabled(false);
        clear_button->setEnabled(false);
        export_button->setText(QStringLiteral("Exporting..."));
        export_worker->start();
    } catch (const std::exception &e) {
        add_log(QStringLiteral("ERROR"), QStringLiteral("Export failed: %1").arg(QString::fromUtf8(e.what())));
    }
}

// Runs on the console's thread. The outcome is logged after the snapshot was taken, so it appears
// in the view but not in the exported file.
void DebugConsole::_on_export_done(const QString &file_name, const QString &error)
{
    export_button->setEnabled(true);
    clear_button->setEnabled(true);
    export_button->setText(QStringLiteral("Export Logs"));
    // Only lets go of the pointer so that the next export can start; the thread object is deleted
    // through its finished signal.
    worker = nullptr;
    if (error.isEmpty())
        // The full path: the file goes to the working directory, which the user may not know.
        add_log(QStringLiteral("INFO"),
                QStringLiteral("Logs exported to %1").arg(QDir::toNativeSeparators(QFileInfo(file_name).absoluteFilePath())));
    else
        add_log(QStringLiteral("ERROR"), QStringLiteral("Export failed: %1").arg(error));
}
