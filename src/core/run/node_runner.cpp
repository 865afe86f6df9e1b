#include "core/run/node_runner.h"

#include "core/base/console_output.h"
#include "core/run/python_interpreter.h"
#include "core/automation/run_outputs.h"
#include "core/run/warm_interpreter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <exception>
#include <limits>

#ifdef Q_OS_UNIX
#include <cctype>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <dirent.h>
#include <sys/stat.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/syscall.h>
#endif

namespace {

// Each run's script lives in "{prefix}{pid}_XXXXXX" in the temporary directory.
constexpr char SCRIPT_DIR_PREFIX[] = "quorvel_node_";

// Lines 1-10 of every generated script; the node code starts on line 11.
constexpr qint64 NODE_CODE_FIRST_LINE = 11;
// Line 4 receives the inputs as one JSON string literal (see build_node_script).
constexpr char SCRIPT_LINE_1[] = "# Auto-generated temp script for Quorvel node execution\n";
constexpr char SCRIPT_LINE_2[] = "import json, sys, traceback\n";
constexpr char SCRIPT_LINE_3[] = "try:\n";
constexpr char SCRIPT_LINE_4_START[] = "    _node_inputs = json.loads(";
constexpr char SCRIPT_LINE_4_END[] = ")\n";
constexpr char SCRIPT_LINES_5_TO_10[] =
    "except Exception:\n"
    "    _node_inputs = {}\n"
    "globals().update(_node_inputs)\n"
    "\n"
    "# --- Begin user node code ---\n"
    "\n";

// After the node code. A value json cannot write is written as its repr();
// if the object cannot be written at all, each value becomes its repr().
constexpr char SCRIPT_CLOSING[] =
    "\n"
    "\n"
    "\n"
    "# --- End user code ---\n"
    "try:\n"
    "    _node_outputs = outputs\n"
    "except NameError:\n"
    "    _node_outputs = {}\n"
    "print(\"___QUORVEL_OUTPUT_MARKER___\")\n"
    "try:\n"
    "    print(json.dumps({\"outputs\": _node_outputs}, default=repr))\n"
    "except Exception:\n"
    "    print(json.dumps({\"outputs\": {k: repr(v) for k, v in _node_outputs.items()}}))\n";

class RunnerFailure final : public std::exception {
public:
    RunnerFailure(QString step, QString message) : step(std::move(step)), message(std::move(message)) {}
    const char *what() const noexcept override { return "node runner failure"; }
    QString step;
    QString message;
};

NodeRunResult local_failure(const QString &step, const QString &message)
{
    NodeRunResult result;
    result.returncode = -1;
    result.error = message;
    result.traceback = QStringLiteral("Node runner failure (most recent step last):\n"
                                      "  in _run_node_code_subprocess, while %1\n"
                                      "%2")
                           .arg(step, message);
    return result;
}

// How a capture is decoded: strictly (undecodable output is a failure of the
// runner) or leniently, for text that was cut (possibly inside a character)
// or that only serves as a note, where a replacement character will do.
enum class Decoding { Strict, Lenient };

// The child's bytes as text in the system's encoding with universal newlines.
QString decode_child_output(const QByteArray &bytes, const char *channel, Decoding decoding = Decoding::Strict)
{
    if (bytes.isEmpty())
        return {};
    QStringDecoder decoder(QStringDecoder::System, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError() && decoding == Decoding::Strict)
        throw RunnerFailure(QStringLiteral("decoding the child's output"),
                            QStringLiteral("The node's %1 is not valid text in the system encoding")
                                .arg(QLatin1String(channel)));
    if (text.contains(QLatin1Char('\r'))) {
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    return text;
}

std::optional<JsonValue> parse_text(const QString &text, JsonLimit *limit = nullptr)
{
    return json_parse(text.toUtf8(), nullptr, limit);
}

// Outputs an automation file could not hold are refused with a note on
// standard error, which makes the node count as failed.
void reject_outputs(NodeRunResult &result, const QString &reason)
{
    result.outputs = JsonObject{};
    result.outputs_rejected = true;
    if (!result.stderr_text.isEmpty() && !result.stderr_text.endsWith(QLatin1Char('\n')))
        result.stderr_text += QLatin1Char('\n');
    result.stderr_text += reason;
}

// Collects one output stream of the child up to a limit; the rest is still
// read (so the child never blocks on a full pipe) but discarded.
class BoundedCapture {
public:
    explicit BoundedCapture(qsizetype limit) : limit_(limit) {}

    void take(const char *data, qsizetype size)
    {
        const qsizetype room = qMax<qsizetype>(0, limit_ - kept_.size());
        kept_.append(data, qMin(room, size));
        if (size > room)
            cut_ = true;
    }
    const QByteArray &kept() const { return kept_; }
    bool cut() const { return cut_; }

private:
    qsizetype limit_;
    QByteArray kept_;
    bool cut_ = false;
};

// Standard output, split at the first marker as it arrives: the node's own
// text before it and the outputs JSON after it are each kept up to a limit of
// their own, so a node that prints without end cannot cost the outputs it
// publishes at the end.
class StdoutCapture {
public:
    void take(const QByteArray &chunk)
    {
        if (marker_seen_) {
            after_.take(chunk.constData(), chunk.size());
            return;
        }
        // The end of what came before, so that a marker split between two pieces is found.
        QByteArray window = pending_ + chunk;
        const QByteArrayView marker(OUTPUT_MARKER);
        const qsizetype at = window.indexOf(marker);
        if (at < 0) {
            const qsizetype keep_back = qMin<qsizetype>(window.size(), marker.size() - 1);
            before_.take(window.constData(), window.size() - keep_back);
            pending_ = window.right(keep_back);
            return;
        }
        before_.take(window.constData(), at);
        pending_.clear();
        marker_seen_ = true;
        after_.take(window.constData() + at + marker.size(), window.size() - at - marker.size());
    }
    // Once the child has ended: what was held back for a split marker is text.
    void finish()
    {
        before_.take(pending_.constData(), pending_.size());
        pending_.clear();
    }

    const BoundedCapture &before() const { return before_; }
    const BoundedCapture &after() const { return after_; }
    bool marker_seen() const { return marker_seen_; }

private:
    BoundedCapture before_{NODE_OUTPUT_LIMIT_BYTES};
    BoundedCapture after_{NODE_OUTPUTS_JSON_LIMIT_BYTES};
    QByteArray pending_;
    bool marker_seen_ = false;
};

QString cut_note(const char *channel)
{
    return QStringLiteral("\n[Output cut: the node wrote more than %1 MiB to %2; the rest was discarded.]")
        .arg(NODE_OUTPUT_LIMIT_BYTES / (1024 * 1024))
        .arg(QLatin1String(channel));
}

// A capture as text; a cut one leniently (it may end inside a character) and with a note.
QString capture_text(const BoundedCapture &capture, const char *channel, Decoding decoding)
{
    if (!capture.cut())
        return decode_child_output(capture.kept(), channel, decoding);
    return decode_child_output(capture.kept(), channel, Decoding::Lenient) + cut_note(channel);
}

NodeRunResult result_from_output(const StdoutCapture &out, const QString &err, int returncode)
{
    NodeRunResult result;
    result.stderr_text = err;
    result.returncode = returncode;
    result.stdout_text = capture_text(out.before(), "standard output", Decoding::Strict);
    if (!out.marker_seen()) {
        result.error = QStringLiteral("no_outputs_marker");
        return result;
    }
    if (out.after().cut()) {
        reject_outputs(result, QStringLiteral("The node's outputs take more than %1 MiB as JSON; they were not kept.")
                                   .arg(NODE_OUTPUTS_JSON_LIMIT_BYTES / (1024 * 1024)));
        return result;
    }
    const QString after = decode_child_output(out.after().kept(), "standard output").trimmed();
    // Outputs that Python wrote but the reader cannot hold are refused, never dropped silently.
    JsonLimit limit = JsonLimit::None;
    std::optional<JsonValue> parsed = parse_text(after, &limit);
    if (limit == JsonLimit::TooDeep) {
        reject_outputs(result, node_outputs_too_deep_text());
        return result;
    }
    if (limit == JsonLimit::NumberTooBig) {
        reject_outputs(result, QStringLiteral("The node's outputs hold a number too large to keep (beyond about "
                                              "308 digits); they were not kept."));
        return result;
    }
    if (!parsed) {
        const qsizetype brace = after.indexOf(QLatin1Char('{'));
        if (brace >= 0)
            parsed = parse_text(after.mid(brace));
    }
    if (parsed && parsed->is_object()) {
        if (const JsonValue *value = parsed->as_object().find(QStringLiteral("outputs")))
            result.outputs = *value;
    }
    if (json_nesting_depth(result.outputs) > NODE_OUTPUTS_MAX_DEPTH)
        reject_outputs(result, node_outputs_too_deep_text());
    return result;
}

// The result of a child that was killed at the time limit or on a stop.
// What was captured is only a note, decoded leniently, as it may end inside
// a character.
NodeRunResult ended_early_result(const StdoutCapture &out, const BoundedCapture &err, bool cancelled, int timeout)
{
    NodeRunResult result;
    result.stdout_text = capture_text(out.before(), "standard output", Decoding::Lenient);
    if (out.marker_seen())
        result.stdout_text += QLatin1String(OUTPUT_MARKER) + capture_text(out.after(), "standard output", Decoding::Lenient);
    result.stderr_text = capture_text(err, "standard error", Decoding::Lenient);
    result.returncode = -1;
    if (cancelled) {
        result.stderr_text += QStringLiteral("\nNode execution stopped.");
        result.error = QStringLiteral("stopped");
        result.stopped = true;
    } else {
        result.stderr_text += QStringLiteral("\nNode execution timed out after %1 seconds.").arg(timeout);
        result.error = QStringLiteral("timeout");
    }
    return result;
}

int exit_code_of(const QProcess &process)
{
    // A child killed by a signal reports the signal number; give it negated.
    if (process.exitStatus() == QProcess::CrashExit)
        return -process.exitCode();
    return process.exitCode();
}

// How often a waiting runner looks at its cancellation: the longest a Stop waits.
constexpr int CANCELLATION_POLL_MS = 50;

#ifdef Q_OS_UNIX
// A sentry beside each interpreter started the ordinary way: a process of the
// node's group, holding one end of a socket pair whose other end only the
// runner holds. The runner says "done" through it once the node has ended by
// itself, and the sentry leaves quietly (what the node started is left
// alone); if the runner dies first (even by kill -9), the socket reads as
// closed and the sentry ends the node's whole group. The interpreter itself
// also gets the parent-death signal, but that alone would leave its children.
class GroupSentry final {
public:
    GroupSentry()
    {
#ifdef SOCK_CLOEXEC
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0)
            fds_[0] = fds_[1] = -1;
#else
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) {
            fds_[0] = fds_[1] = -1;
        } else {
            ::fcntl(fds_[0], F_SETFD, FD_CLOEXEC);
            ::fcntl(fds_[1], F_SETFD, FD_CLOEXEC);
        }
#endif
    }
    ~GroupSentry() { close_both(); }
    GroupSentry(const GroupSentry &) = delete;
    GroupSentry &operator=(const GroupSentry &) = delete;

    int sentry_end() const { return fds_[1]; }

    // Once the child has started: only the sentry keeps its end.
    void started()
    {
        if (fds_[1] >= 0)
            ::close(fds_[1]);
        fds_[1] = -1;
    }
    // The node ended by itself: the sentry leaves without touching the group.
    void release()
    {
        if (fds_[0] >= 0) {
            const char done = 'x';
            [[maybe_unused]] const ssize_t sent = ::send(fds_[0], &done, 1, MSG_NOSIGNAL);
        }
        close_both();
    }

private:
    void close_both()
    {
        for (int &fd : fds_) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }
    int fds_[2] = {-1, -1};
};

// In the sentry, a fork of the interpreter's process before exec: only
// async-signal-safe calls. It holds nothing of the runner's (no pipe of the
// node's, no descriptor that would keep Qt waiting for the exec), waits on its
// socket, and on the runner's death ends its own group.
[[noreturn]] void stand_sentry(int sentry_fd)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        ::signal(sig, SIG_DFL);
    if (sentry_fd != 3)
        ::dup2(sentry_fd, 3);
    const int null_fd = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) {
        if (null_fd >= 0)
            ::dup2(null_fd, fd);
        else
            ::close(fd);
    }
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 4U, ~0U, 0U) != 0)
#endif
    {
        const long most = ::sysconf(_SC_OPEN_MAX);
        for (long fd = 4; fd < (most > 0 && most < 65536 ? most : 65536); ++fd)
            ::close(int(fd));
    }
    char byte = 0;
    ssize_t got = 0;
    do {
        got = ::read(3, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 0)
        ::kill(0, SIGKILL); // the runner is gone: its node and all it started with it
    ::_exit(0);
}

// Runs in the child between fork and exec: the interpreter leads its own
// process group and dies with the runner, and a sentry of its group ends
// the rest.
void prepare_node_process(pid_t runner, int sentry_fd)
{
    become_interpreter_child(runner);
    if (sentry_fd >= 0) {
        const pid_t sentry = ::fork();
        if (sentry == 0)
            stand_sentry(sentry_fd);
    }
}
#endif

// Ends the interpreter and everything it started: its whole process group.
// The child has not been reaped yet (only waiting reaps it), so its id still
// names its group.
void kill_process_group(QProcess &process)
{
#ifdef Q_OS_UNIX
    const qint64 pid = process.processId();
    if (pid > 0)
        ::killpg(pid_t(pid), SIGKILL);
#endif
    process.kill(); // the child itself, should it have no group of its own
    process.waitForFinished(5000);
}

NodeRunResult run_script(const QString &script_path, int timeout, const RunCancellation *cancellation)
{
    QString problem;
    const QString program = python_interpreter(&problem);
    if (program.isEmpty())
        throw RunnerFailure(QStringLiteral("looking for the Python interpreter"), problem);

    QProcess process;
    process.setProgram(program);
    process.setArguments({script_path});
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
#ifdef Q_OS_UNIX
    GroupSentry sentry;
    const pid_t runner = ::getpid();
    const int sentry_fd = sentry.sentry_end();
    process.setChildProcessModifier([runner, sentry_fd] { prepare_node_process(runner, sentry_fd); });
#endif

    // Each piece is taken as it is read, also while waiting below, so that
    // no more than the limits is ever held.
    StdoutCapture out;
    BoundedCapture err(NODE_OUTPUT_LIMIT_BYTES);
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                     [&] { out.take(process.readAllStandardOutput()); });
    QObject::connect(&process, &QProcess::readyReadStandardError, &process, [&] {
        const QByteArray piece = process.readAllStandardError();
        err.take(piece.constData(), piece.size());
    });
    const auto drain = [&] {
        out.take(process.readAllStandardOutput());
        const QByteArray piece = process.readAllStandardError();
        err.take(piece.constData(), piece.size());
        out.finish();
    };

    const QDeadlineTimer deadline(qint64(timeout) * 1000);
    process.start();
    const bool started = process.waitForStarted(-1);
#ifdef Q_OS_UNIX
    sentry.started();
#endif
    if (!started)
        throw RunnerFailure(QStringLiteral("starting the interpreter %1").arg(program), process.errorString());

    // Without a cancellation one wait to the deadline; with one, short waits
    // that look at it in between (a wait returns as soon as the child ends).
    bool finished = false;
    bool cancelled = false;
    for (;;) {
        const qint64 remaining = qMax<qint64>(0, deadline.remainingTime());
        const int slice = int(qMin<qint64>(remaining, cancellation ? CANCELLATION_POLL_MS : std::numeric_limits<int>::max()));
        finished = process.waitForFinished(slice) || process.state() == QProcess::NotRunning;
        if (finished || deadline.hasExpired())
            break;
        if (cancellation && cancellation->is_cancelled()) {
            cancelled = true;
            break;
        }
    }
    if (!finished) {
        kill_process_group(process);
        drain();
        return ended_early_result(out, err, cancelled, timeout);
    }
#ifdef Q_OS_UNIX
    sentry.release();
#endif
    drain();
    const QString err_text = capture_text(err, "standard error", Decoding::Strict);
    return result_from_output(out, err_text, exit_code_of(process));
}

// Runs the script in a child forked from the run's prepared interpreter, with
// the same limits, captures and results as a fresh interpreter. Nothing when
// the prepared interpreter declined before anything ran: the caller then
// starts a fresh interpreter.
std::optional<NodeRunResult> run_script_warm(WarmInterpreter &warm, const QString &script_path, int timeout,
                                             const RunCancellation *cancellation)
{
    const QDeadlineTimer deadline(qint64(timeout) * 1000);
    if (!warm.start_child(script_path))
        return std::nullopt;

    StdoutCapture out;
    BoundedCapture err(NODE_OUTPUT_LIMIT_BYTES);
    const WarmInterpreter::OutputSink take_out = [&out](const char *data, qsizetype size) {
        out.take(QByteArray::fromRawData(data, size));
    };
    const WarmInterpreter::OutputSink take_err = [&err](const char *data, qsizetype size) { err.take(data, size); };

    // The child is released (and its pipes closed) however this ends.
    struct Release {
        WarmInterpreter &warm;
        ~Release() { warm.finish_child(); }
    } release{warm};

    WarmInterpreter::ChildState state = WarmInterpreter::ChildState::Running;
    bool cancelled = false;
    for (;;) {
        const qint64 remaining = qMax<qint64>(0, deadline.remainingTime());
        const int slice = int(qMin<qint64>(remaining, cancellation ? CANCELLATION_POLL_MS : std::numeric_limits<int>::max()));
        state = warm.wait_child(slice, take_out, take_err);
        if (state != WarmInterpreter::ChildState::Running || deadline.hasExpired())
            break;
        if (cancellation && cancellation->is_cancelled()) {
            cancelled = true;
            break;
        }
    }
    if (state == WarmInterpreter::ChildState::Declined)
        return std::nullopt;
    if (state == WarmInterpreter::ChildState::Lost)
        throw RunnerFailure(QStringLiteral("waiting for the node's interpreter"),
                            QStringLiteral("The prepared interpreter ended while the node ran"));
    if (state == WarmInterpreter::ChildState::Running) {
        // Whatever the kill finds (even a request never forked, as the
        // prepared interpreter was still loading), the node's time was up or
        // the run stopped while it waited.
        warm.kill_child(take_out, take_err);
        out.finish();
        return ended_early_result(out, err, cancelled, timeout);
    }
    out.finish();
    const QString err_text = capture_text(err, "standard error", Decoding::Strict);
    return result_from_output(out, err_text, warm.child_exit_code());
}

} // namespace

int remove_stale_node_script_dirs()
{
#ifdef Q_OS_UNIX
    const QString temp_dir = QDir::tempPath();
    if (temp_dir.isEmpty())
        return 0;
    // Read as bare names, checked by hand: this runs at every start, and the
    // temporary directory of a busy machine holds many entries, of which
    // almost none are ours.
    const QByteArray temp_path = QFile::encodeName(temp_dir);
    DIR *dir = ::opendir(temp_path.constData());
    if (!dir)
        return 0;
    // "quorvel_node_{pid}_{six letters or digits}"
    const auto owner_pid = [](const char *name) -> pid_t {
        const size_t prefix = sizeof(SCRIPT_DIR_PREFIX) - 1;
        if (std::strncmp(name, SCRIPT_DIR_PREFIX, prefix) != 0)
            return 0;
        const char *p = name + prefix;
        qint64 pid = 0;
        const char *digits = p;
        while (*p >= '0' && *p <= '9') {
            pid = pid * 10 + (*p - '0');
            if (pid > std::numeric_limits<pid_t>::max())
                return 0;
            ++p;
        }
        if (p == digits || *p != '_')
            return 0;
        ++p;
        for (int i = 0; i < 6; ++i, ++p) {
            if (!std::isalnum(static_cast<unsigned char>(*p)) || static_cast<unsigned char>(*p) > 0x7f)
                return 0;
        }
        return *p == '\0' ? pid_t(pid) : 0;
    };
    QStringList stale;
    while (const dirent *entry = ::readdir(dir)) {
        const pid_t pid = owner_pid(entry->d_name);
        if (pid <= 0)
            continue;
        // Only this user's directories (never a link), and only those whose owner process is gone.
        struct stat info = {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)
            || info.st_uid != ::getuid())
            continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        stale << QDir(temp_dir).filePath(QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    int removed = 0;
    for (const QString &path : std::as_const(stale)) {
        if (QDir(path).removeRecursively())
            ++removed;
    }
    return removed;
#else
    return 0;
#endif
}

JsonObject NodeRunResult::to_map() const
{
    JsonObject map{{QStringLiteral("stdout"), stdout_text},
                   {QStringLiteral("stderr"), stderr_text},
                   {QStringLiteral("outputs"), outputs},
                   {QStringLiteral("returncode"), returncode}};
    if (error)
        map.set(QStringLiteral("error"), *error);
    if (traceback)
        map.set(QStringLiteral("traceback"), *traceback);
    return map;
}

QByteArray build_node_script(const QString &node_code, const JsonObject &inputs)
{
    // The inputs become ASCII-only JSON text, which is then written as a JSON
    // string literal: only '"' and '\' need escaping in it, and JSON's escapes
    // mean the same in a Python string literal.
    const QByteArray inputs_json = json_dump(JsonValue(inputs));
    const QByteArray literal = json_dump(JsonValue(QString::fromLatin1(inputs_json)));

    QByteArray script;
    const QByteArray code = node_code.toUtf8();
    script.reserve(512 + literal.size() + code.size());
    script.append(SCRIPT_LINE_1);
    script.append(SCRIPT_LINE_2);
    script.append(SCRIPT_LINE_3);
    script.append(SCRIPT_LINE_4_START);
    script.append(literal);
    script.append(SCRIPT_LINE_4_END);
    script.append(SCRIPT_LINES_5_TO_10);
    script.append(code);
    script.append(SCRIPT_CLOSING);
    return script;
}

QString node_error_in_code_terms(const QString &text)
{
    if (!text.contains(QLatin1String(SCRIPT_DIR_PREFIX)))
        return text;
    static const QRegularExpression place(
        QStringLiteral("File \"[^\"\n]*%1[^\"\n]*\\.py\", line (\\d+)").arg(QLatin1String(SCRIPT_DIR_PREFIX)));
    QString result;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = place.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).mid(last, match.capturedStart() - last);
        const qint64 line = match.captured(1).toLongLong() - NODE_CODE_FIRST_LINE + 1;
        // Lines before the node's code belong to the runner's own preamble.
        result += line >= 1 ? QStringLiteral("File \"node code\", line %1").arg(line)
                            : QStringLiteral("File \"node runner\", line %1").arg(match.captured(1));
        last = match.capturedEnd();
    }
    result += QStringView(text).mid(last);
    return result;
}

NodeRunResult _run_node_code_subprocess(const QString &node_code, const JsonObject &inputs, int timeout,
                                        const RunCancellation *cancellation, WarmInterpreter *warm)
{
    // The interpreter puts the script's directory first on its module search
    // path, so the script lives in a directory of its own (mode 0700): a
    // json.py or traceback.py that anyone left in the shared temporary
    // directory must not be imported in place of the real modules.
    std::optional<QTemporaryDir> script_dir;
    QString script_path;
    NodeRunResult result;
    try {
        // Qt gives an empty path when TMPDIR names a missing directory; that must
        // not turn into a file at the root of the file system.
        const QString temp_dir = QDir::tempPath();
        if (temp_dir.isEmpty() || !QFileInfo(temp_dir).isDir())
            throw RunnerFailure(QStringLiteral("looking for the temporary directory"),
                                QStringLiteral("The temporary directory does not exist: %1")
                                    .arg(qEnvironmentVariable("TMPDIR", temp_dir)));
        // Named with this process's id, so that a later start can tell the
        // directory of a killed run from one still in use.
        script_dir.emplace(temp_dir + QStringLiteral("/%1%2_XXXXXX").arg(QLatin1String(SCRIPT_DIR_PREFIX))
                                          .arg(QCoreApplication::applicationPid()));
        script_dir->setAutoRemove(false);
        if (!script_dir->isValid())
            throw RunnerFailure(QStringLiteral("creating a directory for the script in %1").arg(temp_dir),
                                script_dir->errorString());
        QTemporaryFile file(script_dir->path() + QStringLiteral("/quorvel_node_XXXXXX.py"));
        file.setAutoRemove(false);
        if (!file.open())
            throw RunnerFailure(QStringLiteral("creating the script file in %1").arg(script_dir->path()),
                                file.errorString());
        script_path = file.fileName();
        console_print(QStringLiteral("[DEBUG] Created temp file for node execution: %1").arg(script_path));

        const QByteArray script = build_node_script(node_code, inputs);
        if (file.write(script) != script.size() || !file.flush())
            throw RunnerFailure(QStringLiteral("writing the script file %1").arg(script_path), file.errorString());
        file.close();

        std::optional<NodeRunResult> warm_result;
        if (warm)
            warm_result = run_script_warm(*warm, script_path, timeout, cancellation);
        result = warm_result ? std::move(*warm_result) : run_script(script_path, timeout, cancellation);
    } catch (const RunnerFailure &failure) {
        result = local_failure(failure.step, failure.message);
    } catch (const std::exception &e) {
        result = local_failure(QStringLiteral("running the node"), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        result = local_failure(QStringLiteral("running the node"), QStringLiteral("unknown failure"));
    }
    if (!script_path.isEmpty()) {
        console_print(QStringLiteral("[DEBUG] Deleting temp file: %1").arg(script_path));
        QFile::remove(script_path);
    }
    // With whatever the node code itself may have left beside its script.
    if (script_dir && script_dir->isValid())
        script_dir->remove();
    return result;
}
