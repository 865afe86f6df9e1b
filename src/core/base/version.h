#pragma once
// The program's version and the --version option both programs answer.

#include <QString>

// The version the build gave the program (the project's version).
QString quorvel_version();

// When an argument before a lone "--" is "--version", writes "PROGRAM VERSION"
// to standard output and returns true: the caller then exits with status 0.
// Looked at before anything else starts, so it needs no display and no data directory.
bool print_version_if_asked(int argc, const char *const *argv, const char *program);
