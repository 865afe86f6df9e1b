#include "core/run/python_interpreter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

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

// The first version word of a pyenv version file: lines that are empty or
// comments are skipped. Empty when there is none.
QString first_version_in(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &raw : file.read(4096).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        return QString::fromUtf8(line.split(' ').first().split('\t').first());
    }
    return {};
}

// The directory a shim's shell starts in, as pyenv sees it: $PWD when it
// names the working directory (then a path through a symbolic link stays as
// the user reached it, and .python-version files are looked for along it),
// else the working directory itself.
QString shell_working_directory()
{
    const QString physical = QDir::currentPath();
    const QString pwd = qEnvironmentVariable("PWD");
    if (pwd.startsWith(QLatin1Char('/'))) {
        const QString canonical = QFileInfo(pwd).canonicalFilePath();
        if (!canonical.isEmpty() && canonical == QFileInfo(physical).canonicalFilePath())
            return QDir::cleanPath(pwd);
    }
    return physical;
}

// What a pyenv shim would start, found the way pyenv finds it (PYENV_VERSION,
// else the nearest .python-version from the working directory upward, else
// $PYENV_ROOT/version) without paying for pyenv's own start-up. Empty
// whenever the answer is not plain: another kind of shim, the system
// version, several versions, a version name that is no directory.
// *selection receives what chose the version (for keying answers that had
// to be asked for), whether or not the answer is plain.
QString resolve_pyenv_shim(const QString &shim_path, QString *selection)
{
    QFile file(shim_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString script = QString::fromUtf8(file.read(8192));
    static const QRegularExpression root_line(QStringLiteral("^export PYENV_ROOT=\"([^\"$`]+)\"$"),
                                              QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = root_line.match(script);
    if (!match.hasMatch() || !script.contains(QLatin1String("/libexec/pyenv\" exec")))
        return {};
    const QString root = match.captured(1);
    const QString cwd = shell_working_directory();
    const QString pyenv_dir = qEnvironmentVariable("PYENV_DIR");

    QString versions = qEnvironmentVariable("PYENV_VERSION");
    if (versions.isEmpty()) {
        QString version_file = root + QStringLiteral("/version");
        for (QDir dir(cwd);;) {
            const QString candidate = dir.filePath(QStringLiteral(".python-version"));
            if (QFileInfo(candidate).isFile()) {
                version_file = candidate;
                break;
            }
            if (!dir.cdUp())
                break;
        }
        versions = first_version_in(version_file);
        QFile chosen(version_file);
        *selection = version_file + QChar(0)
                     + QString::fromUtf8(chosen.open(QIODevice::ReadOnly) ? chosen.read(4096) : QByteArray());
    } else {
        *selection = versions;
    }
    // pyenv looks from PYENV_DIR first when it names another directory: leave that to pyenv.
    if (!pyenv_dir.isEmpty() && QDir::cleanPath(QDir(cwd).absoluteFilePath(pyenv_dir)) != cwd)
        return {};
    const QString version = versions.split(QLatin1Char(':')).first().trimmed();
    if (version.isEmpty() || version == QLatin1String("system") || version.contains(QLatin1Char('/'))
        || version.startsWith(QLatin1Char('.')))
        return {};
    const QFileInfo interpreter(root + QStringLiteral("/versions/") + version + QStringLiteral("/bin/")
                                + QFileInfo(shim_path).fileName());
    return interpreter.isFile() && interpreter.isExecutable() ? interpreter.absoluteFilePath() : QString();
}

// Asks the shim which interpreter it would run; empty when that fails.
QString ask_for_executable(const QString &program)
{
    QProcess probe;
    probe.setProgram(program);
    probe.setArguments({QStringLiteral("-S"), QStringLiteral("-c"), QStringLiteral("import sys; sys.stdout.write(sys.executable)")});
    probe.setStandardInputFile(QProcess::nullDevice());
    probe.start();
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

QString find_program(const QString &requested)
{
    if (requested.contains(QLatin1Char('/')) || requested.contains(QLatin1Char('\\'))) {
        const QFileInfo info(requested);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(requested);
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
    // Asking a shim costs an interpreter start: its answer is kept per shim,
    // search path, working directory and pyenv's choice of version.
    static QHash<QString, QString> asked;

    const QString requested = requested_python_interpreter();
    const QString found = find_program(requested);
    if (found.isEmpty()) {
        if (problem)
            *problem = QStringLiteral("Python interpreter not found: %1").arg(requested);
        return {};
    }
    if (!is_version_manager_shim(found))
        return found;
    // Reading pyenv's files is cheap and follows changes to them at once.
    QString selection;
    const QString by_pyenv_rules = resolve_pyenv_shim(found, &selection);
    if (!by_pyenv_rules.isEmpty())
        return by_pyenv_rules;

    // What pyenv read to choose its version is part of the key, so that an
    // edited version file is asked about afresh.
    const QString key = found + QChar(0) + qEnvironmentVariable("PATH") + QChar(0) + QDir::currentPath() + QChar(0)
                        + qEnvironmentVariable("PWD") + QChar(0) + qEnvironmentVariable("PYENV_VERSION") + QChar(0)
                        + qEnvironmentVariable("PYENV_DIR") + QChar(0) + selection;
    QMutexLocker lock(&mutex);
    const auto it = asked.constFind(key);
    if (it != asked.constEnd())
        return it.value();
    QString program = ask_for_executable(found);
    if (program.isEmpty())
        program = found; // the shim itself still works, only slower
    asked.insert(key, program);
    return program;
}

#ifdef Q_OS_UNIX
void become_interpreter_child(pid_t runner)
{
    ::setsid();
    ::signal(SIGPIPE, SIG_DFL); // a runner may ignore it; a node's programs expect the default
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (::getppid() != runner)
        ::raise(SIGKILL); // the runner died before the signal was asked for
}
#endif
