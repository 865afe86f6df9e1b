// quorvel-run: runs one automation from a terminal, cron job or CI pipeline,
// with the same executor and node runner as the editor's run button.

#include "core/automation/automation_file.h"
#include "core/automation/automation_graph.h"
#include "core/base/console_output.h"
#include "core/base/version.h"
#include "core/history/history_cli.h"
#include "core/run/node_runner.h"
#include "core/automation/run_outputs.h"
#include "core/run/workflow_executor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

#ifdef __GLIBC__
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#endif

namespace {

constexpr int EXIT_ALL_PASSED = 0;
constexpr int EXIT_NODE_FAILED = 1;
constexpr int EXIT_NOT_LOADED = 2;
// 128 + the signal's number, as a shell reports a program ended by it.
constexpr int EXIT_SIGNAL_BASE = 128;

// Set from the signal handler: the run stops (its node's process group is
// ended by the runner), what finished is saved, and the exit status tells
// which signal asked for it.
RunCancellation stop_request;
volatile std::sig_atomic_t stop_signal = 0;

#ifdef Q_OS_UNIX
// The first stop signal is the one the exit status reports; any later one
// (a second Ctrl-C, a TERM after a HUP) finds the stop under way and must not
// cut the save short.
extern "C" void on_stop_signal(int signal_number)
{
    if (stop_signal == 0)
        stop_signal = signal_number;
    stop_request.cancel();
}

// SIGINT, SIGTERM and SIGHUP (a closed terminal) stop the run instead of
// ending the program at once, however often they come. SIGPIPE is ignored: a
// closed standard output (quorvel-run NAME | head -1) must neither end the run
// nor lose its outputs; writes to it then simply fail.
void install_stop_handlers()
{
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}
#endif

const char USAGE[] =
    "Usage: quorvel-run NAME | PATH\n"
    "\n"
    "Runs every node of an automation once, in dependency order, exactly as the\n"
    "editor's run button does, then saves the nodes' new outputs into the file.\n"
    "\n"
    "  NAME   an automation in the automations directory (%1/NAME.json)\n"
    "  PATH   an automation file given by path: an argument that ends in .json or\n"
    "         holds a path separator\n"
    "\n"
    "Node code runs in the Python 3 interpreter named by QUORVEL_PYTHON, or else\n"
    "`python3` from the search path, with a limit of 30 seconds per node.\n"
    "\n"
    "Exit status:\n"
    "  0  every node that ran succeeded\n"
    "  1  at least one node failed (non-zero exit code or anything written to\n"
    "     standard error), or the outputs could not be saved\n"
    "  2  the automation could not be loaded (missing file, not JSON, not a JSON\n"
    "     object); the file is left untouched\n"
    "  129, 130, 143  stopped by SIGHUP (a closed terminal), SIGINT (Ctrl-C) or\n"
    "     SIGTERM: the running node and everything it started were ended, no\n"
    "     further node ran, and the outputs of the nodes that finished were saved\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n";

// The usage text, naming this user's automations directory.
QByteArray usage()
{
    return (QString::fromUtf8(USAGE).arg(QDir::toNativeSeparators(AUTOMATIONS_DIR())) + history_usage_text()).toUtf8();
}

void print_error(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QString automation_path_for(const QString &argument)
{
    const bool is_path = argument.endsWith(QLatin1String(".json"), Qt::CaseInsensitive)
                         || argument.contains(QLatin1Char('/')) || argument.contains(QLatin1Char('\\'));
    if (is_path)
        return QFileInfo(argument).absoluteFilePath();
    return automation_file_path(argument.trimmed());
}

#ifdef __GLIBC__
// Each first touch of a 4 KiB page of fresh memory costs a trip through the
// kernel; a large automation's tree and buffers touch a few thousand. The heap
// is grown once by a generous pad and that stretch is offered to the kernel
// for 2 MiB pages, so the same memory comes in a handful of faults. Only a
// request: where large pages are off, nothing changes.
void *heap_head_set_aside = nullptr;

void use_large_pages_for_heap()
{
    constexpr std::uintptr_t LARGE_PAGE = 2 * 1024 * 1024;
    mallopt(M_TOP_PAD, 32 * 1024 * 1024);
    // Larger than what is free at the top, so the heap grows now, pad included.
    constexpr std::size_t BLOCK = 1024 * 1024;
    void *block = std::malloc(BLOCK);
    if (!block)
        return;
    // The large pages begin above the block's end, not its start: the heap's
    // top header, written just past the block, would otherwise put a small
    // page into the first large one before the advice is given, and the
    // kernel then leaves that whole stretch in small pages.
    const auto start = (reinterpret_cast<std::uintptr_t>(block) + BLOCK + 4096 + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(LARGE_PAGE - 1);
    if (end <= start) {
        std::free(block);
        return;
    }
    madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
    std::free(block);
    // The stretch below the first large page would still come in small
    // pages, and it is what the next allocations take first. It is set
    // aside, never touched (so it costs nothing), and allocations start on
    // the large pages.
    const std::uintptr_t below = start - reinterpret_cast<std::uintptr_t>(block);
    if (below > 4096)
        heap_head_set_aside = std::malloc(below - 64);
}
#endif

} // namespace

int main(int argc, char *argv[])
{
    if (print_version_if_asked(argc, argv, "quorvel-run"))
        return EXIT_ALL_PASSED;
#ifdef __GLIBC__
    // A large automation passes through a few buffers of a megabyte or more
    // (the file read, the listing, the file written). By default each one
    // is a fresh mapping, touched page by page and handed back at once; from
    // the heap, a freed buffer's pages serve the next one. This process is
    // short-lived, so holding on to that memory costs nothing.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    use_large_pages_for_heap();
#endif
#ifdef Q_OS_UNIX
    // Before anything is started or created, so that no signal finds a half-made run.
    install_stop_handlers();
#endif
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);

    if (arguments.contains(QLatin1String("-h")) || arguments.contains(QLatin1String("--help"))) {
        console_write(QString::fromUtf8(usage()));
        return EXIT_ALL_PASSED;
    }
    bool record_history = true;
    if (const std::optional<int> status = handle_history_options(arguments, &record_history))
        return *status;
    if (arguments.size() == 1 && arguments.first() == QLatin1String("--"))
        arguments.clear();
    if (arguments.size() == 2 && arguments.first() == QLatin1String("--"))
        arguments.removeFirst();
    if (arguments.size() != 1 || (arguments.first().startsWith(QLatin1Char('-')) && arguments.first().size() > 1
                                  && !QFileInfo::exists(arguments.first()))) {
        std::fputs(usage().constData(), stderr);
        return EXIT_NOT_LOADED;
    }

    // What runs killed half-way left behind.
    remove_stale_node_script_dirs();
    remove_stale_save_temporaries();

    const QString argument = arguments.first();
    const QString path = automation_path_for(argument);
    if (path.isEmpty()) {
        print_error(QStringLiteral("quorvel-run: '%1' is not a usable automation name").arg(argument));
        return EXIT_NOT_LOADED;
    }
    HeadlessRunHistory history(record_history, QFileInfo(path).completeBaseName(), path);
    AutomationGraphLoad load = load_automation_graph(path);
    if (!load.ok) {
        history.could_not_start(load.error);
        print_error(QStringLiteral("quorvel-run: %1").arg(load.error));
        return EXIT_NOT_LOADED;
    }
    for (const QString &note : std::as_const(load.notes))
        print_error(QStringLiteral("quorvel-run: %1").arg(note));

    console_print(QStringLiteral("Running all nodes..."));
    AutomationGraph &graph = load.graph;
    RunControl control;
    control.cancellation = &stop_request;
    history.attach(graph.nodes, control);
    const RunSummary summary = execute_all_nodes(graph.nodes, graph.connections, {}, {}, {}, control);
    console_print(format_run_summary(summary));

    QString error;
    // Into the file's current content: what was changed in it during the run is kept.
    const bool saved = save_run_outputs(path, std::move(load.file_bytes), graph, stored_run_outputs(summary), &error);
    if (!saved)
        print_error(QStringLiteral("quorvel-run: failed to save %1: %2").arg(path, error));
    history.finish(summary, saved, error);
    if (stop_signal != 0) {
        print_error(QStringLiteral("quorvel-run: stopped by signal %1").arg(int(stop_signal)));
        return EXIT_SIGNAL_BASE + int(stop_signal);
    }
    if (!saved)
        return EXIT_NODE_FAILED;
    return summary.error_count > 0 ? EXIT_NODE_FAILED : EXIT_ALL_PASSED;
}
