#pragma once
// Starting and stopping the background model server (`ollama serve`).

#include <QProcess>
#include <memory>

// Message printed on standard output when the tool cannot be found.
inline constexpr const char *OLLAMA_NOT_FOUND_MESSAGE = "Error: Ollama is not installed or not in PATH.";

// Starts `ollama serve` found on the search path, with its output discarded.
// Returns nullptr, after printing OLLAMA_NOT_FOUND_MESSAGE, when the tool is
// not on the path; also nullptr when it cannot be started for another reason
// (a line saying why is printed).
std::unique_ptr<QProcess> start_ollama();

// Asks the server to terminate (SIGTERM), waits up to wait_ms and kills it
// when it still runs. Does nothing for nullptr or a server that has ended.
void stop_ollama(QProcess *server, int wait_ms = 5000);
