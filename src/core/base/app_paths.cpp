#include "core/base/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QtGlobal>

namespace {

QString current_os_name()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Windows");
#else
    return QSysInfo::kernelType();
#endif
}

QString executable_dir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    if (self.exists())
        return QFileInfo(self.canonicalFilePath()).absolutePath();
    return QDir::currentPath();
}

bool holds_resources(const QDir &dir)
{
    return dir.exists(QStringLiteral("assets")) && dir.exists(QStringLiteral("qss"));
}

} // namespace

QString app_data_dir_for(const QString &os_name, const QString &appdata, const QString &home)
{
    if (os_name == QLatin1String("Windows") && !appdata.isEmpty())
        return QDir(appdata).filePath(QStringLiteral(".quorvel"));
    return QDir(home).filePath(QStringLiteral(".quorvel"));
}

const QString &APP_DATA_DIR()
{
    static const QString dir = app_data_dir_for(current_os_name(), qEnvironmentVariable("APPDATA"),
                                                QDir::homePath());
    return dir;
}

const QString &AUTOMATIONS_DIR()
{
    static const QString dir = QDir(APP_DATA_DIR()).filePath(QStringLiteral("automations"));
    return dir;
}

const QString &CONFIG_DIR()
{
    static const QString dir = QDir(APP_DATA_DIR()).filePath(QStringLiteral("config"));
    return dir;
}

const QString &CACHE_DIR()
{
    static const QString dir = QDir(APP_DATA_DIR()).filePath(QStringLiteral("cache"));
    return dir;
}

const QString &LOGS_DIR()
{
    static const QString dir = QDir(APP_DATA_DIR()).filePath(QStringLiteral("logs"));
    return dir;
}

bool ensure_data_directories()
{
    bool ok = true;
    for (const QString &dir : {APP_DATA_DIR(), AUTOMATIONS_DIR(), CONFIG_DIR(), CACHE_DIR(), LOGS_DIR()})
        ok = QDir().mkpath(dir) && ok;
    return ok;
}

QString find_resource_base(const QString &exe_dir)
{
    const QDir exe(exe_dir);
    if (exe.exists(QStringLiteral("_internal")))
        return QFileInfo(exe.filePath(QStringLiteral("_internal"))).canonicalFilePath();
    // Running from the project tree (for example build/bin): walk up to the
    // directory that holds the resources.
    QDir dir(exe_dir);
    for (int depth = 0; depth < 6; ++depth) {
        if (holds_resources(dir))
            return dir.canonicalPath();
        if (!dir.cdUp())
            break;
    }
#ifdef QUORVEL_SOURCE_DIR
    if (holds_resources(QDir(QStringLiteral(QUORVEL_SOURCE_DIR))))
        return QDir(QStringLiteral(QUORVEL_SOURCE_DIR)).canonicalPath();
#endif
    return QFileInfo(exe_dir).absoluteFilePath();
}

const QString &resource_base()
{
    static const QString base = find_resource_base(executable_dir());
    return base;
}

QString resource_path(const QString &relative_path)
{
    const QString joined = QDir::cleanPath(QDir(resource_base()).filePath(relative_path));
    const QString canonical = QFileInfo(joined).canonicalFilePath();
    return canonical.isEmpty() ? joined : canonical;
}
