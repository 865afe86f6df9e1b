#include "utils/single_instance.h"

#include "core/base/app_paths.h"
#include "core/base/console_output.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QLockFile>
#include <QPointer>
#include <QWidget>

#include <memory>

#ifdef Q_OS_UNIX
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#else
#include <QLocalServer>
#include <QLocalSocket>
#endif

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

// A later start's word: every shown window of the application comes forward
// (an editor hides the main window while it is open), or else the main one.
void on_later_start(const QPointer<QWidget> &main_window)
{
    console_print(QStringLiteral("[INFO] Quorvel was started again: its window was brought forward."));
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
}

#ifdef Q_OS_UNIX
// The socket's file, where a local socket of that name lives on this system:
// in the temporary directory.
QByteArray socket_file_path(const QString &name)
{
    return QFile::encodeName(QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/') + name);
}

// Non-blocking and closed on exec, set one by one where socket() and
// accept() take no flags for it.
void set_socket_flags(int fd)
{
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool fill_address(sockaddr_un &address, const QByteArray &path)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// A plain stream socket of the system's own: the handover needs no more, and
// a networking library (with the Kerberos and proxy libraries it brings)
// would be loaded at every start for it.
class LaterStartListener final : public QObject {
public:
    LaterStartListener(int fd, QByteArray path, QPointer<QWidget> main_window, QObject *parent)
        : QObject(parent), fd_(fd), path_(std::move(path)), main_window_(std::move(main_window))
    {
        auto *notifier = new QSocketNotifier(qintptr(fd_), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &LaterStartListener::accept_all);
    }
    // Its file goes with it, as the lock does: the next start makes its own.
    ~LaterStartListener() override
    {
        ::close(fd_);
        ::unlink(path_.constData());
    }

private:
    void accept_all()
    {
        for (;;) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            set_socket_flags(client);
            watch(client);
        }
    }

    // Reads what the later start writes until it hangs up; its word may come
    // in more than one piece.
    void watch(int client)
    {
        auto *notifier = new QSocketNotifier(qintptr(client), QSocketNotifier::Read, this);
        auto received = std::make_shared<QByteArray>();
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier, client, received] {
            char buffer[256];
            for (;;) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n > 0) {
                    received->append(buffer, n);
                    if (received->size() > 4096)
                        break; // not a later start of this program
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return; // more to come
                break; // hung up, or failed
            }
            const bool asked = received->contains(RAISE_WORD.trimmed());
            notifier->setEnabled(false);
            notifier->deleteLater();
            ::close(client);
            if (asked)
                on_later_start(main_window_);
        });
    }

    int fd_;
    QByteArray path_;
    QPointer<QWidget> main_window_;
};

// A connected socket to the first instance, or -1.
int connect_to_first(const QString &name)
{
    sockaddr_un address;
    if (!fill_address(address, socket_file_path(name)))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A first instance that ends just then must not end this one by SIGPIPE:
// the write fails instead, and the caller tries again or takes over.
bool write_all(int fd, const QByteArray &bytes)
{
#ifdef MSG_NOSIGNAL
    constexpr int flags = MSG_NOSIGNAL;
#else
    constexpr int flags = 0;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + written, size_t(bytes.size() - written), flags);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}
#endif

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
    QElapsedTimer waited;
    waited.start();
    bool told = false;
    for (;;) {
#ifdef Q_OS_UNIX
        if (const int fd = connect_to_first(single_instance_socket_name()); fd >= 0) {
            told = write_all(fd, RAISE_WORD);
            ::close(fd);
            if (told)
                break;
        }
#else
        QLocalSocket socket;
        socket.connectToServer(single_instance_socket_name());
        if (socket.waitForConnected(1000)) {
            socket.write(RAISE_WORD);
            told = socket.waitForBytesWritten(3000);
            socket.disconnectFromServer();
            if (told)
                break;
        }
        socket.abort();
#endif
        if (lock->tryLock(0)) {
            // The first instance ended meanwhile: this one is the instance now.
            held_lock() = std::move(lock);
            return false;
        }
        if (waited.hasExpired(START_WAIT_MS))
            break;
        QThread::msleep(100);
    }
    if (told) {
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
    const QString name = single_instance_socket_name();
    QPointer<QWidget> main_window(window);
#ifdef Q_OS_UNIX
    const auto warn = [](const QString &why) {
        console_print(QStringLiteral("[WARN] Cannot listen for later starts: %1").arg(why));
    };
    const QByteArray path = socket_file_path(name);
    // Made in a private directory and moved into place, so that the socket is
    // never reachable by other users, not even for a moment.
    QTemporaryDir staging(QDir::tempPath() + QStringLiteral("/quorvel-socket-XXXXXX"));
    sockaddr_un address;
    const QByteArray staged = QFile::encodeName(staging.filePath(QStringLiteral("s")));
    if (!staging.isValid() || !fill_address(address, staged) || path.size() >= qsizetype(sizeof address.sun_path)) {
        warn(QStringLiteral("socket path too long or no temporary directory"));
        return;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        warn(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    set_socket_flags(fd);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::chmod(staged.constData(), S_IRWXU) != 0 || ::listen(fd, 16) != 0) {
        warn(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return;
    }
    // A socket file left by a crashed instance: this one holds the lock now.
    if (::rename(staged.constData(), path.constData()) != 0) {
        warn(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return;
    }
    new LaterStartListener(fd, path, main_window, qApp);
#else
    auto *server = new QLocalServer(qApp);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crashed instance: this one holds the lock now.
    QLocalServer::removeServer(name);
    if (!server->listen(name)) {
        console_print(QStringLiteral("[WARN] Cannot listen for later starts: %1").arg(server->errorString()));
        return;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server, main_window] {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, main_window] {
                if (socket->readAll().contains(RAISE_WORD.trimmed()))
                    on_later_start(main_window);
            });
        }
    });
#endif
}
