#pragma once
// Captures what the process writes to standard output (descriptor 1) from
// construction until finish(), for tests of console lines.

#include <QString>
#include <QStringList>
#include <QTemporaryFile>

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture() { finish(); }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Stops capturing (once) and returns everything written meanwhile.
    QString finish();
    // The captured text as non-empty lines.
    QStringList lines() { return finish().split(u'\n', Qt::SkipEmptyParts); }

private:
    QTemporaryFile file_;
    int saved_ = -1;
    QString text_;
};
