#pragma once
// Seeing which processes of a process group are still alive, to check that a
// stopped or timed-out node left nothing running.

#include <QList>
#include <QString>
#include <QtGlobal>

// The ids of the processes whose process group is pgid and that have not
// ended (zombies waiting to be reaped do not count). Reads /proc on Linux;
// elsewhere it can only tell whether the group has any member at all.
QList<qint64> live_processes_in_group(qint64 pgid);

#ifdef Q_OS_LINUX
// The ids of the processes whose parent is pid and that have not ended.
QList<qint64> live_children_of(qint64 pid);
#endif

// Python code for a node that starts `sleep 1000` in the background (a
// grandchild of the runner), writes "{its pgid} {grandchild pid}" to path,
// then sleeps for a long time.
QString grandchild_spawning_node_code(const QString &path);
