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
