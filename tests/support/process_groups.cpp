#include "support/process_groups.h"

#include "core/base/json_value.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace {

#ifdef Q_OS_LINUX
// Fields of /proc/PID/stat after "pid (comm) ": 0 state, 1 ppid, 2 pgrp.
enum StatField { PARENT = 1, GROUP = 2 };

// The ids of the processes that have not ended (zombies waiting to be reaped
// do not count) whose stat field is value.
QList<qint64> live_processes_where(StatField field, qint64 value)
{
    QList<qint64> alive;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // gone meanwhile
        // comm may hold anything, so read after its last ')'.
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() <= field)
            continue;
        const QByteArray state = fields[0];
        if (state == "Z" || state == "X")
            continue;
        if (fields[field].toLongLong() == value)
            alive << pid;
    }
    return alive;
}
#endif

} // namespace

QList<qint64> live_processes_in_group(qint64 pgid)
{
    if (pgid <= 0)
        return {};
#ifdef Q_OS_LINUX
    return live_processes_where(GROUP, pgid);
#elif defined(Q_OS_UNIX)
    return ::killpg(pid_t(pgid), 0) == 0 ? QList<qint64>{pgid} : QList<qint64>{};
#else
    return {};
#endif
}

#ifdef Q_OS_LINUX
QList<qint64> live_children_of(qint64 pid)
{
    return live_processes_where(PARENT, pid);
}
#endif

QString grandchild_spawning_node_code(const QString &path)
{
    return QStringLiteral("import os, subprocess, time\n"
                          "child = subprocess.Popen(['sleep', '1000'])\n"
                          "with open(%1 + '.part', 'w') as f: f.write('%d %d' % (os.getpgid(0), child.pid))\n"
                          "os.replace(%1 + '.part', %1)\n"
                          "time.sleep(1000)\n")
        .arg(QString::fromUtf8(json_dump(JsonValue(path))));
}
