// Renders the application's screens offscreen for the documentation: every tab
// of the main window, the editor with a sample automation, the browse window,
// the download dialog, the schedule dialog and a templates dialog, each saved
// as "{name}-{tag}.png" in the output folder. Each window is checked against
// the screen it was rendered on; the exit status is 1 when one does not fit.
//
// Run through scripts/screenshots.sh (make screenshots), which picks the screen.
//
//     quorvel-screenshots OUT_DIR TAG [--editor-only]

#include "automation_manager/node_editor_window.h"
#include "browsemodels_manager/browse_models_window.h"
#include "canvasmanager/canvas_widget.h"
#include "canvasmanager/node.h"
#include "core/run/schedules.h"
#include "browsemodels_manager/download_manager.h"
#include "core/base/app_paths.h"
#include "core/base/file_io.h"
#include "core/base/json_value.h"
#include "features/node_templates.h"
#include "features/workflow_scheduler.h"
#include "predefined/registry.h"
#include "ui/enhanced_main_window.h"
#include "utils/font_loader.h"
#include "utils/startup.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QTabWidget>
#include <QTextStream>
#include <cstdio>

namespace {

// Sets up sample data on disk, opens each window in turn and hands it to one Shooter, which saves
// a picture and remembers whether anything went wrong. The data goes first, because the editor is
// opened by the sample's name and runs its nodes on the notes file. The windows are shown without
// blocking, so the code pumps the event loop itself before each grab and during the run. The
// Shooter's flag decides between exit status 0 and 1 at the end.
const QString SAMPLE_NAME = QStringLiteral("Summarise notes");

// Lets layouts, lazy tabs and queued work settle before a picture is taken.
void settle(int ms = 400)
{
    // One processEvents call would handle just what is pending now. Looping until the time is up
    // also catches timers and work that those events queue in turn.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

JsonObject sample_node(const QString &id, const QString &name, int x, int y, const QString &code,
                       JsonObject outputs)
{
    return JsonObject{{QStringLiteral("id"), id},
                      {QStringLiteral("name"), name},
                      {QStringLiteral("position"), JsonArray{x, y}},
                      {QStringLiteral("code"), code},
                      {QStringLiteral("outputs"), std::move(outputs)}};
}

JsonObject sample_link(const QString &from, const QString &to)
{
    return JsonObject{{QStringLiteral("from_node_id"), from},
                      {QStringLiteral("from_port_type"), QStringLiteral("output")},
                      {QStringLiteral("to_node_id"), to},
                      {QStringLiteral("to_port_type"), QStringLiteral("input")}};
}

// Writes the notes file, the schedules and the automation, and stops with false at the first write
// that fails. The notes path is relative, so the result depends on the current directory.
bool write_sample_automation()
{
    // The ids are fixed because the links below refer to them, and main() looks up the second one
    // by its literal text to select that node. Change it in both places.
    const QString read = QStringLiteral("1b2f6a0e-0000-4000-8000-000000000001");
    const QString clean = QStringLiteral("1b2f6a0e-0000-4000-8000-000000000002");
    const QString count = QStringLiteral("1b2f6a0e-0000-4000-8000-000000000003");
    const QString report = QStringLiteral("1b2f6a0e-0000-4000-8000-000000000004");
    // A diamond: the first node feeds two, and both feed the last. The columns are 290 apart
    // (-400, -110, 180). The outputs given here are sample values; the code itself, run on the
    // notes written below, counts 5 words.
    const JsonObject automation{
        {QStringLiteral("nodes"),
         JsonArray{sample_node(read, QStringLiteral("Read notes"), -400, -50,
                               QStringLiteral("outputs = {'text': open('notes.txt').read()}"),
                               JsonObject{{QStringLiteral("text"), QStringLiteral("Meeting notes...")}}),
                   sample_node(clean, QStringLiteral("Clean text"), -110, -150,
                               QStringLiteral("outputs = {'cleaned': text.strip()}"),
                               JsonObject{{QStringLiteral("cleaned"), QStringLiteral("Meeting notes")}}),
                   sample_node(count, QStringLiteral("Count words"), -110, 60,
                               QStringLiteral("outputs = {'words': len(text.split())}"),
                               JsonObject{{QStringLiteral("words"), 2}}),
                   sample_node(report, QStringLiteral("Report"), 180, -40,
                               QStringLiteral("print(cleaned, words)\noutputs = {}"), JsonObject{})}},
        {QStringLiteral("connections"), JsonArray{sample_link(read, clean), sample_link(read, count),
                                                  sample_link(clean, report), sample_link(count, report)}}};
    // The file the first node reads, in the working directory the nodes run in.
    if (!write_file_atomic(QStringLiteral("notes.txt"), QByteArrayLiteral("  Meeting notes: ship on Friday.  \n")))
        return false;
    // Two schedules for the scheduler tab, one of which has run.
    ScheduleItem morning(QStringLiteral("Every morning"), SAMPLE_NAME, QStringLiteral("daily"), QString());
    // Fixed UTC times, one day apart to match the daily type, so the values don't depend on when
    // or where the tool runs.
    morning.next_run = QDateTime(QDate(2026, 12, 18), QTime(7, 30), Qt::UTC);
    morning.last_run = QDateTime(QDate(2026, 12, 17), QTime(7, 30), Qt::UTC);
    morning.run_count = 12;
    ScheduleItem half_hour(QStringLiteral("Half-hourly check"), SAMPLE_NAME, QStringLiteral("interval"),
                           QStringLiteral("30"), false);
    QDir().mkpath(QStringLiteral("data"));
    if (!write_file_atomic(schedules_file_path(), schedules_to_json({morning, half_hour})))
        return false;
    // The file name is built from SAMPLE_NAME, the same constant main() passes to the editor and
    // the schedules refer to.
    return write_json_file(AUTOMATIONS_DIR() + QStringLiteral("/%1.json").arg(SAMPLE_NAME), JsonValue(automation), 4);
}

// Takes the pictures for one output folder and tag. A failure doesn't stop the session: it is
// recorded, and the remaining windows are still taken.
class Shooter {
public:
    Shooter(QString out_dir, QString tag) : out_dir_(std::move(out_dir)), tag_(std::move(tag)) {}

    // The window must already be shown, since this only waits for it to settle. With name "editor"
    // and tag "small" the picture is "editor-small.png". A failed save is reported, and the fit is
    // still checked.
    void take(QWidget *window, const QString &name)
    {
        settle();
        const QString file = QDir(out_dir_).filePath(QStringLiteral("%1-%2.png").arg(name, tag_));
        if (!window->grab().save(file)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(file));
            ok_ = false;
        }
        const QScreen *screen = window->screen();
        // Without a screen the area is an empty rectangle, which contains nothing, so the window
        // counts as not fitting.
        const QRect area = screen ? screen->availableGeometry() : QRect();
        const QRect frame = window->frameGeometry();
        // Position matters as well as size: a 1000 pixel wide frame at x = 100 ends at 1099,
        // outside a 1024 pixel wide screen although it is narrower.
        const bool fits = area.contains(frame);
        std::printf("%-28s %4dx%-4d %s %s\n", qPrintable(name), frame.width(), frame.height(),
                    fits ? "fits" : "DOES NOT FIT", qPrintable(QDir(out_dir_).relativeFilePath(file)));
        // Once false the flag stays false, so a later window that fits can't hide an earlier
        // failure.
        ok_ = ok_ && fits;
    }

    bool ok() const { return ok_; }

private:
    QString out_dir_;
    QString tag_;
    bool ok_ = true;
};

// Turns "Models/Tools A" into "tab-models-tools-a". A slash left in would be read as a
// subdirectory of the output folder. Tabs with the same text would share one file.
QString tab_file_name(const QString &tab_text)
{
    QString name = tab_text.trimmed().toLower();
    name.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char(' '), QLatin1Char('-'));
    return QStringLiteral("tab-") + name;
}

} // namespace

// Returns 2 when the arguments or the sample data fail, before a window is made, and otherwise 0
// or 1 from the Shooter.
int main(int argc, char *argv[])
{
    // Redirected before QApplication exists, so that settings opened from then on already use the
    // data folder.
    keep_qt_settings_in_data_folder();
    ensure_data_directories();
    register_predefined_nodes();
    QApplication app(argc, argv);
    // Qt has removed its own options, such as -platform, from this list, so they don't count
    // towards the size. The program name does, hence 3 for two required arguments.
    const QStringList args = QApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: quorvel-screenshots OUT_DIR TAG [--editor-only]\n");
        return 2;
    }
    const QString out_dir = args.at(1);
    QDir().mkpath(out_dir);
    const bool editor_only = args.contains(QStringLiteral("--editor-only"));

    // Lets paths starting with "icons:" resolve to this folder. It is set before the style sheet
    // is applied, in case that uses such paths.
    QDir::addSearchPath(QStringLiteral("icons"), resource_path(QStringLiteral("assets/icons")));
    // A style sheet that can't be read is skipped, and the pictures then show the default style.
    if (auto qss = read_file(resource_path(QStringLiteral("qss/dark.qss"))))
        app.setStyleSheet(QString::fromUtf8(*qss));
    load_custom_fonts();
    set_default_font(10);
    if (!write_sample_automation()) {
        std::fprintf(stderr, "could not write the sample automation\n");
        return 2;
    }

    Shooter shooter(out_dir, args.at(2));
    if (!editor_only) {
        EnhancedMainWindow window;
        window.show();
        for (int i = 0; i < window.tab_widget->count(); ++i) {
            // The tab is switched first and take() then settles, which gives a tab that builds its
            // content on first show the time to do so.
            window.tab_widget->setCurrentIndex(i);
            shooter.take(&window, tab_file_name(window.tab_widget->tabText(i)));
        }

        // Declared after its parent window, so it is destroyed first and the parent doesn't try to
        // delete an object on the stack. The dialogs below follow the same order.
        ScheduleDialog schedule(&window, {SAMPLE_NAME});
        schedule.name_edit->setText(QStringLiteral("Every morning"));
        schedule.automation_edit->setText(SAMPLE_NAME);
        schedule.type_combo->setCurrentText(QStringLiteral("daily"));
        schedule.show();
        shooter.take(&schedule, QStringLiteral("schedule-dialog"));
        schedule.close();

        const QList<TemplateCategory> categories = NodeTemplateWidget::get_template_data();
        // first() needs a non-empty list; without categories this picture is left out.
        if (!categories.isEmpty()) {
            NodeDetailsDialog templates(categories.first(), &window);
            templates.show();
            shooter.take(&templates, QStringLiteral("templates-dialog"));
        }

        BrowseModelsWindow browse;
        browse.show();
        shooter.take(&browse, QStringLiteral("browse-models"));

        DownloadManager download(QStringLiteral("llama3.2"), {QStringLiteral("1b"), QStringLiteral("3b")}, &browse);
        download.show();
        shooter.take(&download, QStringLiteral("download-dialog"));
    }

    NodeEditorWindow editor(SAMPLE_NAME);
    editor.show();
    settle();
    // After a run, with one node selected: its marks and its buttons show.
    editor.start_run();
    // The run needs the event loop to make progress, so it is pumped here. After 60 seconds the
    // wait ends and the picture is taken with the run in whatever state it has reached.
    QElapsedTimer deadline;
    deadline.start();
    while (editor.run_in_progress() && deadline.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    // value() gives a null pointer for an id that isn't on the canvas; the editor is then pictured
    // with no node selected here.
    if (NodeWidget *node = editor.canvas_widget->nodes().value(QStringLiteral("1b2f6a0e-0000-4000-8000-000000000002")))
        editor.canvas_widget->select_node(node);
    shooter.take(&editor, QStringLiteral("editor"));
    return shooter.ok() ? 0 : 1;
}
