/*
 * Samples the system's load on a timer and collects figures of finished runs from a shared bus.
 * Both write into one metrics record, which feeds the labels, the bars and a bounded history, and
 * the history feeds the chart and the table. A complete timer sample and a usable run record end
 * the same way: the display is refreshed, then a history entry is added. Construction order
 * matters, because subscribing to the bus and starting the timer already write to labels and
 * buttons. The chart draws copies handed to it and holds no link to the history.
 */
#include "features/performance_monitor.h"

#include "core/base/file_io.h"
#include "core/base/performance_bus.h"
#include "features/feature_widgets.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// The counter starts at zero, so the disk is read on samples 1, 6, 11 and so on, and the samples
// between repeat the last figure.
constexpr int DISK_EVERY = 5;          // samples per disk reading
// The table is rebuilt on entries 1, 6, 11 and so on. The chart follows each entry, so the table
// can trail it by up to four.
constexpr int TABLE_EVERY = 5;         // history entries per table rebuild
// Applied after the columns are fitted to their contents, so it only widens narrow ones.
constexpr int MIN_COLUMN_WIDTH = 80;
// Rows enough to read; a taller tab gets more of them.
constexpr int HISTORY_TABLE_MIN_HEIGHT = 180;


// The title is placed in the group's top margin, so margin-top is what makes room for it; without
// that margin the title would run into the frame.
const char MONITOR_STYLE[] = R"(
QWidget { background-color: #252526; }
QGroupBox {
    font-weight: bold;
    border: 1px solid #3e3e42;
    border-radius: 6px;
    padding: 16px;
    margin-top: 12px;
    background-color: #1e1e1e;
    color: #ffffff;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 12px;
    padding: 0 8px;
    color: #ffffff;
}
)";

// Joins the rules for the three states, and on request a fourth for the disabled one. All three
// colours go to a single arg call, which fills the places in one pass.
QString button_style(const char *normal, const char *hover, const char *pressed, bool disabled_state)
{
    QString style = QStringLiteral(
                        "QPushButton { background-color: %1; color: white; font-weight: 600; text-align: left;"
                        " padding: 12px 24px; border: none; border-radius: 6px; }"
                        "QPushButton:hover { background-color: %2; }"
                        "QPushButton:pressed { background-color: %3; }")
                        .arg(QLatin1StringView(normal), QLatin1StringView(hover), QLatin1StringView(pressed));
    // Needed only for the Start and Stop buttons, which disable each other in turn; the Reset
    // button stays enabled and is built without it.
    if (disabled_state)
        style += QStringLiteral("QPushButton:disabled { background-color: #3e3e42; color: #888888; }");
    return style;
}

// Only the filled part changes colour with the load; frame, background and text stay the same, so
// update_progress_colors can swap the whole sheet.
QString bar_style(const QString &chunk_color)
{
    return QStringLiteral("QProgressBar { border: 1px solid #3e3e42; border-radius: 4px; text-align: center;"
                          " background-color: #2d2d30; color: #ffffff; font-weight: 600; }"
                          "QProgressBar::chunk { background-color: %1; border-radius: 3px; }")
        .arg(chunk_color);
}

const char HISTORY_TABLE_STYLE[] = R"(
QTableWidget {
    border: 1px solid #3e3e42;
    border-radius: 6px;
    background-color: #2d2d30;
    color: #e0e0e0;
    gridline-color: #3e3e42;
    selection-background-color: #0e639c;
    alternate-background-color: #252526;
}
QTableWidget::item {
    padding: 10px;
    border-bottom: 1px solid #3e3e42;
    min-height: 20px;
}
QTableWidget::item:selected {
    background-color: #0e639c;
    color: #ffffff;
}
QHeaderView::section {
    background-color: #2d2d30;
    color: #ffffff;
    padding: 10px;
    border: 1px solid #3e3e42;
    font-weight: 600;
    min-height: 25px;
}
)";

// One decimal with a point, whatever the system's locale: 7 gives "7.0%" and 42.25 gives a single
// digit after the point.
QString percent_text(double value) { return QString::number(value, 'f', 1) + u'%'; }

// A bar shows the figure cut to a whole number.
int bar_value(double percent)
{
    // Checked before the conversion, because turning a NaN or an infinity into an int is undefined
    // behaviour.
    if (!std::isfinite(percent))
        return 0;
    // 99.9 shows as 99, so the bar is full only at a true 100; -3 becomes 0 and 130 becomes 100,
    // which keeps the value within the bar's range. The label beside it shows the figure
    // unclamped.
    return std::clamp(int(std::trunc(percent)), 0, 100);
}

QLabel *metric_label(const QString &text, QWidget *parent, bool padded)
{
    return styled_label(text, segoe_font(12),
                        padded ? QStringLiteral("color: #e0e0e0; padding: 8px;") : QStringLiteral("color: #e0e0e0;"),
                        parent);
}

QGridLayout *group_grid(QGroupBox *group)
{
    auto *grid = new QGridLayout(group);
    grid->setSpacing(12);
    grid->setContentsMargins(16, 20, 16, 16);
    return grid;
}

QGroupBox *make_group(const QString &title, QWidget *parent)
{
    auto *group = new QGroupBox(title, parent);
    group->setFont(segoe_font(14, QFont::DemiBold));
    return group;
}

} // namespace

// ---------------------------------------------------------------------------

PerformanceHistoryChart::PerformanceHistoryChart(QWidget *parent) : QWidget(parent)
{
    setMinimumHeight(120);
    // The fixed vertical policy holds the chart at the height of its size hint, so spare height in
    // the tab goes to the table below it.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize PerformanceHistoryChart::sizeHint() const { return {400, 140}; }

// Takes both series by value so that a caller can move them in. The call to update only schedules
// a repaint, so several changes in a row are drawn once.
void PerformanceHistoryChart::set_samples(std::vector<double> cpu, std::vector<double> memory)
{
    cpu_ = std::move(cpu);
    memory_ = std::move(memory);
    update();
}

void PerformanceHistoryChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0x1e, 0x1e, 0x1e));

    const QFont small(QStringLiteral("Segoe UI"), 9);
    painter.setFont(small);
    const QFontMetrics fm(small);
    // The widest scale label sets the left margin, so the plot area follows the font's real size.
    // The floor of 1 on width and height below keeps the rectangle valid when the widget is
    // squeezed smaller than its margins.
    const int label_width = fm.horizontalAdvance(QStringLiteral("100%")) + 8;
    const int legend_height = fm.height() + 6;
    const QRectF plot(label_width, legend_height, std::max(1, width() - label_width - 8),
                      std::max(1, height() - legend_height - 8));

    // Grid lines every 25 percent, labelled on the left.
    for (int percent = 0; percent <= 100; percent += 25) {
        // Widget coordinates grow downwards, so a percentage is measured up from the bottom: with
        // a plot 200 high, 25 percent lies 50 above the bottom edge. The series below use the same
        // formula, which is why they match the grid.
        const double y = plot.bottom() - plot.height() * percent / 100.0;
        painter.setPen(QPen(QColor(0x3e, 0x3e, 0x42), 1));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(QColor(0xa0, 0xa0, 0xa0));
        painter.drawText(QRectF(0, y - fm.height() / 2.0, label_width - 4, fm.height()),
                         Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("%1%").arg(percent));
    }

    // Legend.
    qreal x = plot.left();
    for (const auto &[name, color] : {std::pair{QStringLiteral("CPU"), cpu_color},
                                      std::pair{QStringLiteral("Memory"), memory_color}}) {
        painter.fillRect(QRectF(x, 4 + fm.height() / 2.0 - 2, 12, 4), color);
        painter.setPen(QColor(0xe0, 0xe0, 0xe0));
        painter.drawText(QPointF(x + 16, 4 + fm.ascent()), name);
        // Moves past the 12 wide swatch and its gap of 4, then the name, then a gap of 16 before
        // the next entry.
        x += 16 + fm.horizontalAdvance(name) + 16;
    }

    const auto draw_series = [&](const std::vector<double> &values, const QColor &color) {
        // Must come first: the size is unsigned, so size minus one would wrap round to a huge
        // number for an empty series.
        if (values.empty())
            return;
        const auto point = [&](size_t i) {
            // The spacing depends on the history's limit, not on how many samples there are, so
            // the line grows in from the right without being stretched. For a limit of 101 and a
            // plot 500 wide the step would be 5, and three samples would cover the last 10.
            const double step = plot.width() / double(PerformanceMonitor::HISTORY_LIMIT - 1);
            // The newest sample sits at the right edge.
            const double px = plot.right() - step * double(values.size() - 1 - i);
            // A figure that is not finite is drawn at zero, so that one bad sample cannot spoil
            // the path; the others are held inside the plot.
            const double v = std::isfinite(values[i]) ? std::clamp(values[i], 0.0, 100.0) : 0.0;
            return QPointF(px, plot.bottom() - plot.height() * v / 100.0);
        };
        painter.setPen(QPen(color, 2));
        // A path with one point has no segment and would draw nothing, so the first sample is
        // shown as a dot.
        if (values.size() == 1) {
            painter.setBrush(color);
            painter.drawEllipse(point(0), 2.5, 2.5);
            // The brush must be cleared again, or the path of the next series would be filled as
            // an area instead of drawn as a line.
            painter.setBrush(Qt::NoBrush);
            return;
        }
        QPainterPath path(point(0));
        for (size_t i = 1; i < values.size(); ++i)
            path.lineTo(point(i));
        painter.drawPath(path);
    };
    // Memory goes first, so the CPU line lies on top where the two cross.
    draw_series(memory_, memory_color);
    draw_series(cpu_, cpu_color);
}

// ---------------------------------------------------------------------------

PerformanceMonitor::PerformanceMonitor(QWidget *parent) : QWidget(parent), source_(make_system_metrics_source())
{
    // Taken before monitoring starts, so that the first sample reports the traffic since the
    // monitor was opened and not the total the counters already hold.
    take_network_baseline();
    setup_ui();
    _subscribe_bus();
    start_monitoring();
}

PerformanceMonitor::~PerformanceMonitor() = default;

// Builds the widgets that the other methods write to, so it has to run once, before any of them.
// It reads no figures itself; the labels start with fixed texts.
void PerformanceMonitor::setup_ui()
{
    setStyleSheet(QString::fromUtf8(MONITOR_STYLE) + vertical_scroll_bar_style());
    // Everything scrolls inside the tab: what the monitor shows never makes
    // the main window taller than the screen.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QScrollArea *scroll = vertical_scroll_area(this);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    layout->addWidget(styled_label(QStringLiteral("Performance Monitor"), segoe_font(28, QFont::Bold),
                                   QStringLiteral("color: #ffffff; margin-bottom: 8px;"), content, Qt::AlignCenter));
    layout->addWidget(styled_label(QStringLiteral("System and Quorvel Performance Metrics"), segoe_font(13),
                                   QStringLiteral("color: #a0a0a0; margin-bottom: 16px;"), content, Qt::AlignCenter));

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    const auto make_button = [content, buttons](const QString &text, const QString &style) {
        QPushButton *button = styled_button(QIcon(), text, segoe_font(12), 44, style, content);
        buttons->addWidget(button);
        return button;
    };
    start_button = make_button(QStringLiteral("  Start Monitoring"), button_style("#0e639c", "#1177bb", "#0d5a8f", true));
    stop_button = make_button(QStringLiteral("  Stop Monitoring"), button_style("#a74444", "#c55555", "#943a3a", true));
    reset_button = make_button(QStringLiteral("  Reset Data"), button_style("#0d7d3a", "#0f9d4a", "#0b6d32", false));
    layout->addLayout(buttons);

    // The two groups of figures side by side: stacked, they took the height the history needs.
    auto *figures = new QHBoxLayout();
    figures->setSpacing(16);
    auto *system_group = make_group(QStringLiteral("System Metrics"), content);
    auto *system_grid = group_grid(system_group);
    const auto make_bar = [system_group]() {
        auto *bar = new QProgressBar(system_group);
        // The same range that bar_value clamps to, so a whole percent is the bar's value as it
        // stands.
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setMinimumHeight(24);
        return bar;
    };
    cpu_label = metric_label(QStringLiteral("CPU Usage:"), system_group, false);
    cpu_progress = make_bar();
    memory_label = metric_label(QStringLiteral("Memory Usage:"), system_group, false);
    memory_progress = make_bar();
    disk_label = metric_label(QStringLiteral("Disk Usage:"), system_group, false);
    disk_progress = make_bar();
    system_grid->addWidget(cpu_label, 0, 0);
    system_grid->addWidget(cpu_progress, 0, 1);
    system_grid->addWidget(memory_label, 1, 0);
    system_grid->addWidget(memory_progress, 1, 1);
    system_grid->addWidget(disk_label, 2, 0);
    system_grid->addWidget(disk_progress, 2, 1);
    system_grid->setColumnStretch(1, 1);
    figures->addWidget(system_group, 1);

    auto *run_group = make_group(QStringLiteral("Quorvel Metrics"), content);
    auto *run_grid = group_grid(run_group);
    active_nodes_label = metric_label(QStringLiteral("Active Nodes: 0"), run_group, true);
    total_nodes_label = metric_label(QStringLiteral("Total Nodes: 0"), run_group, true);
    workflows_label = metric_label(QStringLiteral("Running Workflows: 0"), run_group, true);
    execution_time_label = metric_label(QStringLiteral("Avg Execution Time: 0.0s"), run_group, true);
    error_count_label = metric_label(QStringLiteral("Errors: 0"), run_group, true);
    run_grid->addWidget(active_nodes_label, 0, 0);
    run_grid->addWidget(total_nodes_label, 0, 1);
    run_grid->addWidget(workflows_label, 1, 0);
    run_grid->addWidget(execution_time_label, 1, 1);
    run_grid->addWidget(error_count_label, 2, 0);
    figures->addWidget(run_group, 1);
    layout->addLayout(figures);

    auto *history_group = make_group(QStringLiteral("Performance History"), content);
    auto *history_layout = new QVBoxLayout(history_group);
    history_layout->setContentsMargins(16, 20, 16, 16);
    history_layout->setSpacing(12);
    history_chart = new PerformanceHistoryChart(history_group);
    history_layout->addWidget(history_chart);
    history_table = styled_table({QStringLiteral("Time"), QStringLiteral("CPU %"), QStringLiteral("Memory %"),
                                  QStringLiteral("Disk %"), QStringLiteral("Active Nodes"), QStringLiteral("Errors")},
                                 segoe_font(11), HISTORY_TABLE_MIN_HEIGHT, QString::fromUtf8(HISTORY_TABLE_STYLE),
                                 history_group);
    history_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    history_layout->addWidget(history_table, 1);
    // The stretch gives spare height to the history group, and inside it to the table, which has
    // the stretch there.
    layout->addWidget(history_group, 1);

    scroll->setWidget(content);
    outer->addWidget(scroll);

    for (QProgressBar *bar : {cpu_progress, memory_progress, disk_progress}) {
        // The property remembers the colour a bar is showing. It has to be set together with the
        // sheet, because update_progress_colors compares against it to decide whether to restyle.
        bar->setProperty("chunk_color", usage_bar_color(UsageBar::Cpu, 0.0));
        bar->setStyleSheet(bar_style(usage_bar_color(UsageBar::Cpu, 0.0)));
    }

    connect(start_button, &QPushButton::clicked, this, &PerformanceMonitor::start_monitoring);
    connect(stop_button, &QPushButton::clicked, this, &PerformanceMonitor::stop_monitoring);
    connect(reset_button, &QPushButton::clicked, this, &PerformanceMonitor::reset_metrics);
}

// Run records and changes in the number of runs are separate signals. Both connections belong to
// this widget and end with it, and neither depends on the timer, so run figures keep arriving
// while sampling is stopped.
void PerformanceMonitor::_subscribe_bus()
{
    PerformanceEventBus *bus = get_performance_bus();
    connect(bus, &PerformanceEventBus::metrics_signal, this, &PerformanceMonitor::_on_app_metrics);
    // Runs starting and ending anywhere (an editor, a schedule), as they happen.
    connect(bus, &PerformanceEventBus::runs_in_progress_changed, this, [this] { show_runs_in_progress(); },
            Qt::QueuedConnection);
    // Covers runs already going on when the monitor is opened, which no later start would
    // announce.
    show_runs_in_progress();
}

void PerformanceMonitor::show_runs_in_progress()
{
    // Read when shown, not from the signal: queued changes may arrive out of order.
    metrics.workflows_running = get_performance_bus()->runs_in_progress();
    workflows_label->setText(QStringLiteral("Running Workflows: %1").arg(metrics.workflows_running));
}

// Remembers the current counters as the point that the next traffic figure is measured from. If
// they cannot be read, the earlier baseline stays in use.
void PerformanceMonitor::take_network_baseline()
{
    if (const auto totals = source_->network_totals())
        network_baseline = *totals;
}

// Can be called again while running: the timer is created once, and starting it anew only restarts
// the interval. The first sample comes one interval later, not at once.
void PerformanceMonitor::start_monitoring()
{
    monitoring = true;
    if (!timer) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &PerformanceMonitor::update_metrics);
    }
    timer->start(_update_interval);
    start_button->setEnabled(false);
    stop_button->setEnabled(true);
}

// Stops sampling but clears nothing, so the last figures and the history stay on show. The flag is
// separate from the timer and also makes a direct call to update_metrics do nothing.
void PerformanceMonitor::stop_monitoring()
{
    monitoring = false;
    if (timer)
        timer->stop();
    start_button->setEnabled(true);
    stop_button->setEnabled(false);
}

// Takes one sample. The figures are stored as they are read, so a reading that fails late leaves
// the earlier ones updated; but the display, the history and the signal are reached only when all
// of them succeed.
void PerformanceMonitor::update_metrics()
{
    if (!monitoring)
        return;
    // A figure that cannot be read ends this sample; what was stored stays.
    const auto cpu = source_->cpu_percent();
    if (!cpu)
        return;
    metrics.cpu_usage = *cpu;
    const auto memory = source_->memory_percent();
    if (!memory)
        return;
    metrics.memory_usage = *memory;
    // The counter moves on only after a good reading. A failed one leaves it at zero, so the next
    // sample tries the disk again instead of waiting five more.
    if (_disk_update_counter == 0) {
        const auto disk = source_->root_disk_usage();
        // A total of zero is treated like a failed reading, since the percentage below divides by
        // it. With 50 used of 200 the result is 25.
        if (!disk || disk->total_bytes == 0)
            return;
        metrics.disk_usage = double(disk->used_bytes) / double(disk->total_bytes) * 100.0;
    }
    _disk_update_counter = (_disk_update_counter + 1) % DISK_EVERY;
    const auto network = source_->network_totals();
    if (!network)
        return;
    // Counters that went backwards (an interface gone) count as no traffic.
    const auto delta = [](std::uint64_t now, std::uint64_t before) {
        // Comparing first avoids the wrap-round of an unsigned subtraction, and the cap keeps the
        // result within the signed type. From 1000 to 1500 gives 500; from 1500 to 200 gives 0.
        return now >= before ? std::int64_t(std::min<std::uint64_t>(now - before, INT64_MAX)) : std::int64_t(0);
    };
    metrics.network_sent = delta(network->sent_bytes, network_baseline.sent_bytes);
    metrics.network_recv = delta(network->received_bytes, network_baseline.received_bytes);
    // Moving the baseline makes each figure the traffic since the last complete sample rather than
    // since the start. When the network reading fails, the baseline stays, so the next figure
    // covers the skipped time too.
    network_baseline = *network;
    metrics.timestamp = QDateTime::currentDateTime();

    update_ui();
    add_to_history();
    emit metrics_updated(metrics);
}

// Handles the record of one finished run. A record that yields no figures is ignored and does not
// count towards the mean.
void PerformanceMonitor::_on_app_metrics(const QVariantMap &record)
{
    const std::optional<RunFigures> figures = run_figures_from_record(record);
    if (!figures)
        return;
    // "Avg Execution Time" is the mean over every run seen since the last
    // reset; "Running Workflows" the runs going on now (the record is made
    // once its own run has ended, so it cannot say).
    ++runs_seen_;
    // The counter above is raised first, so the division below never meets a zero. Runs of 2 and 4
    // seconds give 6 / 2, a mean of 3.
    run_time_total_ += figures->execution_time;
    update_quorvel_metrics(figures->active_nodes, figures->total_nodes, get_performance_bus()->runs_in_progress(),
                           run_time_total_ / double(runs_seen_), figures->error_count);
    update_ui();
    // The entry also carries the system figures last stored, which are still zero if no sample has
    // been taken yet.
    add_to_history();
}

// Only stores the figures; the caller must call update_ui to show them. Each one replaces the
// value before it, so the error count is that of the latest record and not a running sum.
void PerformanceMonitor::update_quorvel_metrics(std::int64_t active_nodes, std::int64_t total_nodes,
                                                std::int64_t workflows_running, double execution_time,
                                                std::int64_t error_count)
{
    metrics.active_nodes = active_nodes;
    metrics.total_nodes = total_nodes;
    metrics.workflows_running = workflows_running;
    metrics.execution_time = execution_time;
    metrics.error_count = error_count;
}

// Writes the stored metrics to the bars and labels without reading anything new, so it can be
// called after any change to them, a reset included.
void PerformanceMonitor::update_ui()
{
    cpu_progress->setValue(bar_value(metrics.cpu_usage));
    cpu_label->setText(QStringLiteral("CPU Usage: %1").arg(percent_text(metrics.cpu_usage)));
    memory_progress->setValue(bar_value(metrics.memory_usage));
    memory_label->setText(QStringLiteral("Memory Usage: %1").arg(percent_text(metrics.memory_usage)));
    disk_progress->setValue(bar_value(metrics.disk_usage));
    disk_label->setText(QStringLiteral("Disk Usage: %1").arg(percent_text(metrics.disk_usage)));

    active_nodes_label->setText(QStringLiteral("Active Nodes: %1").arg(metrics.active_nodes));
    total_nodes_label->setText(QStringLiteral("Total Nodes: %1").arg(metrics.total_nodes));
    workflows_label->setText(QStringLiteral("Running Workflows: %1").arg(metrics.workflows_running));
    execution_time_label->setText(
        QStringLiteral("Avg Execution Time: %1s").arg(QString::number(metrics.execution_time, 'f', 3)));
    error_count_label->setText(QStringLiteral("Errors: %1").arg(metrics.error_count));

    update_progress_colors();
}

void PerformanceMonitor::update_progress_colors()
{
    const std::pair<QProgressBar *, QString> bars[] = {
        {cpu_progress, usage_bar_color(UsageBar::Cpu, metrics.cpu_usage)},
        {memory_progress, usage_bar_color(UsageBar::Memory, metrics.memory_usage)},
        {disk_progress, usage_bar_color(UsageBar::Disk, metrics.disk_usage)},
    };
    // Restyling is costly: only when the colour changes.
    for (const auto &[bar, color] : bars) {
        // Without this check each sample would make Qt parse and apply three style sheets again,
        // although the colour seldom differs from the one before.
        if (bar->property("chunk_color").toString() == color)
            continue;
        bar->setProperty("chunk_color", color);
        bar->setStyleSheet(bar_style(color));
    }
}

// Adds the current metrics as the newest entry and drops the oldest ones over the limit, so the
// history stays in time order and bounded in size.
void PerformanceMonitor::add_to_history()
{
    history.push_back(history_entry_from(metrics));
    while (history.size() > size_t(HISTORY_LIMIT))
        history.pop_front();
    // Tested before the counter is advanced, so the first entry after the start or a reset fills
    // the table at once.
    if (_history_update_counter == 0)
        update_history_table();
    _history_update_counter = (_history_update_counter + 1) % TABLE_EVERY;
    refresh_chart();
}

void PerformanceMonitor::update_history_table()
{
    // Sets the row count first, since setItem needs the row to exist. Rows kept from the last
    // rebuild have their items replaced, and the table deletes the old ones.
    history_table->setRowCount(int(history.size()));
    int row = 0;
    for (const PerformanceHistoryEntry &entry : history) {
        const QString cells[] = {
            entry.timestamp.toString(QStringLiteral("HH:mm:ss")),
            percent_text(entry.cpu),
            percent_text(entry.memory),
            percent_text(entry.disk),
            QString::number(entry.active_nodes),
            QString::number(entry.errors),
        };
        // The table takes ownership of each item. The 6 must match both the cells above and the
        // headers given in setup_ui.
        for (int column = 0; column < 6; ++column)
            history_table->setItem(row, column, new QTableWidgetItem(cells[column]));
        ++row;
    }
    history_table->resizeColumnsToContents();
    for (int column = 0; column < history_table->columnCount(); ++column)
        if (history_table->columnWidth(column) < MIN_COLUMN_WIDTH)
            history_table->setColumnWidth(column, MIN_COLUMN_WIDTH);
    // The newest entry is the last row, so this keeps it in view; it also moves a reader who has
    // scrolled up back to the end at each rebuild.
    history_table->scrollToBottom();
}

// Splits the history into two series of equal length, oldest first, as the chart expects: it puts
// the last value at the right edge.
void PerformanceMonitor::refresh_chart()
{
    std::vector<double> cpu;
    std::vector<double> memory;
    cpu.reserve(history.size());
    memory.reserve(history.size());
    for (const PerformanceHistoryEntry &entry : history) {
        cpu.push_back(entry.cpu);
        memory.push_back(entry.memory);
    }
    history_chart->set_samples(std::move(cpu), std::move(memory));
}

// Starts all figures afresh without touching the timer, so a running monitor goes on sampling and
// a stopped one stays stopped.
void PerformanceMonitor::reset_metrics()
{
    history.clear();
    metrics = PerformanceMetrics{};
    // Runs still going on are a present state and not collected data, so the number is read again
    // instead of being left at zero.
    metrics.workflows_running = get_performance_bus()->runs_in_progress();
    // Both parts of the mean are cleared together; keeping either would distort the average of the
    // runs that follow.
    runs_seen_ = 0;
    run_time_total_ = 0.0;
    take_network_baseline();
    update_ui();
    history_table->setRowCount(0);
    // With both counters at zero, the next sample reads the disk and the next entry rebuilds the
    // table, instead of leaving them blank for several samples.
    _disk_update_counter = 0;
    _history_update_counter = 0;
    refresh_chart();
}

// Writes the metrics and the history to a file and returns its path. An empty file name asks for a
// generated one. On failure the returned string is empty, and the caller's error pointer is handed
// to the writer for the details.
QString PerformanceMonitor::export_metrics(const QString &file_name, QString *error)
{
    // Taken once, so that the generated file name and the contents refer to the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    const QString target = file_name.isEmpty() ? metrics_export_file_name(now) : file_name;
    const std::vector<PerformanceHistoryEntry> rows(history.begin(), history.end());
    if (!write_file_atomic(target, metrics_export_bytes(metrics, rows, now), error))
        return {};
    return target;
}
