#pragma once
// The per-user data directories and the lookup of bundled resources.

#include <QString>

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
// The resource base: `_internal` beside the executable, the executable's own
// directory when it holds the resources, or the project tree above it.
const QString &resource_base();
// The same rule for a given executable directory.
QString find_resource_base(const QString &executable_dir);
