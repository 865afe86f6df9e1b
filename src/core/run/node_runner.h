#pragma once
// Runs one node's Python code once, in a child interpreter, with its inputs,
// and returns what it printed and the outputs it published.

#include "core/automation/workflow_model.h"
#include "core/base/json_value.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <optional>

class WarmInterpreter;

// Time limit of one node run, in whole seconds.
inline constexpr int NODE_TIMEOUT_SECONDS = 30;

// Most of each output stream of a node run that is kept: the text printed
// before the marker, and standard error. The rest is read and discarded (the
// child never blocks), and what is kept ends with a note that it was cut.
inline constexpr qsizetype NODE_OUTPUT_LIMIT_BYTES = 16 * 1024 * 1024;
// Most of the outputs JSON after the marker that is read; larger outputs
// fail the node with a note, and it keeps the outputs it had.
inline constexpr qsizetype NODE_OUTPUTS_JSON_LIMIT_BYTES = 128 * 1024 * 1024;

// The line that separates the node's own printed text from its outputs JSON.
inline constexpr char OUTPUT_MARKER[] = "___QUORVEL_OUTPUT_MARKER___";

// What one node run gave. stdout and stderr are macros in C, hence the suffix;
// to_map() gives the record with its plain key names.
struct NodeRunResult {
    QString stdout_text;           // printed before the marker, or everything without one
    QString stderr_text;           // the child's standard error (+ a note on a time-out)
    JsonValue outputs = JsonObject{};
    int returncode = 0;            // exit code; -signal when killed; -1 on time-out or local failure
    std::optional<QString> error;  // "timeout", "no_outputs_marker" or a local failure's text
    std::optional<QString> traceback; // where in the runner a local failure arose
    // The node published outputs that cannot be kept (stderr says why): outputs
    // is then empty, and the node keeps the outputs it had before the run.
    bool outputs_rejected = false;
    // The run was stopped through its RunCancellation before the node ended
    // (error "stopped"); the node did not finish.
    bool stopped = false;

    // {"stdout", "stderr", "outputs", "returncode"[, "error"][, "traceback"]}
    JsonObject to_map() const;
};

// Lets another thread (or a signal handler: cancel() only stores a lock-free
// atomic) stop a run: the node that runs is ended with everything it started,
// and no further node starts.
class RunCancellation final {
public:
    void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }
    bool is_cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> cancelled_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
};

// The script that runs node_code with inputs: ten fixed header lines (so the
// node's line 1 is the script's line 11), the code, then the closing steps
// that print the marker and the outputs as one JSON line. Input values only
// ever travel inside one JSON string literal, so no value can change what the
// script does.
QByteArray build_node_script(const QString &node_code, const JsonObject &inputs);

// An error text (a traceback) with the places in a generated script, whose
// file is gone once the node has run, told in the node's own terms:
// 'File "/tmp/.../quorvel_node_ab12cd.py", line 11' becomes
// 'File "node code", line 1'.
QString node_error_in_code_terms(const QString &text);

// Runs node_code in a fresh interpreter. Never throws: every failure, the
// runner's own included, comes back in the result. Blocks until the child
// has ended or has been killed at the time limit or on cancellation. The
// interpreter leads a process group (and session) of its own, and a time-out
// or a cancellation kills that whole group, so nothing the node started
// outlives it; a node that ends by itself leaves what it started alone. The
// script file is always deleted before returning.
//
// With a warm interpreter, the fresh interpreter is a child forked from it
// (same results, without the cost of an interpreter start); where it cannot
// serve, the interpreter is started the ordinary way.
NodeRunResult _run_node_code_subprocess(const QString &node_code, const JsonObject &inputs,
                                        int timeout = NODE_TIMEOUT_SECONDS,
                                        const RunCancellation *cancellation = nullptr,
                                        WarmInterpreter *warm = nullptr);

// Removes the script directories that runs killed before they could clean up
// left in the temporary directory: those of this user whose owner process is
// gone. Called at start-up. Returns how many were removed.
int remove_stale_node_script_dirs();
