#!/usr/bin/env python3
"""Speaks the prepared interpreter's control protocol to it, as the runner
does: "D" once loaded; a request with a script path and two output pipes
gives "P<pid>" then "S<code>"; "X" reaps and gives "R"; end of input ends it.

Usage: warm_interpreter_protocol.py PROGRAM.py
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile


def read_line(sock, pending):
    while b'\n' not in pending:
        data = sock.recv(4096)
        if not data:
            raise SystemExit('the prepared interpreter closed the channel early; read %r' % bytes(pending))
        pending.extend(data)
    line, _, rest = bytes(pending).partition(b'\n')
    pending[:] = rest
    return line.decode()


def request(sock, pending, script_path):
    out_r, out_w = os.pipe()
    err_r, err_w = os.pipe()
    path = script_path.encode()
    socket.send_fds(sock, [b'R' + len(path).to_bytes(4, 'little') + path], [out_w, err_w])
    os.close(out_w)
    os.close(err_w)
    started = read_line(sock, pending)
    assert started.startswith('P') and int(started[1:]) > 0, started
    ended = read_line(sock, pending)
    assert ended.startswith('S'), ended
    with os.fdopen(out_r, 'rb') as out, os.fdopen(err_r, 'rb') as err:
        printed, errors = out.read().decode(), err.read().decode()
    sock.sendall(b'X')
    assert read_line(sock, pending) == 'R'
    return int(ended[1:]), printed, errors


def main():
    work = tempfile.mkdtemp(prefix='quorvel_protocol_')
    try:
        # The program deletes itself and its folder once loaded, as it does in use.
        program_dir = os.path.join(work, 'program')
        os.mkdir(program_dir)
        program = shutil.copy(sys.argv[1], os.path.join(program_dir, 'quorvel_warm.py'))
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        child = subprocess.Popen([sys.executable, program, str(theirs.fileno())], pass_fds=[theirs.fileno()])
        theirs.close()
        pending = bytearray()
        assert read_line(ours, pending) == 'D'
        assert not os.path.exists(program_dir), 'the program left its folder behind'

        scripts = {
            'prints': ("print('hello')\noutputs = {'n': 1}\n", 0, 'hello\n', ''),
            'fails': ("raise ValueError('bad')\n", 1, '', 'ValueError: bad'),
            'exits': ("import sys\nsys.exit(3)\n", 3, '', ''),
            # Nothing passes from one node to the next: a name set before is gone.
            'fresh': ("print('leaked' if 'n' in globals() or 'outputs' in globals() else 'fresh')\n", 0, 'fresh\n', ''),
        }
        for name, (code, status, printed, error_part) in scripts.items():
            path = os.path.join(work, name + '.py')
            with open(path, 'w') as f:
                f.write(code)
            got_status, got_printed, got_errors = request(ours, pending, path)
            assert got_status == status, (name, got_status, got_errors)
            assert got_printed == printed, (name, got_printed)
            assert error_part in got_errors, (name, got_errors)
            if not error_part:
                assert got_errors == '', (name, got_errors)

        ours.close()
        assert child.wait(timeout=30) == 0
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print('protocol ok')


if __name__ == '__main__':
    main()
