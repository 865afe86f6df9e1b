_fresh_main = dict(globals())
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
