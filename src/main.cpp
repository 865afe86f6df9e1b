// Quorvel's entry: data directories, the background model server, fonts and
// style sheet, the main window, and a clean stop of the server at the end.

#include "core/base/app_paths.h"
#include "core/automation/automation_file.h"
#include "core/base/console_output.h"
#include "core/base/file_io.h"
#include "core/history/history_recorder.h"
#include "core/base/version.h"
#include "core/run/node_runner.h"
#include "core/ollama/ollama_server.h"
#include "predefined/registry.h"
#include "ui/enhanced_main_window.h"
#include "utils/busy_cursor.h"
#include "utils/font_loader.h"
#include "utils/lazy_icon.h"
#include "utils/single_instance.h"
#include "utils/start_seams.h"
#include "utils/startup.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QThreadPool>
#include <QTimer>

namespace {
// Well after the first paint and the library's listing.
constexpr int HISTORY_OPEN_DELAY_MS = 1500;
} // namespace

int main(int argc, char *argv[])
{
    if (print_version_if_asked(argc, argv, "quorvel"))
        return 0;
    FontConfigurationWarmUp font_configuration;
    if (!ensure_data_directories())
        console_print(QStringLiteral("Warning: could not create the data directories in %1").arg(APP_DATA_DIR()));
    keep_qt_settings_in_data_folder();
    register_predefined_nodes();
    // What runs and saves killed half-way left behind, cleared beside the start-up
    // rather than before it: only leftovers of dead processes and settled saves are
    // touched, so nothing the program is about to do depends on it.
    QThreadPool::globalInstance()->start([] {
        remove_stale_node_script_dirs();
        remove_stale_save_temporaries();
    });

    // A second start of the same user's program hands over to the first.
    if (hand_over_to_running_instance())
        return 0;

    std::unique_ptr<QProcess> server = start_ollama();
    // Whatever happens below, the server does not outlive the program.
    ServerGuard guard(server.get());

    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvel")); // the installed quorvel.desktop
    report_missing_resources();
    QuitOnSignals quit_on_signals;
    install_busy_cursor_hook(); // the wait cursor while an editor runs its nodes
    // Decoded only where the platform shows window icons, when it asks for it.
    app.setWindowIcon(lazy_icon(resource_path(QStringLiteral("assets/icons/favicon.png"))));
    // Before the style sheet, which wraps whatever style the application has.
    app.setStyle(new LazyIconStyle);
    // The style sheet names its images as icons:NAME.svg, wherever the program starts.
    QDir::addSearchPath(QStringLiteral("icons"), resource_path(QStringLiteral("assets/icons")));
    if (auto qss = read_file(resource_path(QStringLiteral("qss/dark.qss"))))
        app.setStyleSheet(QString::fromUtf8(*qss));
    else
        console_print(QStringLiteral("[WARN] Style sheet not found: %1").arg(resource_path(QStringLiteral("qss/dark.qss"))));
    font_configuration.wait();
    // Every font of assets/fonts (the Poppins faces among them) is registered
    // once, here; each registration reads and parses a whole font file.
    load_custom_fonts();
    set_default_font(10);

    // The library is listed beside the window's first paint, not before it.
    EnhancedMainWindow window(EnhancedMainWindow::Listing::AfterFirstPaint);
    window.quit_on(quit_on_signals); // signals stop the work in progress before the loop ends
    window.show();
    raise_on_later_starts(&window);
    // The run history opens and trims itself on its own thread once the
    // window is up: nothing needs it before a run ends, and a run's record
    // opens it at once when that comes first.
    QTimer::singleShot(HISTORY_OPEN_DELAY_MS, &window, [] { get_history_recorder(); });
    arm_start_seams(&window); // driven starts only: screenshots, benchmarks, tests
    const int code = app.exec();
    guard.stop();
    return code;
}
