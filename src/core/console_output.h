#pragma once
// Diagnostic lines on the application's standard output (UTF-8, flushed at
// once so that they interleave correctly with whatever else writes there).

#include <QString>

void console_print(const QString &line);
