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
#include <sys/prctl.h>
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
constexpr char SERVER_SCRIPT[] = R"PY(_fresh_main = dict(globals())
import gc, os, sys, _socket
import json, traceback
import signal as _signal_module
try:
    import ctypes as _ctypes_module
    _prctl = _ctypes_module.CDLL(None, use_errno=True).prctl
except Exception:
    _prctl = None

_control_fd = int(sys.argv[1])
try:
    os.unlink(__file__)
    os.rmdir(os.path.dirname(__file__))
except OSError:
    pass


def _exit_code(pid):
    try:
        info = os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
    except (AttributeError, OSError):
        return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]), True
    if info.si_code == os.CLD_EXITED:
        return info.si_status, False
    return -info.si_status, False


# Shaped as a generated node script is.
_WARM_UP_SOURCE = """import json, sys, traceback
try:
    _node_inputs = json.loads('{}')
except Exception:
    _node_inputs = {}
globals().update(_node_inputs)
outputs = {'v': 1}
try:
    _node_outputs = outputs
except NameError:
    _node_outputs = {}
print("marker")
print(json.dumps({"outputs": _node_outputs}, default=repr))
"""


def _serve():
    sock = _socket.socket(fileno=_control_fd)
    received = bytearray()
    fds = []
    unreaped = 0
    spare = None

    def read_more():
        data, ancillary, _flags, _address = sock.recvmsg(65536, _socket.CMSG_SPACE(64))
        for level, kind, payload in ancillary:
            if level == _socket.SOL_SOCKET and kind == _socket.SCM_RIGHTS:
                usable = len(payload) - len(payload) % 4
                fds.extend(int.from_bytes(payload[i:i + 4], sys.byteorder, signed=True)
                           for i in range(0, usable, 4))
        received.extend(data)
        return bool(data)

    def reap():
        nonlocal unreaped
        if unreaped:
            try:
                os.waitpid(unreaped, 0)
            except ChildProcessError:
                pass
            unreaped = 0

    # The next child is forked ahead, while the runner is busy elsewhere (a
    # node running, its output being read), and waits for its script on a
    # channel of its own: a request then costs no fork. It is forked from
    # the same untouched interpreter as a child forked on request would be.
    def fork_spare():
        # What exists now is shared with the child and never collected
        # there, so that its collections copy none of it.
        gc.freeze()
        ours, theirs = _socket.socketpair(_socket.AF_UNIX, _socket.SOCK_SEQPACKET)
        try:
            pid = os.fork()
        except OSError:
            ours.close()
            theirs.close()
            raise
        if pid == 0:
            return 0, theirs, ours
        theirs.close()
        return pid, ours, None

    # In the spare: lead a session of its own, hold nothing of the server's
    # channels (so that the runner sees the server's end when it ends), and
    # wait for a script; the server's end of the channel closing ends it.
    def await_script(channel, servers_end, inherited=()):
        os.setsid()
        _end_with_server()
        servers_end.close()
        sock.detach()
        for fd in [_control_fd] + fds + list(inherited):
            try:
                os.close(fd)
            except OSError:
                pass
        # Touch now, while nothing waits, what every node script and its
        # end touch: the pages that copies (each object touched in a forked
        # process copies its page) are then copied ahead of the node.
        try:
            compile(_WARM_UP_SOURCE, '<warm-up>', 'exec', dont_inherit=True)
            json.dumps({'outputs': json.loads('{"a": [1, 2.5, "b", null, true, {}]}')}, default=repr)
            _loaded_c_extension()
            sys.path[0] = sys.path[0]
            fresh = type(sys)('__main__').__dict__
            for key, value in _fresh_main.items():
                if key == '__loader__':
                    value = type(value)('__main__', '')
                fresh[key] = value
            del fresh, key, value
            gc.collect()
            gc.freeze()
        except Exception:
            pass
        try:
            data, ancillary, _flags, _address = channel.recvmsg(65536, _socket.CMSG_SPACE(64))
        except OSError:
            data, ancillary = b'', []
        passed = []
        for level, kind, payload in ancillary:
            if level == _socket.SOL_SOCKET and kind == _socket.SCM_RIGHTS:
                usable = len(payload) - len(payload) % 4
                passed.extend(int.from_bytes(payload[i:i + 4], sys.byteorder, signed=True)
                              for i in range(0, usable, 4))
        channel.close()
        if not data or len(passed) < 2:
            os._exit(0)
        return os.fsdecode(data), passed[0], passed[1], passed[2:]

    # The fork shared every page with the child again; what this loop
    # writes between a child's end and the next child's start is touched
    # now, while the child runs, so that those pages are copied off its path.
    def rehearse(pid):
        try:
            trial = bytearray(b'XR\x05\x00\x00\x00/a/b')
            del trial[0]
            int.from_bytes(trial[1:5], 'little')
            bytes(trial[5:10])
            del trial[:5 + 5]
            [int.from_bytes(bytes(4), sys.byteorder, signed=True) for i in range(0, 8, 4)]
            b'S%d\n' % pid
            os.waitid, os.waitpid, os.write, sock.recvmsg, _socket.CMSG_SPACE(64), fds.extend, received.extend
        except Exception:
            pass

    def kill_and_reap(pid):
        try:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        except OSError:
            pass

    def drop_spare():
        nonlocal spare
        if spare is not None:
            pid, channel, _unused = spare
            spare = None
            channel.close()
            kill_and_reap(pid)

    try:
        os.write(_control_fd, b'D\n')
        try:
            spare = fork_spare()
        except OSError:
            spare = None
        if spare is not None and spare[0] == 0:
            return await_script(spare[1], spare[2])
        while True:
            if not received and not read_more():
                return None
            if received[0] == 0x58:
                del received[0]
                reap()
                os.write(_control_fd, b'R\n')
                continue
            if received[0] != 0x52:
                return None
            while len(received) < 5:
                if not read_more():
                    return None
            size = int.from_bytes(received[1:5], 'little')
            while len(received) < 5 + size:
                if not read_more():
                    return None
            path = bytes(received[5:5 + size])
            del received[:5 + size]
            if len(fds) < 2:
                return None
            out_fd, err_fd = fds.pop(0), fds.pop(0)
            reap()
            # A spare that died meanwhile (a node may kill what it finds) is
            # replaced once by a child forked now.
            pid = 0
            failure = 0
            for _attempt in range(2):
                if spare is None:
                    try:
                        spare = fork_spare()
                    except OSError as error:
                        failure = error.errno or 0
                        break
                    if spare[0] == 0:
                        return await_script(spare[1], spare[2], (out_fd, err_fd))
                pid, channel, _unused = spare
                spare = None
                try:
                    channel.sendmsg([path], [(_socket.SOL_SOCKET, _socket.SCM_RIGHTS,
                                              b''.join(fd.to_bytes(4, sys.byteorder, signed=True)
                                                       for fd in (out_fd, err_fd)))])
                    failure = 0
                except OSError as error:
                    failure = error.errno or 0
                channel.close()
                if not failure:
                    break
                kill_and_reap(pid)
                pid = 0
            os.close(out_fd)
            os.close(err_fd)
            if not pid:
                os.write(_control_fd, b'E%d\n' % failure)
                continue
            os.write(_control_fd, b'P%d\n' % pid)
            try:
                spare = fork_spare()
            except OSError:
                spare = None
            if spare is not None and spare[0] == 0:
                return await_script(spare[1], spare[2])
            rehearse(pid)
            code, reaped = _exit_code(pid)
            unreaped = 0 if reaped else pid
            os.write(_control_fd, b'S%d\n' % code)
    except OSError:
        return None
    finally:
        if os.getpid() == _server_pid:
            drop_spare()
            reap()


# The child dies with the prepared interpreter (which dies with the runner),
# and takes what it started with it: the parent-death signal ends its group.
def _end_own_group(*_ignored):
    try:
        os.killpg(0, 9)
    finally:
        os._exit(137)


def _end_with_server():
    if _prctl is None:
        return
    try:
        _signal_module.signal(_signal_module.SIGHUP, _end_own_group)
        _prctl(1, int(_signal_module.SIGHUP))  # PR_SET_PDEATHSIG
    except Exception:
        return
    if os.getppid() != _server_pid:
        _end_own_group()


def _system_exit_status(error):
    # As the interpreter ends on SystemExit: None is 0, an integer is the
    # status, anything else is printed and gives 1.
    code = error.code
    if code is None:
        return 0
    if isinstance(code, int):
        return code & 0xff if -2 ** 63 <= code < 2 ** 63 else 0xff
    try:
        sys.stderr.write(str(code))
        sys.stderr.write('\n')
    except Exception:
        pass
    return 1


def _flush_std_files():
    ok = True
    for name in ('stdout', 'stderr'):
        stream = getattr(sys, name, None)
        try:
            if stream is None or stream.closed:
                continue
            stream.flush()
        except Exception as error:
            ok = False
            if name == 'stdout':
                try:
                    sys.stderr.write('Exception ignored in: %r\n' % (stream,))
                    traceback.print_exception(type(error), error, None, file=sys.stderr)
                except Exception:
                    pass
    return ok


# Whether a module not loaded by the prepared interpreter is not Python
# source. Only new modules are looked at: every object a child touches is
# copied into it, one page at a time.
def _loaded_c_extension():
    for name in list(sys.modules):
        if name not in _preloaded:
            origin = getattr(sys.modules.get(name), '__file__', None) or ''
            if not origin.endswith(('.py', '.pyc')):
                return True
    return False


# A child ends as the interpreter does (threads waited for, exit handlers,
# streams flushed, the script's globals released), but without tearing down
# every module it shares with the prepared interpreter: that would write to
# nearly every page of memory the fork shares, and cost as much as a start.
def _finish(status, interrupted, _exit=os._exit, _collect=gc.collect):
    threading = sys.modules.get('threading')
    if threading is not None:
        try:
            threading._shutdown()
        except BaseException:
            pass
    import atexit
    atexit._run_exitfuncs()
    ok = _flush_std_files()
    for pass_ in (1, 2):
        for name in list(_globals):
            if (pass_ == 2 and name != '__builtins__') or (name[:1] == '_' and name[1:2] != '_'):
                _globals[name] = None
    sys.last_type = sys.last_value = sys.last_traceback = None
    if sys.version_info >= (3, 12):
        sys.last_exc = None
    _collect()
    ok = _flush_std_files() and ok
    # What C extensions wrote through C stdio is flushed by C exit(), which
    # os._exit() skips: flush it where the node loaded one.
    if _loaded_c_extension():
        try:
            import ctypes
            ctypes.CDLL(None).fflush(None)
        except Exception:
            pass
    if interrupted:
        import signal
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
    _exit(status if ok else 120)


_server_pid = os.getpid()
_preloaded = frozenset(sys.modules)
_request = _serve()
if _request is None:
    os._exit(0)

_path, _out_fd, _err_fd, _other_fds = _request
os.dup2(_out_fd, 1)
os.dup2(_err_fd, 2)
for _fd in [_out_fd, _err_fd] + _other_fds:
    if _fd > 2:
        os.close(_fd)
sys.argv = [_path]
if hasattr(sys, 'orig_argv'):
    sys.orig_argv = sys.orig_argv[:-2] + [_path]
sys.path[0] = os.path.dirname(_path)
_main = type(sys)('__main__')
_globals = _main.__dict__
_globals.clear()
for _key, _value in _fresh_main.items():
    if _key == '__file__':
        _value = _path
    elif _key == '__loader__':
        _value = type(_value)('__main__', _path)
    elif isinstance(_value, dict):
        _value = {}
    _globals[_key] = _value
sys.modules['__main__'] = _main
del _main, _key, _value, _fresh_main, _request, _out_fd, _err_fd, _other_fds, _fd
_status = 0
_interrupted = False
try:
    with open(_path, 'rb') as _file:
        _source = _file.read()
    exec(compile(_source, _path, 'exec', dont_inherit=True), _globals)
except SystemExit as _stop:
    _status = _system_exit_status(_stop)
    del _stop
except BaseException as _error:
    _trace = _error.__traceback__.tb_next if _error.__traceback__ else None
    _error.__traceback__ = _trace
    sys.last_type, sys.last_value, sys.last_traceback = type(_error), _error, _trace
    if sys.version_info >= (3, 12):
        sys.last_exc = _error
    sys.excepthook(type(_error), _error, _trace)
    _status = 1
    _interrupted = isinstance(_error, KeyboardInterrupt)
    del _error, _trace
_finish(_status, _interrupted)
)PY";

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
        QFile file(script);
        const qint64 size = qint64(sizeof(SERVER_SCRIPT) - 1);
        if (!file.open(QIODevice::WriteOnly) || file.write(SERVER_SCRIPT, size) != size || !file.flush())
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
        ::setsid();
        ::signal(SIGPIPE, SIG_DFL); // a runner may ignore it; a node's programs expect the default
#ifdef Q_OS_LINUX
        // Dies with the runner (even one killed outright); its children follow it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
        if (::getppid() != runner)
            ::raise(SIGKILL);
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
