/*
 * Converts text to UTF-8 and flushes after each write; console_print goes through console_write.
 */
#include "core/console_output.h"

#include <cstdio>

void console_write(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void console_print(const QString &line) { console_write(line + QLatin1Char('\n')); }
