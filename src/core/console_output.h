#pragma once
// Diagnostic lines on the application's standard output (UTF-8, flushed at
// once so that they interleave correctly with whatever else writes there).

#include <QString>

// Writes line and a line break.
void console_print(const QString &line);
// Writes text as it is (for text that ends in its own line break).
void console_write(const QString &text);
