#include "utils/start_seams.h"

#include <QFileInfo>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <algorithm>

void arm_start_seams(QWidget *window)
{
    if (const QString shot = qEnvironmentVariable("QUORVEL_SCREENSHOT"); !shot.isEmpty())
        QTimer::singleShot(500, window, [window, shot] {
            window->grab().save(shot);
            window->close();
        });
    // Closed once shown and painted, so that a start-up timing ends there.
    bool close_after_set = false;
    const int close_after = qEnvironmentVariableIntValue("QUORVEL_TEST_CLOSE_AFTER_MS", &close_after_set);
    if (close_after_set)
        QTimer::singleShot(std::max(0, close_after), window, &QWidget::close);
    // A condition rather than a delay, so that a loaded machine cannot race the test.
    if (const QString close_when = qEnvironmentVariable("QUORVEL_TEST_CLOSE_WHEN_FILE"); !close_when.isEmpty()) {
        auto *poll = new QTimer(window);
        QObject::connect(poll, &QTimer::timeout, window, [window, close_when] {
            if (QFileInfo::exists(close_when))
                window->close();
        });
        poll->start(50);
    }
}
