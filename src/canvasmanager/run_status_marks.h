#pragma once
// The marks a run leaves on the canvas's nodes: waiting, running with its
// elapsed time ticking, done with its duration, failed in red with the error
// text as the node's tooltip, skipped or stopped. They stay until cleared
// (the next run starts, or the graph is edited).

#include "core/run/run_worker.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

class QLabel;
class QWidget;

class RunStatusMarks final : public QObject {
    Q_OBJECT
public:
    // Finds the view of a node by id (null when it has none).
    using NodeLookup = std::function<QWidget *(const QString &id)>;
    explicit RunStatusMarks(NodeLookup lookup, QObject *parent = nullptr);
    ~RunStatusMarks() override;

    // Shows state on the node id, replacing its earlier mark.
    void set_state(const QString &id, RunWorker::NodeState state, double duration_s, const QString &detail);
    // Removes every mark and gives the nodes their own tooltips back.
    void clear();
    bool isEmpty() const { return marks_.isEmpty(); }

    // What the node's mark says now and its tooltip; empty when it has none.
    QString mark_text(const QString &id) const;
    QString mark_tooltip(const QString &id) const;
    // The state last shown on id (Waiting when it has no mark).
    RunWorker::NodeState state(const QString &id) const;

    // How often a running node's time is redrawn.
    static constexpr int TICK_MS = 100;

private:
    struct Mark {
        QPointer<QWidget> node;
        QPointer<QLabel> label;
        QString own_tooltip; // the node's tooltip before the run
        RunWorker::NodeState state = RunWorker::NodeState::Waiting;
        QElapsedTimer clock; // since the node started running
    };
    void show(Mark &mark, const QString &text, const QString &style, const QString &tooltip);
    void tick();

    NodeLookup lookup_;
    QHash<QString, Mark> marks_;
    QTimer tick_timer_;
};
