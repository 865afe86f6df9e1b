#include "support/process_groups.h"

#include "core/json_value.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

QList<qint64> live_processes_in_group(qint64 pgid)
{
    QList<qint64> alive;
    if (pgid <= 0)
        return alive;
#ifdef Q_OS_LINUX
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // gone meanwhile
        // "pid (comm) state ppid pgrp ...": comm may hold anything, so read after its last ')'.
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 3)
            continue;
        const QByteArray state = fields[0];
        if (state == "Z" || state == "X")
            continue;
        if (fields[2].toLongLong() == pgid)
            alive << pid;
    }
#elif defined(Q_OS_UNIX)
    if (::killpg(pid_t(pgid), 0) == 0)
        alive << pgid;
#endif
    return alive;
}

QString grandchild_spawning_node_code(const QString &path)
{
    return QStringLiteral("import os, subprocess, time\n"
                          "child = subprocess.Popen(['sleep', '1000'])\n"
                          "with open(%1 + '.part', 'w') as f: f.write('%d %d' % (os.getpgid(0), child.pid))\n"
                          "os.replace(%1 + '.part', %1)\n"
                          "time.sleep(1000)\n")
        .arg(QString::fromUtf8(json_dump(JsonValue(path))));
}
