/*
 * Points descriptor 1 at a temporary file, then back at its saved duplicate, flushing stdout
 * before each switch so buffered text lands on the right side.
 */
#include "support/stdout_capture.h"

#include <cstdio>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    file_.open();
    std::fflush(stdout);
    saved_ = dup(1);
    dup2(file_.handle(), 1);
}

QString StdoutCapture::finish()
{
    if (saved_ >= 0) {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
        file_.seek(0);
        text_ = QString::fromUtf8(file_.readAll());
    }
    return text_;
}
