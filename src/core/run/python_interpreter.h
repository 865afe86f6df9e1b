#pragma once
// Finds the Python 3 interpreter that runs node code: QUORVEL_PYTHON when set,
// else `python3` (`python` on Windows) from the executable search path.

#include <QString>

// The program to start, or an empty text when none can be found (then
// *problem tells why). A version-manager shim (a script in a `shims`
// directory, such as pyenv's) is resolved to the interpreter it would start,
// so that node runs do not pay for the shim's own start-up: a pyenv shim by
// pyenv's own rules where they give a plain answer, any other shim by asking
// it once for sys.executable (that answer is kept for the process's life per
// shim, search path, working directory and pyenv's version setting).
QString python_interpreter(QString *problem = nullptr);

// The name or path asked for before any lookup (QUORVEL_PYTHON or the default).
QString requested_python_interpreter();

#ifdef Q_OS_UNIX
#include <sys/types.h>
// Runs in an interpreter's child between fork and exec (so it may only make
// async-signal-safe calls): the interpreter leads a session and process group
// of its own, so that its whole group can be ended at once and a terminal's
// Ctrl-C reaches the runner, which decides; it gets the default SIGPIPE, and
// it dies with the runner (runner: the parent's id), even one killed outright.
void become_interpreter_child(pid_t runner);
#endif
