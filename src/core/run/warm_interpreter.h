#pragma once
// A prepared Python interpreter kept for the length of one run: it has loaded
// what every generated node script imports, and forks a fresh child for each
// node script instead of paying a whole interpreter start per node.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class QProcess;
class QTemporaryDir;

// Each child leads a session and process group of its own, writes to pipes of
// its own (read here, never through the prepared process), and becomes the
// interpreter of its script as if it had been started on it: the script's
// `__main__`, argv, module search path, exit status and error reports are
// those of a fresh start. Nothing a node does reaches the next node: every
// child is forked from the same untouched parent.
//
// Used by one thread at a time, for one child at a time. Not copyable.
class WarmInterpreter final {
public:
    // Where a piece of a child's output goes (standard output or error).
    using OutputSink = std::function<void(const char *data, qsizetype size)>;

    // What a wait for the requested child found.
    enum class ChildState {
        Running,  // not ended when the wait's time was up
        Ended,    // ended: its exit code is known and its output read
        Declined, // no child was forked (the prepared interpreter failed first): nothing ran
        Lost,     // the prepared interpreter ended while the child ran: its end is unknown
    };

    // True where nodes may run in forked children: on systems with fork,
    // unless QUORVEL_COLD_START is set to 1.
    static bool enabled();

    // Starts the prepared interpreter when enabled; it loads while the caller
    // goes on. A failure to start is only remembered: start_child then declines.
    WarmInterpreter();
    // Ends the prepared interpreter, and a child still running with its group.
    ~WarmInterpreter();
    WarmInterpreter(const WarmInterpreter &) = delete;
    WarmInterpreter &operator=(const WarmInterpreter &) = delete;

    // Asks for a child that runs script_path. False when the prepared
    // interpreter cannot serve it (not enabled, failed, or unable to restart
    // for another interpreter, environment or working directory): nothing
    // ran, and the caller runs the script the ordinary way.
    bool start_child(const QString &script_path);

    // Reads the requested child's output into the sinks for at most
    // timeout_ms, or until it ends, and tells what it found.
    ChildState wait_child(int timeout_ms, const OutputSink &out, const OutputSink &err);

    // Kills the requested child's whole process group (a request not sent
    // yet is dropped) and waits a few seconds at most for its end, reading
    // what it wrote meanwhile.
    ChildState kill_child(const OutputSink &out, const OutputSink &err);

    // The ended child's exit code, or minus the signal that ended it.
    int child_exit_code() const { return exit_code_; }

    // Done with the child: the prepared interpreter may reap it; its pipes close.
    void finish_child();

    // The prepared interpreter's process id while it runs, else 0.
    qint64 server_pid() const;

private:
    struct Setting; // what a prepared interpreter was started for
    enum class Phase { Idle, AwaitingServer, Requested, Running, Ended };

    bool launch(const Setting &setting);
    void stop_server();
    void give_up_server();
    bool send_request();
    void read_control();
    void read_pipe(int &fd, const OutputSink &sink, bool drain);
    void close_pipes();

    std::unique_ptr<QProcess> server_;
    std::unique_ptr<QTemporaryDir> server_dir_;
    std::unique_ptr<Setting> setting_;        // of the running prepared interpreter
    std::unique_ptr<Setting> failed_setting_; // the last one that failed: not tried again
    int control_fd_ = -1;
    QByteArray control_input_; // read from the control channel, not yet parsed
    bool control_closed_ = false;
    bool server_ready_ = false;
    bool server_had_requests_ = false;

    Phase phase_ = Phase::Idle;
    QByteArray script_path_;
    int out_fd_ = -1;
    int err_fd_ = -1;
    qint64 child_pid_ = 0;
    int exit_code_ = 0;
    bool declined_ = false;
    bool reaped_ = false;
};
