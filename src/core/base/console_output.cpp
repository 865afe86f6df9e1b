#include "core/base/console_output.h"

#include <cstdio>

void console_write(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void console_print(const QString &line) { console_write(line + QLatin1Char('\n')); }

namespace {
constexpr qsizetype CONSOLE_CHUNK = 32 * 1024;
}

ConsoleStream::ConsoleStream()
{
#ifdef Q_OS_UNIX
    flockfile(stdout);
#endif
    buffer_.reserve(CONSOLE_CHUNK + 1024);
}

ConsoleStream::~ConsoleStream()
{
    write_out();
    std::fflush(stdout);
#ifdef Q_OS_UNIX
    funlockfile(stdout);
#endif
}

ConsoleStream &ConsoleStream::operator<<(QStringView piece)
{
    // Most pieces are ASCII (titles, ids, code): copied straight in, without
    // a separately made UTF-8 copy of each of thousands of small pieces.
    const qsizetype start = buffer_.size();
    buffer_.resize(start + piece.size());
    char *out = buffer_.data() + start;
    const char16_t *in = piece.utf16();
    for (qsizetype i = 0, n = piece.size(); i < n; ++i) {
        if (in[i] >= 0x80) {
            buffer_.resize(start);
            buffer_.append(piece.toUtf8());
            break;
        }
        out[i] = char(in[i]);
    }
    if (buffer_.size() >= CONSOLE_CHUNK)
        write_out();
    return *this;
}

void ConsoleStream::write_out()
{
    std::fwrite(buffer_.constData(), 1, size_t(buffer_.size()), stdout);
    buffer_.resize(0); // keeps the buffer for the next chunk
}
