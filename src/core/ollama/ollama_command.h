#pragma once
// Runs the `ollama` command-line tool found on the search path, always with
// its arguments as a list (never through a shell).

#include <QString>
#include <QStringList>

// Timeouts of the commands run while the user waits.
inline constexpr int OLLAMA_LIST_TIMEOUT_MS = 10'000;
inline constexpr int OLLAMA_RM_TIMEOUT_MS = 30'000;

// The full path of `ollama` on the search path, or empty when it is missing.
QString find_ollama();

// How one run of a command ended.
struct OllamaResult
{
    enum class Outcome {
        Finished,      // ran to its end; see exit_code
        NotFound,      // no `ollama` on the search path
        Timeout,       // over its time limit; the child was killed
        FailedToStart, // found but could not be started (see error)
        Crashed,       // ended by a signal
    };
    Outcome outcome = Outcome::Finished;
    int exit_code = -1;
    QString std_out;
    QString std_err;
    QString error;     // a readable reason for the outcomes other than Finished

    bool succeeded() const { return outcome == Outcome::Finished && exit_code == 0; }
};

// Runs `ollama {arguments}` to its end, waiting at most timeout_ms, and
// captures its standard output and error as text.
OllamaResult run_ollama(const QStringList &arguments, int timeout_ms);
