#include "utils/single_instance.h"

#include "core/base/app_paths.h"
#include "core/base/console_output.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace {

const QByteArray RAISE_WORD = QByteArrayLiteral("raise\n");
// How long a second start waits for the first one's window to come up.
constexpr qint64 START_WAIT_MS = 30000;

std::unique_ptr<QLockFile> &held_lock()
{
    static std::unique_ptr<QLockFile> lock;
    return lock;
}

void bring_forward(QWidget *window)
{
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

QString single_instance_lock_path() { return QDir(APP_DATA_DIR()).filePath(QStringLiteral("quorvel.lock")); }

QString single_instance_socket_name()
{
    // Short and free of separators; one per user (the socket lives in the
    // user's runtime directory) and per data directory.
    const QByteArray key = QDir::cleanPath(QDir(APP_DATA_DIR()).absolutePath()).toUtf8();
    return QStringLiteral("quorvel-%1")
        .arg(QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16)));
}

bool hand_over_to_running_instance()
{
    QDir().mkpath(APP_DATA_DIR());
    auto lock = std::make_unique<QLockFile>(single_instance_lock_path());
    // Never stale by age: a long-running instance keeps it. A lock whose
    // process is gone is stale all the same, and taken over.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        held_lock() = std::move(lock);
        return false;
    }
    if (lock->error() != QLockFile::LockFailedError) {
        // The data directory cannot hold a lock: better two instances than none.
        console_print(QStringLiteral("[WARN] Cannot take the instance lock %1").arg(single_instance_lock_path()));
        return false;
    }
    // The first instance listens only once its window is built, which takes a
    // while on a loaded machine: keep trying while it still holds the lock.
    QLocalSocket socket;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        socket.connectToServer(single_instance_socket_name());
        if (socket.waitForConnected(1000))
            break;
        socket.abort();
        if (lock->tryLock(0)) {
            // The first instance ended meanwhile: this one is the instance now.
            held_lock() = std::move(lock);
            return false;
        }
        if (waited.hasExpired(START_WAIT_MS))
            break;
        QThread::msleep(100);
    }
    if (socket.state() == QLocalSocket::ConnectedState) {
        socket.write(RAISE_WORD);
        socket.waitForBytesWritten(3000);
        socket.disconnectFromServer();
        console_print(QStringLiteral("Quorvel is already running: its window was brought forward."));
    } else {
        console_print(QStringLiteral("Quorvel is already running (process %1).")
                          .arg([&lock] {
                              qint64 pid = 0;
                              QString host, app;
                              lock->getLockInfo(&pid, &host, &app);
                              return pid;
                          }()));
    }
    return true;
}

void raise_on_later_starts(QWidget *window)
{
    auto *server = new QLocalServer(qApp);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = single_instance_socket_name();
    // A socket file left by a crashed instance: this one holds the lock now.
    QLocalServer::removeServer(name);
    if (!server->listen(name)) {
        console_print(QStringLiteral("[WARN] Cannot listen for later starts: %1").arg(server->errorString()));
        return;
    }
    QPointer<QWidget> main_window(window);
    QObject::connect(server, &QLocalServer::newConnection, server, [server, main_window] {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, main_window] {
                if (!socket->readAll().contains(RAISE_WORD.trimmed()))
                    return;
                console_print(QStringLiteral("[INFO] Quorvel was started again: its window was brought forward."));
                // The window in use: an editor hides the main window while it is open.
                bool raised = false;
                for (QWidget *top : QApplication::topLevelWidgets()) {
                    if (top->isWindow() && top->isVisible() && !top->windowFlags().testFlag(Qt::Popup)
                        && !top->windowFlags().testFlag(Qt::ToolTip)) {
                        bring_forward(top);
                        raised = true;
                    }
                }
                if (!raised && main_window)
                    bring_forward(main_window);
            });
        }
    });
}
