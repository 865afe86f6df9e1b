/*
 * Shows the progress of a run as a small coloured label on each node's widget. State changes come
 * in through set_state, which finds the widget by id, keeps its tooltip and lets show create or
 * restyle the label. While a node runs, a shared timer rewrites its elapsed time; clear removes
 * the labels and puts the tooltips back. Widgets and labels are held by guarded pointers, since a
 * node may disappear during a run.
 */
#include "canvasmanager/run_status_marks.h"

#include <QLabel>
#include <QWidget>

namespace {

// Looks on the dark palette: the accent for what runs, green and red for the outcome.
const QString BASE_STYLE = QStringLiteral("QLabel { border-radius: 3px; padding: 0px 4px; font-size: 11px; %1 }");
const QString WAITING_STYLE = QStringLiteral("color: #a0a0a0; background-color: #2d2d30;");
const QString RUNNING_STYLE = QStringLiteral("color: #ffffff; background-color: #007acc;");
const QString DONE_STYLE = QStringLiteral("color: #e0e0e0; background-color: #2e6b3a;");
const QString FAILED_STYLE = QStringLiteral("color: #ffffff; background-color: #b3261e;");
const QString SKIPPED_STYLE = QStringLiteral("color: #a0a0a0; background-color: #3e3e42;");

// Space for the mark inside the 180 x 100 node box: the strip above its
// title, clear of the open and delete buttons at the bottom right, which a
// selected node shows.
constexpr int MARK_MARGIN = 12;
constexpr int MARK_HEIGHT = 18;
constexpr int MARK_TOP_GAP = 10;

QString seconds_text(double seconds)
{
    return seconds < 10.0 ? QString::number(seconds, 'f', 2) : QString::number(seconds, 'f', 1);
}

} // namespace

RunStatusMarks::RunStatusMarks(NodeLookup lookup, QObject *parent) : QObject(parent), lookup_(std::move(lookup))
{
    tick_timer_.setInterval(TICK_MS);
    connect(&tick_timer_, &QTimer::timeout, this, &RunStatusMarks::tick);
}

// The labels belong to the node widgets, not to this object, so they would stay behind without
// this call.
RunStatusMarks::~RunStatusMarks() { clear(); }

void RunStatusMarks::set_state(const QString &id, RunWorker::NodeState state, double duration_s,
                               const QString &detail)
{
    // Inserts an empty mark for a new id. If no widget is found it is removed again, which ends
    // the reference, hence the immediate return.
    Mark &mark = marks_[id];
    if (!mark.node) {
        mark.node = lookup_ ? lookup_(id) : nullptr;
        if (!mark.node) {
            marks_.remove(id);
            return;
        }
        // Read only when the mark is bound to a widget, before show overwrites the tooltip;
        // reading it at a later state could save an error text as the node's own.
        mark.own_tooltip = mark.node->toolTip();
    }
    mark.state = state;
    using State = RunWorker::NodeState;
    switch (state) {
    case State::Waiting:
        show(mark, QStringLiteral("Waiting"), WAITING_STYLE, mark.own_tooltip);
        break;
    case State::Running:
        mark.clock.start();
        show(mark, QStringLiteral("Running 0.00 s"), RUNNING_STYLE, mark.own_tooltip);
        // One timer serves all running nodes; tick stops it, so each start of a node must start it
        // again.
        tick_timer_.start();
        break;
    case State::Done:
        show(mark, QStringLiteral("Done in %1 s").arg(seconds_text(duration_s)), DONE_STYLE, mark.own_tooltip);
        break;
    case State::Failed:
        show(mark, QStringLiteral("Failed after %1 s").arg(seconds_text(duration_s)), FAILED_STYLE, detail);
        break;
    case State::Skipped:
        show(mark, QStringLiteral("Skipped"), SKIPPED_STYLE, detail);
        break;
    case State::Stopped:
        // The time comes from the mark's own clock, not duration_s. A node stopped before it ever
        // ran has an invalid clock and reads 0.00 s.
        show(mark, QStringLiteral("Stopped after %1 s").arg(seconds_text(double(mark.clock.isValid() ? mark.clock.elapsed() : 0) / 1000.0)),
             FAILED_STYLE, detail);
        break;
    }
}

void RunStatusMarks::show(Mark &mark, const QString &text, const QString &style, const QString &tooltip)
{
    if (!mark.label) {
        // A child of the node, so that it moves with it; the node keeps its clicks and drags.
        auto *label = new QLabel(mark.node);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setAlignment(Qt::AlignCenter);
        // Set once, from the node's width at that moment: a width of 180 leaves 180 - 2 * 12 = 156
        // for the label.
        label->setGeometry(MARK_MARGIN, MARK_TOP_GAP, mark.node->width() - 2 * MARK_MARGIN, MARK_HEIGHT);
        label->show();
        mark.label = label;
    }
    mark.label->setText(text);
    mark.label->setStyleSheet(BASE_STYLE.arg(style));
    mark.node->setToolTip(tooltip);
}

void RunStatusMarks::tick()
{
    bool running = false;
    for (Mark &mark : marks_) {
        if (mark.state != RunWorker::NodeState::Running || !mark.label)
            continue;
        running = true;
        mark.label->setText(QStringLiteral("Running %1 s").arg(seconds_text(double(mark.clock.elapsed()) / 1000.0)));
    }
    // Reached when the last running node has changed state or lost its label, so an idle canvas
    // gets no further ticks.
    if (!running)
        tick_timer_.stop();
}

void RunStatusMarks::clear()
{
    tick_timer_.stop();
    for (Mark &mark : marks_) {
        if (mark.node)
            mark.node->setToolTip(mark.own_tooltip);
        // The pointer is null if the node was destroyed and took its child label along; deleting
        // null does nothing.
        delete mark.label.data();
    }
    marks_.clear();
}

QString RunStatusMarks::mark_text(const QString &id) const
{
    const auto it = marks_.constFind(id);
    return it != marks_.cend() && it->label ? it->label->text() : QString();
}

QString RunStatusMarks::mark_tooltip(const QString &id) const
{
    const auto it = marks_.constFind(id);
    return it != marks_.cend() && it->node ? it->node->toolTip() : QString();
}

RunWorker::NodeState RunStatusMarks::state(const QString &id) const
{
    // An unknown id yields a default Mark, whose state is Waiting, and adds nothing to the hash.
    return marks_.value(id).state;
}
