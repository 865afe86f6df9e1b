/*
 * Decides which Python program to run and remembers the answer. The name comes from the
 * environment or a platform default, is resolved to a file, and a version manager's shim is
 * replaced by the interpreter behind it where possible. A mutex guards the cache that all callers
 * share.
 */
#include "core/python_interpreter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Both signs are needed: the file lies in a directory called "shims" and starts as a script. A
// real binary in such a directory is therefore left alone.
bool is_version_manager_shim(const QString &path)
{
    const QFileInfo info(path);
    if (info.absoluteDir().dirName() != QLatin1String("shims"))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(2) == "#!";
}

// Asks the shim which interpreter it would run; empty when that fails.
QString ask_for_executable(const QString &program)
{
    QProcess probe;
    probe.setProgram(program);
    probe.setArguments({QStringLiteral("-c"), QStringLiteral("import sys; sys.stdout.write(sys.executable)")});
    probe.setStandardInputFile(QProcess::nullDevice());
    probe.start();
    // Also false when the program could not be started; the kill then has nothing to do.
    if (!probe.waitForFinished(15000)) {
        probe.kill();
        probe.waitForFinished(2000);
        return {};
    }
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return {};
    const QString executable = QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();
    if (executable.isEmpty() || !QFileInfo(executable).isExecutable())
        return {};
    return executable;
}

QString resolve(const QString &requested, QString *problem)
{
    QString found;
    // A name with a separator is taken as a path, relative to the current directory if not
    // absolute, and is not searched on PATH.
    if (requested.contains(QLatin1Char('/')) || requested.contains(QLatin1Char('\\'))) {
        const QFileInfo info(requested);
        if (info.isFile() && info.isExecutable())
            found = info.absoluteFilePath();
    } else {
        found = QStandardPaths::findExecutable(requested);
    }
    if (found.isEmpty()) {
        if (problem)
            *problem = QStringLiteral("Python interpreter not found: %1").arg(requested);
        return {};
    }
    // If the shim gives no usable answer, the shim itself is returned.
    if (is_version_manager_shim(found)) {
        const QString real = ask_for_executable(found);
        if (!real.isEmpty())
            return real;
    }
    return found;
}

} // namespace

QString requested_python_interpreter()
{
    const QString configured = qEnvironmentVariable("QUORVEL_PYTHON").trimmed();
    if (!configured.isEmpty())
        return configured;
#ifdef Q_OS_WIN
    return QStringLiteral("python");
#else
    return QStringLiteral("python3");
#endif
}

QString python_interpreter(QString *problem)
{
    static QMutex mutex;
    static QHash<QString, QString> cache; // (requested, PATH) -> program

    const QString requested = requested_python_interpreter();
    // PATH is part of the key, so a changed PATH leads to a new lookup. Neither part can contain
    // the null character between them, so different pairs cannot share a key.
    const QString key = requested + QChar(0) + qEnvironmentVariable("PATH");
    // Held during the lookup, so a second caller waits and can use the first one's cached result.
    QMutexLocker lock(&mutex);
    const auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return it.value();
    QString problem_text;
    const QString program = resolve(requested, &problem_text);
    if (program.isEmpty()) {
        // Not cached: the interpreter may be installed while the application runs.
        if (problem)
            *problem = problem_text;
        return {};
    }
    cache.insert(key, program);
    return program;
}
