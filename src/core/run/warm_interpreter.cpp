#include "core/run/warm_interpreter.h"

#include "core/run/python_interpreter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#ifdef Q_OS_LINUX
#endif
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// The prepared interpreter. It runs as a script (so that its `__main__` is
// shaped as a script's is, which each child copies), deletes that script once
// loaded, and then serves requests on the control socket whose descriptor is
// its argument:
//   in:  "R" + 4-byte little-endian length + script path, with the write
//        ends of the child's standard output and error as SCM_RIGHTS;
//        "X": done with the last child, reap it.
//   out: "D\n" once loaded; "P<pid>\n" once a child is forked; "S<code>\n"
//        when it ended (exit code or minus the signal; the child stays
//        unreaped until "X", so its id and group id cannot be reused while
//        the runner may still signal them); "E<errno>\n" when it could not
//        fork; "R\n" once "X" is done.
// Each child is forked ahead of its request (see fork_spare) and handed its
// script and output pipes over a channel of its own.
// End of input (the runner is gone or done) ends it, after reaping.
// The program lives in warm_interpreter.py, compiled in as a resource.


// How long the runner waits for a killed child's end, or for the prepared
// interpreter to end once told to, before giving it up.
constexpr int END_WAIT_MS = 5000;

// Most read from one pipe in one go, so that both pipes and the control
// channel are served while a node floods one of them.
constexpr qsizetype READ_CHUNK = 64 * 1024;

#ifdef Q_OS_UNIX
// Descriptors are made close-on-exec as they are made where the system can,
// so that no process another thread starts meanwhile inherits them.
bool make_pipe(int fds[2])
{
#ifdef Q_OS_LINUX
    return ::pipe2(fds, O_CLOEXEC) == 0;
#else
    if (::pipe(fds) != 0)
        return false;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

bool make_socket_pair(int fds[2])
{
#ifdef SOCK_CLOEXEC
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
#else
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return false;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

void set_non_blocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }
#endif

} // namespace

// What a prepared interpreter was started for: a child inherits it from the
// prepared interpreter, where a fresh start would take it from the runner at
// the moment the node runs. When it changes, the prepared interpreter is
// started again.
struct WarmInterpreter::Setting {
    QString program;
    QStringList environment;
    QString working_directory;

    bool operator==(const Setting &) const = default;

    static Setting current(const QString &program)
    {
        return {program, QProcessEnvironment::systemEnvironment().toStringList(), QDir::currentPath()};
    }
};

bool WarmInterpreter::enabled()
{
#ifdef Q_OS_UNIX
    return qEnvironmentVariable("QUORVEL_COLD_START") != QLatin1String("1");
#else
    return false;
#endif
}

WarmInterpreter::WarmInterpreter()
{
    if (!enabled())
        return;
    const QString program = python_interpreter();
    if (program.isEmpty())
        return;
    const Setting setting = Setting::current(program);
    if (!launch(setting))
        failed_setting_ = std::make_unique<Setting>(setting);
}

WarmInterpreter::~WarmInterpreter()
{
#ifdef Q_OS_UNIX
    // Only a runner that was itself interrupted leaves a child behind.
    if ((phase_ == Phase::Requested || phase_ == Phase::Running) && child_pid_ > 0) {
        ::killpg(pid_t(child_pid_), SIGKILL);
        ::kill(pid_t(child_pid_), SIGKILL);
    }
#endif
    close_pipes();
    stop_server();
}

qint64 WarmInterpreter::server_pid() const { return server_ ? server_->processId() : 0; }

bool WarmInterpreter::launch(const Setting &setting)
{
#ifdef Q_OS_UNIX
    stop_server();
    const QString temp_dir = QDir::tempPath();
    if (temp_dir.isEmpty() || !QDir(temp_dir).exists())
        return false;
    // A directory of its own (as each node script has), so that its module
    // search path starts where nobody else can put modules; named like the
    // node scripts' directories, so that a crash's leftover is cleaned up with theirs.
    auto dir = std::make_unique<QTemporaryDir>(
        temp_dir + QStringLiteral("/quorvel_node_%1_XXXXXX").arg(QCoreApplication::applicationPid()));
    if (!dir->isValid())
        return false;
    const QString script = dir->filePath(QStringLiteral("quorvel_warm.py"));
    {
        // The program is compiled in (see warm_interpreter.py), read once per process.
        static const QByteArray program = [] {
            QFile source(QStringLiteral(":/quorvel/warm_interpreter.py"));
            return source.open(QIODevice::ReadOnly) ? source.readAll() : QByteArray();
        }();
        if (program.isEmpty())
            return false;
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly) || file.write(program) != program.size() || !file.flush())
            return false;
    }

    int fds[2] = {-1, -1};
    if (!make_socket_pair(fds))
        return false;
    set_non_blocking(fds[0]);

    // Started as a node's interpreter would be, but leading a session of its
    // own, and with its end of the control socket kept open across exec.
    auto process = std::make_unique<QProcess>();
    process->setProgram(setting.program);
    process->setArguments({script, QString::number(fds[1])});
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    const int server_end = fds[1];
    const pid_t runner = ::getpid();
    process->setChildProcessModifier([server_end, runner] {
        become_interpreter_child(runner); // its children follow it when it dies
        const int flags = ::fcntl(server_end, F_GETFD);
        if (flags >= 0)
            ::fcntl(server_end, F_SETFD, flags & ~FD_CLOEXEC);
    });
    process->start();
    const bool started = process->waitForStarted(-1);
    ::close(fds[1]);
    if (!started) {
        ::close(fds[0]);
        return false;
    }
    server_ = std::move(process);
    server_dir_ = std::move(dir);
    setting_ = std::make_unique<Setting>(setting);
    control_fd_ = fds[0];
    control_input_.clear();
    control_closed_ = false;
    server_ready_ = false;
    server_had_requests_ = false;
    return true;
#else
    Q_UNUSED(setting);
    return false;
#endif
}

void WarmInterpreter::stop_server()
{
#ifdef Q_OS_UNIX
    if (control_fd_ >= 0) {
        if (!control_closed_)
            read_control(); // has it loaded?
        ::close(control_fd_);
        control_fd_ = -1;
    }
    if (server_) {
        // Told nothing more will come, a loaded one ends the child it forked
        // ahead, reaps its children and ends at once; one still loading has
        // no child yet and is killed.
        if (!(server_had_requests_ || server_ready_) || !server_->waitForFinished(END_WAIT_MS)) {
            server_->kill();
            server_->waitForFinished(END_WAIT_MS);
        }
        server_.reset();
    }
#endif
    server_dir_.reset();
    setting_.reset();
    control_input_.clear();
    control_closed_ = false;
    server_ready_ = false;
    server_had_requests_ = false;
}

// The prepared interpreter failed for its setting: stop it, and run the
// nodes the ordinary way until the setting changes.
void WarmInterpreter::give_up_server()
{
    if (setting_)
        failed_setting_ = std::make_unique<Setting>(*setting_);
    stop_server();
}

bool WarmInterpreter::start_child(const QString &script_path)
{
    if (phase_ != Phase::Idle)
        finish_child();
    if (!enabled())
        return false;
    const QString program = python_interpreter();
    if (program.isEmpty())
        return false;
    const Setting now = Setting::current(program);
    if (!server_ || !setting_ || !(*setting_ == now)) {
        if (failed_setting_ && *failed_setting_ == now)
            return false;
        if (!launch(now)) {
            failed_setting_ = std::make_unique<Setting>(now);
            return false;
        }
    }
    script_path_ = QFile::encodeName(script_path);
    child_pid_ = 0;
    exit_code_ = 0;
    declined_ = false;
    phase_ = Phase::AwaitingServer;
    return true;
}

// Sends the request once the prepared interpreter has loaded, so that a
// request sent is forked at once: a child can then always be known by its
// id before it is killed.
bool WarmInterpreter::send_request()
{
#ifdef Q_OS_UNIX
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (!make_pipe(out))
        return false;
    if (!make_pipe(err)) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    set_non_blocking(out[0]);
    set_non_blocking(err[0]);

    QByteArray message;
    const quint32 size = quint32(script_path_.size());
    message.append('R');
    for (int shift = 0; shift < 32; shift += 8)
        message.append(char((size >> shift) & 0xff));
    message.append(script_path_);

    const int passed[2] = {out[1], err[1]};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(passed))] = {};
    iovec data{message.data(), size_t(message.size())};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    cmsghdr *rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(passed));
    std::memcpy(CMSG_DATA(rights), passed, sizeof(passed));

    // The control socket does not block (it is read while waiting); a short
    // request fits its buffer, and what did not fit is sent on without descriptors.
    qsizetype sent = -1;
    for (QDeadlineTimer limit(END_WAIT_MS); !limit.hasExpired();) {
        const ssize_t n = ::sendmsg(control_fd_, &header, MSG_NOSIGNAL);
        if (n >= 0) {
            sent = n;
            break;
        }
        if (errno != EINTR && errno != EAGAIN)
            break;
        pollfd wait{control_fd_, POLLOUT, 0};
        ::poll(&wait, 1, 50);
    }
    while (sent >= 0 && sent < message.size()) {
        const ssize_t n = ::send(control_fd_, message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd wait{control_fd_, POLLOUT, 0};
            ::poll(&wait, 1, 50);
            continue;
        }
        sent = -1;
    }
    ::close(out[1]);
    ::close(err[1]);
    if (sent < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return false;
    }
    server_had_requests_ = true;
    out_fd_ = out[0];
    err_fd_ = err[0];
    return true;
#else
    return false;
#endif
}

void WarmInterpreter::read_control()
{
#ifdef Q_OS_UNIX
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(control_fd_, buffer, sizeof(buffer));
        if (n > 0) {
            control_input_.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            control_closed_ = true;
        break;
    }
    qsizetype end;
    while ((end = control_input_.indexOf('\n')) >= 0) {
        const QByteArray line = control_input_.left(end);
        control_input_.remove(0, end + 1);
        if (line.isEmpty())
            continue;
        bool ok = false;
        const qint64 value = line.mid(1).toLongLong(&ok);
        switch (line.at(0)) {
        case 'D':
            server_ready_ = true;
            break;
        case 'P':
            if (ok && value > 0 && phase_ == Phase::Requested) {
                child_pid_ = value;
                phase_ = Phase::Running;
            }
            break;
        case 'S':
            if (ok && phase_ == Phase::Running) {
                exit_code_ = int(value);
                phase_ = Phase::Ended;
            }
            break;
        case 'E':
            if (phase_ == Phase::Requested)
                declined_ = true;
            break;
        case 'R':
            reaped_ = true;
            break;
        default:
            break;
        }
    }
#endif
}

// Reads what the pipe holds: one piece, or (drain) everything it held at
// this moment. A writer that goes on writing after its child ended (a
// process the node left behind) cannot keep the reader here.
void WarmInterpreter::read_pipe(int &fd, const OutputSink &sink, bool drain)
{
#ifdef Q_OS_UNIX
    if (fd < 0)
        return;
    qsizetype budget = READ_CHUNK;
    if (drain) {
        int available = 0;
        budget = ::ioctl(fd, FIONREAD, &available) == 0 ? qMax(available, 1) : READ_CHUNK;
    }
    QByteArray buffer(qMin(budget, READ_CHUNK), Qt::Uninitialized);
    while (budget > 0) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(qMin(budget, buffer.size())));
        if (n > 0) {
            if (sink)
                sink(buffer.constData(), qsizetype(n));
            budget -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            ::close(fd);
            fd = -1;
        }
        break;
    }
#else
    Q_UNUSED(fd);
    Q_UNUSED(sink);
    Q_UNUSED(drain);
#endif
}

WarmInterpreter::ChildState WarmInterpreter::wait_child(int timeout_ms, const OutputSink &out, const OutputSink &err)
{
#ifdef Q_OS_UNIX
    const QDeadlineTimer deadline(qMax(0, timeout_ms));
    for (;;) {
        if (phase_ == Phase::AwaitingServer && server_ready_) {
            if (!send_request()) {
                give_up_server();
                phase_ = Phase::Idle;
                return ChildState::Declined;
            }
            phase_ = Phase::Requested;
        }
        if (phase_ == Phase::Ended) {
            read_pipe(out_fd_, out, true);
            read_pipe(err_fd_, err, true);
            return ChildState::Ended;
        }
        if (declined_ || (control_closed_ && phase_ != Phase::Running)) {
            // Nothing was forked for this request.
            if (control_closed_)
                give_up_server();
            close_pipes();
            phase_ = Phase::Idle;
            return ChildState::Declined;
        }
        if (control_closed_) {
            // The prepared interpreter died under its child: end what the
            // child left running, as nobody can tell how it ends.
            ::killpg(pid_t(child_pid_), SIGKILL);
            give_up_server();
            close_pipes();
            phase_ = Phase::Idle;
            return ChildState::Lost;
        }
        if (phase_ == Phase::Idle)
            return ChildState::Declined;

        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {control_fd_, POLLIN, 0};
        if (out_fd_ >= 0)
            fds[count++] = {out_fd_, POLLIN, 0};
        if (err_fd_ >= 0)
            fds[count++] = {err_fd_, POLLIN, 0};
        const int ready = ::poll(fds, count, int(qMin<qint64>(deadline.remainingTime(), 60000)));
        if (ready < 0 && errno != EINTR) {
            give_up_server();
            close_pipes();
            phase_ = Phase::Idle;
            return child_pid_ > 0 ? ChildState::Lost : ChildState::Declined;
        }
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == out_fd_)
                read_pipe(out_fd_, out, false);
            else if (fds[i].fd == err_fd_)
                read_pipe(err_fd_, err, false);
            else
                read_control();
        }
        const bool settled = phase_ == Phase::Ended || declined_ || control_closed_
                             || (phase_ == Phase::AwaitingServer && server_ready_);
        if (!settled && deadline.hasExpired())
            return ChildState::Running;
    }
#else
    Q_UNUSED(timeout_ms);
    Q_UNUSED(out);
    Q_UNUSED(err);
    return ChildState::Declined;
#endif
}

WarmInterpreter::ChildState WarmInterpreter::kill_child(const OutputSink &out, const OutputSink &err)
{
#ifdef Q_OS_UNIX
    if (phase_ == Phase::AwaitingServer) {
        // Never sent: nothing runs.
        phase_ = Phase::Idle;
        return ChildState::Declined;
    }
    if (phase_ == Phase::Requested) {
        // Sent to a loaded interpreter, which forks at once: learn the child's id.
        const QDeadlineTimer limit(END_WAIT_MS);
        while (phase_ == Phase::Requested && !limit.hasExpired()) {
            const ChildState state = wait_child(int(qMin<qint64>(limit.remainingTime(), 100)), out, err);
            if (state != ChildState::Running)
                return state;
        }
        if (phase_ == Phase::Requested) {
            // No answer: the prepared interpreter is stuck; its session ends with it.
            give_up_server();
            close_pipes();
            phase_ = Phase::Idle;
            return ChildState::Lost;
        }
    }
    if (phase_ == Phase::Running) {
        // The child is not reaped before finish_child(), so its id still names its group.
        ::killpg(pid_t(child_pid_), SIGKILL);
        ::kill(pid_t(child_pid_), SIGKILL);
    }
    const ChildState state = wait_child(END_WAIT_MS, out, err);
    if (state == ChildState::Running) {
        give_up_server();
        close_pipes();
        phase_ = Phase::Idle;
        return ChildState::Lost;
    }
    return state;
#else
    Q_UNUSED(out);
    Q_UNUSED(err);
    return ChildState::Declined;
#endif
}

void WarmInterpreter::finish_child()
{
    close_pipes();
#ifdef Q_OS_UNIX
    // The child is reaped before this returns, as a fresh interpreter's
    // would be: once a run has ended, no process of it is left, not even a zombie.
    if ((phase_ == Phase::Ended || phase_ == Phase::Running) && control_fd_ >= 0) {
        reaped_ = false;
        const char release = 'X';
        ssize_t sent;
        while ((sent = ::send(control_fd_, &release, 1, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
        }
        const QDeadlineTimer limit(END_WAIT_MS);
        while (sent == 1 && !reaped_ && !control_closed_ && !limit.hasExpired()) {
            pollfd wait{control_fd_, POLLIN, 0};
            if (::poll(&wait, 1, int(limit.remainingTime())) > 0)
                read_control();
        }
        if (!reaped_)
            give_up_server();
    }
#endif
    phase_ = Phase::Idle;
    child_pid_ = 0;
}

void WarmInterpreter::close_pipes()
{
#ifdef Q_OS_UNIX
    for (int *fd : {&out_fd_, &err_fd_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
#endif
}
