/*
 * Keeps a child server process from outliving the program and turns quit signals into event-loop
 * work. ServerGuard registers its process in a file-level pointer and installs a message handler,
 * so a fatal Qt message stops the process before the earlier handler runs. QuitOnSignals links a
 * signal handler to a socket notifier through a global socket pair, since a signal handler may do
 * almost nothing itself. The last function redirects the storage of QSettings, so it has to run
 * before they are used.
 */
#include "utils/startup.h"

#include "core/base/app_paths.h"
#include "core/ollama/ollama_server.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QProcess>
#include <QSettings>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
QProcess *g_guarded_server = nullptr;
QtMessageHandler g_previous_handler = nullptr;

void fatal_cleanup_handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg && g_guarded_server) {
        QProcess *server = g_guarded_server;
        // Cleared before the stop, so that a fatal message raised during it does not start a
        // second one.
        g_guarded_server = nullptr;
        stop_ollama(server);
    }
    if (g_previous_handler)
        g_previous_handler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

#ifdef Q_OS_UNIX
int g_signal_pipe[2] = {-1, -1};

void on_quit_signal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(g_signal_pipe[1], &byte, 1);
}
#endif
} // namespace

ServerGuard::ServerGuard(QProcess *server) : server_(server)
{
    if (server_) {
        g_guarded_server = server_;
        g_previous_handler = qInstallMessageHandler(fatal_cleanup_handler);
    }
}

ServerGuard::~ServerGuard() { stop(); }

void ServerGuard::stop()
{
    if (!server_)
        return;
    // The earlier handler goes back only while this guard is still the registered one.
    if (g_guarded_server == server_) {
        g_guarded_server = nullptr;
        qInstallMessageHandler(g_previous_handler);
    }
    stop_ollama(server_);
    server_ = nullptr;
}

QuitOnSignals::QuitOnSignals(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_UNIX
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signal_pipe) != 0)
        return;
    ::fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);
    notifier_ = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char byte;
        [[maybe_unused]] ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
        if (isSignalConnected(QMetaMethod::fromSignal(&QuitOnSignals::quit_requested)))
            emit quit_requested();
        else
            QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
#endif
}

QuitOnSignals::~QuitOnSignals()
{
#ifdef Q_OS_UNIX
    // Without a notifier the socket pair was never made and no handler was installed.
    if (!notifier_)
        return;
    // Default handling returns before the sockets close, so that no late signal writes to a closed
    // descriptor.
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        std::signal(sig, SIG_DFL);
    delete notifier_;
    ::close(g_signal_pipe[0]);
    ::close(g_signal_pipe[1]);
    g_signal_pipe[0] = g_signal_pipe[1] = -1;
#endif
}

void keep_qt_settings_in_data_folder()
{
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, CONFIG_DIR());
}
