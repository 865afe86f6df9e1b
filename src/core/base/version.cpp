/*
 * Returns the version text fixed at compile time, and looks for --version among the arguments
 * before a lone "--".
 */
#include "core/base/version.h"

#include <cstdio>
#include <cstring>

// Set by the build from the project's version.
#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "unknown"
#endif

QString quorvel_version()
{
    return QStringLiteral(QUORVEL_VERSION);
}

bool print_version_if_asked(int argc, const char *const *argv, const char *program)
{
    for (int i = 1; i < argc && argv[i]; ++i) {
        // Whatever follows "--" is not an option here: "-- --version" returns false and prints
        // nothing.
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", program, QUORVEL_VERSION);
            std::fflush(stdout);
            return true;
        }
    }
    return false;
}
