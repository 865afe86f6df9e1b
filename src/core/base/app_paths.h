#pragma once
// The per-user data directories and the lookup of bundled resources.

#include <QString>
#include <QStringList>

// Data directories, computed once from the environment on first use.
const QString &APP_DATA_DIR();
const QString &AUTOMATIONS_DIR();
const QString &CONFIG_DIR();
const QString &CACHE_DIR();
const QString &LOGS_DIR();

// The data directory rule on its own, for a given system and environment:
// on Windows `.quorvel` inside APPDATA (or home when unset), elsewhere in home.
QString app_data_dir_for(const QString &os_name, const QString &appdata, const QString &home);

// Creates the five data directories with missing parents; false when one fails.
bool ensure_data_directories();

// Absolute, normalised path of a resource below the resource base (the
// directory holding assets/ and qss/). Does not check that the file exists.
QString resource_path(const QString &relative_path);
// The resource base: `_internal` beside the executable, the installed layout
// (share/quorvel beside the executable's bin directory; the build tree
// mirrors it), the executable's own directory when it holds the resources,
// or the project tree above it.
const QString &resource_base();
// Why the resources could not be found, naming every place looked in; empty
// when they were.
const QString &resource_base_error();
// Writes resource_base_error() to standard error when there is one; false then.
bool report_missing_resources();

// Where the resource lookup looked, and what it found, for one executable directory.
struct ResourceBaseLookup {
    QString base; // where the resources are, or where an installed program expects them
    QStringList searched; // every directory looked in, in order
    bool found = false;
    QString error() const;
};
// `installed_relative` is the resource directory as seen from the executable's
// directory once installed (by default ../share/quorvel).
ResourceBaseLookup locate_resource_base(const QString &executable_dir,
                                        const QString &installed_relative = QString());
// The same rule for a given executable directory: locate_resource_base().base.
QString find_resource_base(const QString &executable_dir);
