#pragma once
// Diagnostic lines on the application's standard output (UTF-8, flushed at
// once so that they interleave correctly with whatever else writes there).

#include <QByteArray>
#include <QString>
#include <QStringView>

// Writes line and a line break.
void console_print(const QString &line);
// Writes text as it is (for text that ends in its own line break).
void console_write(const QString &text);

// Writes a long text given piece by piece, without ever holding it whole:
// each piece is encoded into a small buffer that goes out whenever it fills.
// Standard output stays locked from construction to destruction, so the text
// comes out in one piece even when other threads print meanwhile.
class ConsoleStream final
{
public:
    ConsoleStream();
    ~ConsoleStream();
    ConsoleStream(const ConsoleStream &) = delete;
    ConsoleStream &operator=(const ConsoleStream &) = delete;

    ConsoleStream &operator<<(QStringView piece);
    ConsoleStream &operator<<(QChar c) { return *this << QStringView(&c, 1); }

private:
    void write_out();

    QByteArray buffer_;
};
