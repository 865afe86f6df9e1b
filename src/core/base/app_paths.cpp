/*
 * Works out where the program keeps its per-user data and where its resources lie. Both answers
 * are computed on first use and held in local statics, so a later change of environment, home
 * directory or folders is not noticed. The resource search yields one lookup result, from which
 * the base path, the error text and the start-up report are all derived, so they cannot disagree.
 * Asking for a path creates nothing; only ensure_data_directories() makes folders.
 */
#include "core/base/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QtGlobal>

#include <cstdio>

// The resources as the installed program sees them from its own directory;
// the build sets it from its install directories.
#ifndef QUORVEL_INSTALLED_RESOURCES
#define QUORVEL_INSTALLED_RESOURCES "../share/quorvel"
#endif

namespace {

QString current_os_name()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Windows");
#else
    return QSysInfo::kernelType();
#endif
}

// Qt knows the program's directory only once an application object exists. Before that the /proc
// link gives it where there is one, and the working directory is the last resort.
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

// Depends on its arguments alone, so any platform's result can be computed anywhere. "Windows"
// with an empty appdata falls back to home, and other systems ignore appdata even when it is set.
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
    // mkpath stands before `&& ok` so that one failure does not keep the remaining folders from
    // being created. A folder that already exists counts as success.
    for (const QString &dir : {APP_DATA_DIR(), AUTOMATIONS_DIR(), CONFIG_DIR(), CACHE_DIR(), LOGS_DIR()})
        ok = QDir().mkpath(dir) && ok;
    return ok;
}

QString ResourceBaseLookup::error() const
{
    if (found)
        return {};
    QStringList places;
    for (const QString &dir : searched)
        places << QDir::toNativeSeparators(dir);
    return QStringLiteral("Error: resources not found (the folders assets/ and qss/); looked in: %1. "
                          "Reinstall Quorvel, or run it from its build folder.")
        .arg(places.join(QStringLiteral(", ")));
}

// The first place holding both folders wins. When none does, base is still set, so callers must
// look at found to tell the cases apart.
ResourceBaseLookup locate_resource_base(const QString &exe_dir, const QString &installed_relative)
{
    ResourceBaseLookup lookup;
    const QString exe_path = QDir::cleanPath(QFileInfo(exe_dir).absoluteFilePath());
    const QDir exe(exe_path);
    // Records the place before testing it, so rejected ones appear in the error message too.
    auto accept = [&lookup](const QString &dir) {
        lookup.searched << dir;
        if (!holds_resources(QDir(dir)))
            return false;
        lookup.base = QDir(dir).canonicalPath();
        lookup.found = true;
        return true;
    };
    // A bundled program keeps its resources in `_internal`; when that exists it is the only place.
    if (exe.exists(QStringLiteral("_internal"))) {
        const QString internal = exe.filePath(QStringLiteral("_internal"));
        // A rejected `_internal` still becomes base, with found left false, and the search ends
        // here.
        if (!accept(internal))
            lookup.base = internal;
        return lookup;
    }
    // Installed (bin/quorvel beside share/quorvel); the build tree mirrors this layout.
    const QString installed = QDir::cleanPath(exe.filePath(
        installed_relative.isEmpty() ? QStringLiteral(QUORVEL_INSTALLED_RESOURCES) : installed_relative));
    // With the default relative path, a program in /usr/bin tests /usr/share/quorvel.
    if (accept(installed))
        return lookup;
    // A flat copy, or a project tree around the executable (build/bin): the
    // nearest directory above that holds the resources.
    QDir dir(exe_path);
    // Tests the executable's own directory and at most five above it: from /p/build/bin it tries
    // that, /p/build, then /p. cdUp() fails at the root and ends the loop early.
    for (int depth = 0; depth < 6; ++depth) {
        if (accept(dir.absolutePath()))
            return lookup;
        if (!dir.cdUp())
            break;
    }
    // Nothing found: paths point where an installed program expects them, so
    // that each message about a missing file names the right place.
    lookup.base = installed;
    return lookup;
}

QString find_resource_base(const QString &exe_dir)
{
    return locate_resource_base(exe_dir).base;
}

namespace {

const ResourceBaseLookup &own_resource_lookup()
{
    static const ResourceBaseLookup lookup = locate_resource_base(executable_dir());
    return lookup;
}

} // namespace

const QString &resource_base()
{
    return own_resource_lookup().base;
}

const QString &resource_base_error()
{
    static const QString error = own_resource_lookup().error();
    return error;
}

// Returns true when the resources were found. The message is written as UTF-8 bytes, whatever the
// locale.
bool report_missing_resources()
{
    const QString &error = resource_base_error();
    if (error.isEmpty())
        return true;
    const QByteArray bytes = error.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    return false;
}

QString resource_path(const QString &relative_path)
{
    // An absolute relative_path replaces the base, as QDir::filePath returns it unchanged.
    const QString joined = QDir::cleanPath(QDir(resource_base()).filePath(relative_path));
    const QString canonical = QFileInfo(joined).canonicalFilePath();
    // The canonical path is empty for a file that does not exist; the joined path is returned
    // then, so a later message can still name the file.
    return canonical.isEmpty() ? joined : canonical;
}
