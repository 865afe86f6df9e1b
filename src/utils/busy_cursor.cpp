#include "utils/busy_cursor.h"

#include "core/run/workflow_executor.h"

#include <QCursor>
#include <QGuiApplication>
#include <QThread>

void install_busy_cursor_hook()
{
    set_run_busy_hook([](bool busy) {
        // Cursors belong to the GUI thread; a run elsewhere (or without a GUI) shows none.
        const auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
        if (!app || QThread::currentThread() != app->thread())
            return;
        if (busy)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    });
}
