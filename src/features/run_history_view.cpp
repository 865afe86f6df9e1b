/*
 * Shows recorded runs in a table, with the nodes of the selected run and the text of the selected
 * node below it. Database reads run on worker threads through QtConcurrent: refresh() starts a
 * listing load and on_run_selected() a detail load, and two future watchers hand the results to
 * show_listing() and show_detail() on the widget's thread. Rows of the runs table index runs_, and
 * rows of the nodes table index detail_.nodes, so table and vector must change together with the
 * table's signals blocked. A run id of 0 stands for no run throughout.
 */
#include "features/run_history_view.h"

#include "core/automation/automation_file.h"
#include "core/history/history_recorder.h"
#include "features/feature_widgets.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// These two texts double as the "no filter" markers: refresh() compares the current combo text
// with them and leaves the query field unset on a match, so the combos must be filled from the
// same constants.
const QString ALL_AUTOMATIONS = QStringLiteral("All automations");
const QString ALL_STATUSES = QStringLiteral("All statuses");
// Most runs listed at once; the filters reach older ones.
constexpr int LISTED_RUNS = 500;

// Appended after group_box_style() in the constructor, so where both have a rule of equal weight,
// the one here wins. Set on the view, it reaches the child widgets as well.
const char HISTORY_STYLE[] = R"(
QPushButton {
    padding: 6px 14px;
    background-color: #3e3e42;
    border: 1px solid #555555;
    border-radius: 4px;
    font-weight: 600;
}
QPushButton:hover { background-color: #4f4f53; }
QPushButton:pressed { background-color: #2d2d30; }
QPushButton:disabled { color: #6a6a6a; background-color: #2d2d30; }
QComboBox {
    padding: 6px;
    border: 1px solid #3e3e42;
    border-radius: 4px;
    background-color: #2d2d30;
    min-width: 150px;
}
QSplitter::handle { background-color: #3e3e42; }
QTableWidget {
    color: #e0e0e0;
    border: 1px solid #3e3e42;
    gridline-color: #3e3e42;
    background-color: #1e1e1e;
    alternate-background-color: #252526;
    selection-background-color: #0e639c;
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
    padding: 6px;
    background-color: #1e1e1e;
}
)";

// Serves both run statuses and node states, since both tables colour their text here. Text that
// matches none of the cases gets the light grey used for ordinary text, so an unknown status still
// shows.
QColor status_colour(const QString &status)
{
    if (status == run_record_status::SUCCEEDED)
        return QColor(0x4e, 0xc9, 0x6b);
    if (status == run_record_status::STOPPED || status == node_record_state::NOT_RUN)
        return QColor(0xd7, 0xba, 0x7d);
    if (status == run_record_status::FAILED || status == run_record_status::COULD_NOT_START)
        return QColor(0xf4, 0x87, 0x71);
    return QColor(0xe0, 0xe0, 0xe0);
}

// Leaves out the editable flag, so the cell can be selected but not changed. The caller passes the
// item to setItem(), which makes the table its owner.
QTableWidgetItem *cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

// Starts with no rows; the show methods set the row count. Selection is by whole single rows,
// which lets selected_run() and on_node_selected() take the row of the first selected item as the
// answer.
QTableWidget *history_table(const QStringList &headers, QWidget *parent)
{
    auto *table = new QTableWidget(0, int(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setAlternatingRowColors(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(24);
    table->horizontalHeader()->setStretchLastSection(true);
    // Columns fit their contents, except the last, where the stretch setting above overrides this
    // mode and fills the remaining width.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->setWordWrap(false);
    return table;
}

// Runs on a worker thread, so it touches no widgets and opens a store of its own instead of
// sharing one with the view. If the store does not open, the runs and names stay empty and the
// listing carries whatever text open() put in problem and notice.
HistoryListing load_listing(const QString &path, const HistoryQuery &query)
{
    HistoryListing listing;
    HistoryStore store(path);
    if (!store.open(&listing.problem, &listing.notice))
        return listing;
    listing.runs = store.runs(query);
    listing.automation_names = store.automation_names();
    return listing;
}

// Also runs on a worker thread with its own store. The run id is set before the store is opened,
// because show_detail() matches the result to the selection by it; a store that does not open
// gives a detail with that id and no nodes.
HistoryRunDetail load_detail(const QString &path, qint64 run_id)
{
    HistoryRunDetail detail;
    detail.run_id = run_id;
    HistoryStore store(path);
    if (store.open())
        detail.nodes = store.node_runs(run_id);
    return detail;
}

// Appends a heading and its body, with a blank line before each section but the first. An empty
// body adds nothing, so callers can pass optional texts unchecked.
void add_section(QString &text, const QString &heading, const QString &body)
{
    if (body.isEmpty())
        return;
    QString trimmed = body;
    while (trimmed.endsWith(QLatin1Char('\n')))
        trimmed.chop(1);
    if (!text.isEmpty())
        text += QStringLiteral("\n\n");
    // Both values go into one arg() call, which replaces the markers in a single pass. With two
    // chained calls, a "%2" inside the heading would be taken for a marker.
    text += QStringLiteral("%1\n%2").arg(heading, trimmed);
}

} // namespace

// Picks the unit by size: 0.25 gives "250 ms", 12.34 gives "12.3 s", and 125.9 is cut to 125 whole
// seconds and gives "2 min 05 s". The seconds after minutes are padded to two digits.
QString history_duration_text(double seconds)
{
    if (seconds < 1.0)
        return QStringLiteral("%1 ms").arg(qRound(seconds * 1000.0));
    if (seconds < 60.0)
        return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
    const qint64 whole = qint64(seconds);
    return QStringLiteral("%1 min %2 s").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

RunHistoryView::RunHistoryView(const QString &database_path, QWidget *parent)
    : QWidget(parent), database_path_(database_path)
{
    setStyleSheet(group_box_style() + QString::fromUtf8(HISTORY_STYLE));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);

    auto *title = styled_label(QStringLiteral("Run History"), segoe_font(20, QFont::Bold), QString(), this,
                               Qt::AlignCenter);
    layout->addWidget(title);
    layout->addWidget(styled_label(QStringLiteral("Every run of every automation, from the editor, the scheduler and "
                                                  "quorvel-run, kept across restarts"),
                                   segoe_font(11), QStringLiteral("color: #a0a0a0;"), this, Qt::AlignCenter));

    auto *bar = new QHBoxLayout();
    bar->setSpacing(8);
    bar->addWidget(new QLabel(QStringLiteral("Automation:"), this));
    automation_combo = new QComboBox(this);
    automation_combo->addItem(ALL_AUTOMATIONS);
    bar->addWidget(automation_combo);
    bar->addWidget(new QLabel(QStringLiteral("Status:"), this));
    status_combo = new QComboBox(this);
    status_combo->addItems({ALL_STATUSES, run_record_status::SUCCEEDED, run_record_status::FAILED,
                            run_record_status::STOPPED, run_record_status::COULD_NOT_START});
    bar->addWidget(status_combo);
    bar->addStretch();
    refresh_button = new QPushButton(feature_icon(QStringLiteral("refresh-cw")), QStringLiteral("Refresh"), this);
    bar->addWidget(refresh_button);
    layout->addLayout(bar);

    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->setHandleWidth(8);
    runs_table = history_table({QStringLiteral("Started"), QStringLiteral("Automation"), QStringLiteral("Trigger"),
                                QStringLiteral("Status"), QStringLiteral("Duration"), QStringLiteral("Nodes"),
                                QStringLiteral("Errors")},
                               splitter);
    splitter->addWidget(runs_table);

    auto *detail = new QWidget(splitter);
    auto *detail_layout = new QVBoxLayout(detail);
    detail_layout->setContentsMargins(0, 0, 0, 0);
    detail_layout->setSpacing(6);
    auto *detail_bar = new QHBoxLayout();
    summary_label = new QLabel(QStringLiteral("Select a run to see its nodes."), detail);
    summary_label->setStyleSheet(QStringLiteral("color: #a0a0a0;"));
    summary_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detail_bar->addWidget(summary_label, 1);
    open_button = new QPushButton(feature_icon(QStringLiteral("folder")), QStringLiteral("Open automation"), detail);
    run_again_button = new QPushButton(feature_icon(QStringLiteral("play")), QStringLiteral("Run again"), detail);
    detail_bar->addWidget(open_button);
    detail_bar->addWidget(run_again_button);
    detail_layout->addLayout(detail_bar);

    auto *detail_splitter = new QSplitter(Qt::Horizontal, detail);
    detail_splitter->setHandleWidth(8);
    nodes_table = history_table({QStringLiteral("Node"), QStringLiteral("State"), QStringLiteral("Duration"),
                                 QStringLiteral("Exit code")},
                                detail_splitter);
    detail_text = new QTextEdit(detail_splitter);
    detail_text->setReadOnly(true);
    detail_text->setLineWrapMode(QTextEdit::NoWrap);
    detail_text->setPlaceholderText(QStringLiteral("Select a node to see its output and error."));
    detail_splitter->addWidget(nodes_table);
    detail_splitter->addWidget(detail_text);
    // Stretch factors go by position, so they rely on the order of the addWidget() calls above:
    // the nodes table gets 2 parts of the extra width and the text 3.
    detail_splitter->setStretchFactor(0, 2);
    detail_splitter->setStretchFactor(1, 3);
    detail_layout->addWidget(detail_splitter, 1);
    splitter->addWidget(detail);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);

    // Connected only after both combos are filled, because adding the first item changes the
    // current text and would start a load during construction.
    connect(automation_combo, &QComboBox::currentTextChanged, this, &RunHistoryView::refresh);
    connect(status_combo, &QComboBox::currentTextChanged, this, &RunHistoryView::refresh);
    connect(refresh_button, &QPushButton::clicked, this, &RunHistoryView::refresh);
    connect(runs_table, &QTableWidget::itemSelectionChanged, this, &RunHistoryView::on_run_selected);
    connect(nodes_table, &QTableWidget::itemSelectionChanged, this, &RunHistoryView::on_node_selected);
    // The view only emits a request with the automation's name; opening and running are left to
    // whoever is connected. The selection is looked up at the click, as the listing may have been
    // replaced since the button was enabled.
    connect(open_button, &QPushButton::clicked, this, [this] {
        if (const HistoryRun *run = selected_run())
            emit open_automation_requested(run->automation_name);
    });
    connect(run_again_button, &QPushButton::clicked, this, [this] {
        if (const HistoryRun *run = selected_run())
            emit run_again_requested(run->automation_name);
    });
    // The watchers report through the event loop of the thread they live in, so the show methods
    // can touch widgets. They are connected before the first refresh() below, so its result has a
    // receiver.
    connect(&list_watcher_, &QFutureWatcher<HistoryListing>::finished, this,
            [this] { show_listing(list_watcher_.result()); });
    connect(&detail_watcher_, &QFutureWatcher<HistoryRunDetail>::finished, this,
            [this] { show_detail(detail_watcher_.result()); });
    // Runs of this process appear as they are written; those of other
    // processes (quorvel-run from cron) on the next refresh or showing.
    if (get_history_recorder()->database_path() == database_path_)
        connect(get_history_recorder(), &HistoryRecorder::run_recorded, this, &RunHistoryView::refresh);

    // Nothing is selected yet, so this starts both buttons disabled.
    update_buttons();
    refresh();
}

// A function started by QtConcurrent::run cannot be cancelled, so the view waits for a running
// load to end. Waiting does not deliver the finished signals, so no show method runs during
// destruction.
RunHistoryView::~RunHistoryView()
{
    list_watcher_.waitForFinished();
    detail_watcher_.waitForFinished();
}

// Reloads whenever the view is shown, except while a load is running. On a first showing the
// constructor's load may still be under way, and another request would only make show_listing()
// drop that result and load again.
void RunHistoryView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!is_loading())
        refresh();
}

bool RunHistoryView::is_loading() const { return list_watcher_.isRunning() || detail_watcher_.isRunning(); }

// Starts a listing load with the filters as they are now. At most one runs at a time; requests
// made meanwhile collapse into the single refresh_again_ flag, so five filter changes during a
// load cause one more load, with the last choice.
void RunHistoryView::refresh()
{
    if (list_watcher_.isRunning()) {
        refresh_again_ = true; // the filters changed while the last load ran
        return;
    }
    HistoryQuery query;
    query.limit = LISTED_RUNS;
    if (automation_combo->currentText() != ALL_AUTOMATIONS)
        query.automation_name = automation_combo->currentText();
    if (status_combo->currentText() != ALL_STATUSES)
        query.status = status_combo->currentText();
    list_watcher_.setFuture(QtConcurrent::run(load_listing, database_path_, query));
}

// Replaces the listing while keeping the filter choice and, where possible, the selected run. The
// steps depend on order: the id to keep is read first, then the combo, runs_ and the table are
// refilled, and the row is looked up last.
void RunHistoryView::show_listing(const HistoryListing &listing)
{
    // The listing was made for filters that may have changed, so it is dropped unseen. The load
    // has finished by now, so refresh() starts a new one at once, and wanted_run_ stays set for
    // the next listing.
    if (refresh_again_) {
        refresh_again_ = false;
        refresh();
        return;
    }
    // Must come before runs_ is replaced, because selected_run_id() turns the table's old row into
    // an id through the old vector. A nonzero wanted_run_ takes precedence over the current
    // selection.
    const qint64 keep = wanted_run_ ? wanted_run_ : selected_run_id();

    // The automation choices follow the database; the choice made stays.
    const QString chosen = automation_combo->currentText();
    {
        // Without the block, clearing and refilling the combo would emit currentTextChanged and
        // call refresh(), so each listing would start another load without end.
        const QSignalBlocker block(automation_combo);
        automation_combo->clear();
        automation_combo->addItem(ALL_AUTOMATIONS);
        automation_combo->addItems(listing.automation_names);
        // The chosen name is put back even if the database no longer lists it, because
        // setCurrentText() on this combo can only pick an existing item. Otherwise the filter
        // would silently jump to another choice.
        if (chosen != ALL_AUTOMATIONS && !listing.automation_names.contains(chosen))
            automation_combo->addItem(chosen);
        automation_combo->setCurrentText(chosen);
    }

    runs_ = listing.runs;
    {
        // Keeps on_run_selected() from being called while the rows are removed and refilled, when
        // table and runs_ do not yet match.
        const QSignalBlocker block(runs_table);
        runs_table->setRowCount(0);
        runs_table->setRowCount(int(runs_.size()));
        for (int row = 0; row < int(runs_.size()); ++row) {
            const HistoryRun &run = runs_[size_t(row)];
            runs_table->setItem(row, 0, cell(run.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
            runs_table->setItem(row, 1, cell(run.automation_name));
            runs_table->setItem(row, 2, cell(run.trigger));
            QTableWidgetItem *status = cell(run.status);
            status->setForeground(status_colour(run.status));
            if (!run.message.isEmpty())
                status->setToolTip(run.message);
            runs_table->setItem(row, 3, status);
            runs_table->setItem(row, 4, cell(history_duration_text(run.duration_s())));
            runs_table->setItem(row, 5, cell(QString::number(run.node_count)));
            runs_table->setItem(row, 6, cell(QString::number(run.error_count)));
            runs_table->item(row, 0)->setData(Qt::UserRole, run.id);
        }
    }
    // A problem comes before a notice, and a notice before the hint for an empty list. With none
    // of these the label is left alone, so the summary of a run that stays selected survives a
    // refresh.
    if (!listing.problem.isEmpty()) {
        summary_label->setText(QStringLiteral("The run history cannot be read: %1").arg(listing.problem));
    } else if (!listing.notice.isEmpty()) {
        summary_label->setText(listing.notice);
    } else if (runs_.empty()) {
        summary_label->setText(QStringLiteral("No runs recorded yet. Runs from the editor, the scheduler and "
                                              "quorvel-run appear here."));
    }

    int keep_row = -1;
    for (int row = 0; row < int(runs_.size()); ++row) {
        if (runs_[size_t(row)].id == keep)
            keep_row = row;
    }
    // Cleared whether or not the run was found, so the wish applies to one listing only and later
    // refreshes follow the user's own selection.
    wanted_run_ = 0;
    if (keep_row >= 0) {
        const QSignalBlocker block(runs_table);
        runs_table->selectRow(keep_row);
    } else {
        // The run is not in the new listing or none was selected. Resetting detail_ matters as
        // well as clearing the widgets: on_run_selected() skips the load when detail_ already
        // holds the run's id, and would then leave the emptied table empty.
        nodes_table->setRowCount(0);
        detail_text->clear();
        detail_ = {};
    }
    update_buttons();
    emit loaded();
}

// Gives 0 for a row outside the listing, the same value selected_run_id() uses for no selection.
qint64 RunHistoryView::run_id_at(int row) const
{
    return row >= 0 && row < int(runs_.size()) ? runs_[size_t(row)].id : 0;
}

// Returns a pointer into runs_, or null without a selection. It is valid only until show_listing()
// replaces the vector, so use it at once and do not store it.
const HistoryRun *RunHistoryView::selected_run() const
{
    const QList<QTableWidgetItem *> selected = runs_table->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    const int row = selected.first()->row();
    return row >= 0 && row < int(runs_.size()) ? &runs_[size_t(row)] : nullptr;
}

qint64 RunHistoryView::selected_run_id() const
{
    const HistoryRun *run = selected_run();
    return run ? run->id : 0;
}

// Shows the summary from the listing at once and fetches the nodes in the background. The buttons
// are updated before the null check, so that losing the selection disables them too.
void RunHistoryView::on_run_selected()
{
    update_buttons();
    const HistoryRun *run = selected_run();
    if (!run)
        return;
    QString summary = QStringLiteral("Run %1 of %2, %3, %4: %5 node(s), %6 error(s), %7")
                          .arg(run->id)
                          .arg(run->automation_name, run->trigger, run->status)
                          .arg(run->node_count)
                          .arg(run->error_count)
                          .arg(history_duration_text(run->duration_s()));
    if (!run->message.isEmpty())
        summary += QStringLiteral(" (%1)").arg(run->message);
    summary_label->setText(summary);
    // The nodes of this run are already shown, so selecting it again needs no load.
    if (detail_.run_id == run->id)
        return;
    // Blocks until an earlier detail load ends, so that at most one runs at a time. No events are
    // processed while waiting, so runs_ is not replaced and the run pointer stays valid for the
    // next line.
    detail_watcher_.waitForFinished();
    detail_watcher_.setFuture(QtConcurrent::run(load_detail, database_path_, run->id));
}

void RunHistoryView::show_detail(const HistoryRunDetail &detail)
{
    // A later selection wins over a detail that arrives late.
    if (detail.run_id != selected_run_id())
        return;
    detail_ = detail;
    // Selection signals are held back while rows are replaced, so on_node_selected() is not called
    // on a half-filled table.
    const QSignalBlocker block(nodes_table);
    nodes_table->setRowCount(0);
    nodes_table->setRowCount(int(detail_.nodes.size()));
    for (int row = 0; row < int(detail_.nodes.size()); ++row) {
        const HistoryNodeRun &node = detail_.nodes[size_t(row)];
        nodes_table->setItem(row, 0, cell(node.title));
        QTableWidgetItem *state = cell(node.state);
        state->setForeground(status_colour(node.state));
        nodes_table->setItem(row, 1, state);
        // A negative order leaves the duration blank instead of showing a time.
        nodes_table->setItem(row, 2, cell(node.order >= 0 ? history_duration_text(node.duration_s) : QString()));
        // The exit code is optional: a missing one gives an empty cell, which keeps it apart from
        // an exit code of 0.
        nodes_table->setItem(row, 3, cell(node.exit_code ? QString::number(*node.exit_code) : QString()));
    }
    detail_text->clear();
    // The first failed node is what the user came for.
    int first = detail_.nodes.empty() ? -1 : 0;
    for (int row = 0; row < int(detail_.nodes.size()); ++row) {
        if (detail_.nodes[size_t(row)].state == node_record_state::FAILED) {
            first = row;
            break;
        }
    }
    if (first >= 0) {
        nodes_table->selectRow(first);
        // Called directly because the blocker above also holds back the signal that selectRow()
        // would cause. With no nodes, first is -1 and the text stays empty.
        on_node_selected();
    }
    emit loaded();
}

// Builds the text from detail_, which the last detail load filled, so no database access is
// needed. An empty selection leaves the text as it is.
void RunHistoryView::on_node_selected()
{
    const QList<QTableWidgetItem *> selected = nodes_table->selectedItems();
    if (selected.isEmpty())
        return;
    const int row = selected.first()->row();
    if (row < 0 || row >= int(detail_.nodes.size()))
        return;
    const HistoryNodeRun &node = detail_.nodes[size_t(row)];
    QString text;
    // The body here is never empty, so this section is always present and comes first. A start
    // time that is not valid is shown as "Did not run".
    add_section(text, QStringLiteral("Node: %1 (%2)").arg(node.title, node.node_id),
                node.started.isValid() ? QStringLiteral("Started %1").arg(node.started.toString(
                                             QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")))
                                       : QStringLiteral("Did not run"));
    add_section(text, QStringLiteral("Error:"), node.error);
    add_section(text, QStringLiteral("Output:"), node.stdout_text);
    // When the error is the same text as the standard error, it is already shown under "Error:"
    // and is not repeated.
    if (node.stderr_text != node.error)
        add_section(text, QStringLiteral("Standard error:"), node.stderr_text);
    add_section(text, QStringLiteral("Outputs:"), node.outputs_json);
    detail_text->setPlainText(text);
}

// Sets both buttons and their tooltips from the selected run. The file is looked for only when
// this is called, on a selection change or a new listing, so a file removed in between shows up at
// the next of these.
void RunHistoryView::update_buttons()
{
    const HistoryRun *run = selected_run();
    // Only an automation that still has its file in the library can be opened or run.
    const bool usable = run && !automation_file_path(run->automation_name).isEmpty()
                        && QFileInfo::exists(automation_file_path(run->automation_name));
    open_button->setEnabled(usable);
    run_again_button->setEnabled(usable);
    // The reason is given only when a run is selected but its file is gone. In other cases the
    // empty text removes an earlier tooltip.
    const QString why = run && !usable ? QStringLiteral("'%1' is no longer in the automation library")
                                             .arg(run->automation_name)
                                       : QString();
    open_button->setToolTip(why);
    run_again_button->setToolTip(why);
}
