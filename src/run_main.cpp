// quorvel-run: runs one automation from a terminal, cron job or CI pipeline,
// with the same executor and node runner as the editor's run button.

#include "core/automation_file.h"
#include "core/automation_graph.h"
#include "core/console_output.h"
#include "core/node_runner.h"
#include "core/run_outputs.h"
#include "core/workflow_executor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

constexpr int EXIT_ALL_PASSED = 0;
constexpr int EXIT_NODE_FAILED = 1;
constexpr int EXIT_NOT_LOADED = 2;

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
    "\n"
    "Options:\n"
    "  -h, --help  show this help and exit\n";

// The usage text, naming this user's automations directory.
QByteArray usage()
{
    return QString::fromUtf8(USAGE).arg(QDir::toNativeSeparators(AUTOMATIONS_DIR())).toUtf8();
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);

    if (arguments.contains(QLatin1String("-h")) || arguments.contains(QLatin1String("--help"))) {
        console_write(QString::fromUtf8(usage()));
        return EXIT_ALL_PASSED;
    }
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
    AutomationGraphLoad load = load_automation_graph(path);
    if (!load.ok) {
        print_error(QStringLiteral("quorvel-run: %1").arg(load.error));
        return EXIT_NOT_LOADED;
    }
    for (const QString &note : std::as_const(load.notes))
        print_error(QStringLiteral("quorvel-run: %1").arg(note));

    console_print(QStringLiteral("Running all nodes..."));
    AutomationGraph &graph = load.graph;
    const RunSummary summary = execute_all_nodes(graph.nodes, graph.connections);
    console_print(format_run_summary(summary));

    QString error;
    // Into the file's current content: what was changed in it during the run is kept.
    if (!save_run_outputs(path, load.file_bytes, graph, stored_run_outputs(summary), &error)) {
        print_error(QStringLiteral("quorvel-run: failed to save %1: %2").arg(path, error));
        return EXIT_NODE_FAILED;
    }
    return summary.error_count > 0 ? EXIT_NODE_FAILED : EXIT_ALL_PASSED;
}
