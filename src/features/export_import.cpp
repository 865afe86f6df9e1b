/*
 * Packs chosen workflow files into an archive and unpacks archives, keeping the slow work off the
 * user-interface thread. ExportImportManager checks the input, disables the matching button and
 * starts a worker. The worker passes a request to export_archive or import_archive, reports
 * percentages, and ends with either finished or error. The handler for that signal enables the
 * button again and tells the user. The disabled button is the record that a job runs, so an export
 * and an import can overlap while sharing one progress bar.
 */
#include "features/export_import.h"

#include "core/base/app_paths.h"
#include "core/base/date_time_text.h"
#include "core/automation/workflow_archive.h"
#include "features/feature_widgets.h"
#include "utils/dialog_provider.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString ARCHIVE_FILTER = QStringLiteral("Quorvel Files (*.quorvel)");
// Added only to names without a suffix: "backup" becomes "backup.quorvel", while "backup.zip" and
// "my.flow" stay as typed.
const QString ARCHIVE_EXTENSION = QStringLiteral(".quorvel");
// The names listed in the box itself; the rest are in its detail.
constexpr int NAMES_SHOWN = 10;

// The first selector matches the class name and the QFrame ones match the object names given to
// card(). Renaming either without changing this text silently loses the style.
const char PAGE_STYLE[] = R"(
ExportImportManager {
    background-color: #252526;
}
QFrame#export_card, QFrame#import_card {
    background-color: #1e1e1e;
    border: 1px solid #3e3e42;
    border-radius: 6px;
}
QLabel {
    color: #e0e0e0;
    background: transparent;
    border: none;
}
QCheckBox {
    color: #e0e0e0;
    background: transparent;
    spacing: 8px;
}
QCheckBox::indicator {
    width: 16px;
    height: 16px;
    border: 1px solid #6e6e72;
    border-radius: 3px;
    background-color: #2d2d30;
}
QCheckBox::indicator:hover {
    border: 1px solid #007acc;
}
QCheckBox::indicator:checked {
    border: 1px solid #007acc;
    background-color: #0e639c;
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0px;
}
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {
    background: none;
}
QListWidget {
    background-color: #252526;
    border: 1px solid #3e3e42;
    border-radius: 4px;
    padding: 4px;
    color: #e0e0e0;
}
QListWidget::item {
    padding: 6px 8px;
    border-radius: 4px;
}
QListWidget::item:hover {
    background-color: #2d2d30;
}
QListWidget::item:selected {
    background-color: #0e639c;
    color: #ffffff;
}
QLineEdit {
    min-height: 32px;
    padding: 0px 10px;
    border: 1px solid #3e3e42;
    border-radius: 4px;
    background-color: #2d2d30;
    color: #e0e0e0;
}
QLineEdit:focus {
    border: 1px solid #007acc;
}
QProgressBar {
    border: 1px solid #3e3e42;
    border-radius: 4px;
    background-color: #1e1e1e;
    color: #e0e0e0;
    text-align: center;
    min-height: 20px;
}
QProgressBar::chunk {
    background-color: #0e639c;
    border-radius: 3px;
}
)";

// A template: action_button puts the normal colour at %1 and the hover colour at %2. The disabled
// colours are fixed, so a running job looks the same on each button.
const char ACTION_BUTTON_STYLE[] = R"(
QPushButton {
    padding: 8px 20px;
    background-color: %1;
    color: white;
    border: none;
    border-radius: 6px;
    font-weight: 600;
}
QPushButton:hover {
    background-color: %2;
}
QPushButton:disabled {
    background-color: #3e3e42;
    color: #a0a0a0;
}
)";

// The colours must be Latin-1 text that a style sheet accepts, such as "#0e639c", since they are
// pasted in unchecked.
QPushButton *action_button(const QString &icon, const QString &text, const char *normal, const char *hover,
                           QWidget *parent)
{
    return styled_button(feature_icon(icon), text, segoe_font(10, 600), 36,
                         QString::fromLatin1(ACTION_BUTTON_STYLE).arg(QLatin1String(normal), QLatin1String(hover)),
                         parent);
}

// Builds a framed box with icon, title and caption. The layout is handed back through body, which
// must not be null, so that the caller can add its own rows below the caption.
QFrame *card(const QString &object_name, const QString &icon, const QString &title, const QString &caption,
             QWidget *parent, QVBoxLayout **body)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(object_name);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 12, 16, 14);
    layout->setSpacing(8);
    // Created without a parent; addLayout below gives it to the frame's layout, which then owns
    // it.
    auto *header = new QHBoxLayout();
    header->setSpacing(10);
    auto *icon_label = new QLabel(frame);
    icon_label->setPixmap(feature_icon(icon).pixmap(22, 22));
    header->addWidget(icon_label);
    header->addWidget(styled_label(title, segoe_font(14, QFont::Bold), QStringLiteral("color: #ffffff;"), frame));
    header->addStretch();
    layout->addLayout(header);
    layout->addWidget(styled_label(caption, segoe_font(10), QStringLiteral("color: #a0a0a0;"), frame));
    *body = layout;
    return frame;
}

// Only 1 takes the singular: 0 gives "0 copies", 1 gives "1 copy", 2 gives "2 copies".
QString counted(qsizetype count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

} // namespace

// Splits the outcome in two: a short text for the message box, and details with the full lists.
// The details stay empty when no names were cut, no copies kept and nothing skipped, and
// import_finished picks the kind of box by that.
ImportReport describe_import(const ImportSummary &summary)
{
    ImportReport report;
    QStringList lines;
    lines.append(QStringLiteral("Successfully imported %1 workflows:").arg(summary.imported.size()));
    for (qsizetype i = 0; i < std::min<qsizetype>(summary.imported.size(), NAMES_SHOWN); ++i)
        lines.append(summary.imported.at(i));
    // With 12 imported workflows the text lists 10 and adds "… and 2 more"; with exactly 10 it
    // lists them all and adds nothing.
    const bool names_cut = summary.imported.size() > NAMES_SHOWN;
    if (names_cut)
        lines.append(QStringLiteral("… and %1 more (see details)").arg(summary.imported.size() - NAMES_SHOWN));
    QStringList files;
    // Three model files of which one was replaced read "3 model files (1 replaced)"; the bracket
    // is left out when none was replaced.
    if (summary.models_written > 0)
        files.append(counted(summary.models_written, "model file", "model files")
                     + (summary.models_replaced ? QStringLiteral(" (%1 replaced)").arg(summary.models_replaced)
                                                : QString()));
    if (summary.data_written > 0)
        files.append(counted(summary.data_written, "data file", "data files")
                     + (summary.data_replaced ? QStringLiteral(" (%1 replaced)").arg(summary.data_replaced)
                                              : QString()));
    // The parts share one line, as in "Also written: 3 model files, 1 data file.", and the line is
    // absent when neither kind was written.
    if (!files.isEmpty())
        lines.append(QStringLiteral("Also written: %1.").arg(files.join(QStringLiteral(", "))));
    if (!summary.replaced.isEmpty())
        lines.append(QStringLiteral("Replaced workflows: %1.").arg(summary.replaced.size()));
    if (!summary.kept.isEmpty())
        lines.append(QStringLiteral("The replaced files are kept beside them as %1 (see details).")
                         .arg(counted(summary.kept.size(), "copy", "copies")));
    if (summary.skipped_total > 0)
        lines.append(QStringLiteral("Skipped: %1 (see details).")
                         .arg(counted(summary.skipped_total, "entry", "entries")));
    report.text = lines.join(u'\n');

    QStringList details;
    // The full list is repeated only when the text above had to cut it; otherwise the box already
    // shows each name.
    if (names_cut)
        details.append(QStringLiteral("Imported workflows:\n") + summary.imported.join(u'\n'));
    if (!summary.kept.isEmpty())
        details.append(QStringLiteral("Kept copies of replaced files:\n") + summary.kept.join(u'\n'));
    // The total is counted apart from the list, which may be shorter: a total of 250 with 200
    // listed ends in "… and 50 more".
    if (summary.skipped_total > 0) {
        QString skipped = QStringLiteral("Skipped:\n") + summary.skipped.join(u'\n');
        if (summary.skipped_total > summary.skipped.size())
            skipped += QStringLiteral("\n… and %1 more").arg(summary.skipped_total - summary.skipped.size());
        details.append(skipped);
    }
    // A blank line separates the blocks; with no blocks the join gives an empty string.
    report.details = details.join(QStringLiteral("\n\n"));
    return report;
}

// ---- ExportWorker ----

ExportWorker::ExportWorker(const QStringList &workflows, const QString &export_path, bool include_models,
                           bool include_data, QObject *parent)
    : QThread(parent),
      workflows(workflows),
      export_path(export_path),
      include_models(include_models),
      include_data(include_data),
      _workflows_dir(AUTOMATIONS_DIR()),
      _models_dir(QDir::current().absoluteFilePath(QStringLiteral("models"))),
      _data_dir(QDir::current().absoluteFilePath(QStringLiteral("data")))
{
}

// QThread calls this on the new thread once start() is called; the thread ends when it returns.
void ExportWorker::run()
{
    export_workflows();
}

// The directories were worked out in the constructor, so a change of the working directory after
// that does not redirect a running export.
void ExportWorker::export_workflows()
{
    // The last field is the directory that holds "models", not that directory itself: for
    // /work/models, absolutePath gives /work.
    const ExportRequest request{workflows,     export_path, include_models, include_data, _workflows_dir,
                                QFileInfo(_models_dir).absolutePath()};
    QString message;
    // Progress is only signalled, because widgets may be touched only from their own thread. The
    // finished signal here carries the path and is not QThread's signal of the same name, which
    // has no arguments.
    if (export_archive(request, [this](int percent) { emit progress(percent); }, &message))
        emit finished(export_path);
    else
        emit error(message);
}

// ---- ImportWorker ----

ImportWorker::ImportWorker(const QString &import_path, QObject *parent)
    : QThread(parent),
      import_path(import_path),
      _workflows_dir(AUTOMATIONS_DIR()),
      _base_dir(QDir::currentPath())
{
}

void ImportWorker::run()
{
    import_workflows();
}

// Given to import_archive in the request as the step that puts one automation file in place; it
// passes the outcome of install_automation_file straight through.
bool ImportWorker::replace_automation_file(const AutomationInstall &install, bool *replaced, QString *error)
{
    return install_automation_file(install, replaced, error);
}

void ImportWorker::import_workflows()
{
    // The base directory is the working directory as it was when the worker was created.
    const ImportRequest request{import_path, _workflows_dir, _base_dir, &ImportWorker::replace_automation_file};
    QString message;
    // An empty optional means failure, with the reason in message. A summary crosses to the page's
    // thread in a queued signal, which carries a copy of it.
    if (std::optional<ImportSummary> summary =
            import_archive(request, [this](int percent) { emit progress(percent); }, &message))
        emit finished(*summary);
    else
        emit error(message);
}

// ---- ExportImportManager ----

ExportImportManager::ExportImportManager(QWidget *parent) : QWidget(parent)
{
    // The widgets must exist first, since load_workflows fills workflow_list.
    setup_ui();
    load_workflows();
}

// The workers are children of this page and would be deleted along with it, and Qt aborts the
// program when a QThread is destroyed while running. Closing the page can therefore block until a
// job ends.
ExportImportManager::~ExportImportManager()
{
    wait_for_workers();
}

void ExportImportManager::setup_ui()
{
    // Without this attribute a subclass of QWidget does not paint the background its style sheet
    // sets.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QString::fromLatin1(PAGE_STYLE) + vertical_scroll_bar_style());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);

    layout->addWidget(styled_label(QStringLiteral("Export / Import"), segoe_font(18, QFont::Bold),
                                   QStringLiteral("color: #ffffff;"), this));
    layout->addWidget(styled_label(QStringLiteral("Pack automations into a .quorvel archive, or unpack one"),
                                   segoe_font(11), QStringLiteral("color: #a0a0a0;"), this));

    // Filled in by card(); the rows added to it below appear under the caption.
    QVBoxLayout *export_layout = nullptr;
    export_card = card(QStringLiteral("export_card"), QStringLiteral("upload"), QStringLiteral("Export"),
                       QStringLiteral("Choose the workflows to pack; models and data are optional."), this,
                       &export_layout);
    export_layout->addWidget(styled_label(QStringLiteral("Workflows:"), segoe_font(10, QFont::DemiBold),
                                          QString(), export_card));
    workflow_list = new QListWidget(export_card);
    workflow_list->setFont(segoe_font(10));
    // A click selects or deselects one entry and leaves the others alone.
    workflow_list->setSelectionMode(QAbstractItemView::MultiSelection);
    workflow_list->setMinimumHeight(96);
    export_layout->addWidget(workflow_list, 1);
    auto *options = new QHBoxLayout();
    options->setSpacing(16);
    include_models_check = new QCheckBox(QStringLiteral("Models"), export_card);
    include_data_check = new QCheckBox(QStringLiteral("Data"), export_card);
    for (QCheckBox *check : {include_models_check, include_data_check}) {
        check->setFont(segoe_font(10));
        options->addWidget(check);
    }
    options->addStretch();
    export_button = action_button(QStringLiteral("upload"), QStringLiteral("  Export"), "#0e639c", "#1177bb",
                                  export_card);
    connect(export_button, &QPushButton::clicked, this, &ExportImportManager::export_workflows);
    options->addWidget(export_button);
    export_layout->addLayout(options);
    // The stretch of 1 gives spare height to the export card and its list, while the import card
    // keeps the height it needs.
    layout->addWidget(export_card, 1);

    QVBoxLayout *import_layout = nullptr;
    import_card = card(QStringLiteral("import_card"), QStringLiteral("download"), QStringLiteral("Import"),
                       QStringLiteral("Unpack an archive; replaced files are kept beside them."), this,
                       &import_layout);
    auto *file_row = new QHBoxLayout();
    file_row->setSpacing(10);
    import_file_edit = new QLineEdit(import_card);
    import_file_edit->setFont(segoe_font(10));
    import_file_edit->setPlaceholderText(QStringLiteral("Select .quorvel file"));
    browse_button = action_button(QStringLiteral("folder"), QStringLiteral("  Browse"), "#3e3e42", "#4e4e52",
                                  import_card);
    connect(browse_button, &QPushButton::clicked, this, &ExportImportManager::browse_import_file);
    import_button = action_button(QStringLiteral("download"), QStringLiteral("  Import"), "#0d7d3a", "#0f9d4a",
                                  import_card);
    connect(import_button, &QPushButton::clicked, this, &ExportImportManager::import_workflows);
    file_row->addWidget(import_file_edit, 1);
    file_row->addWidget(browse_button);
    file_row->addWidget(import_button);
    import_layout->addLayout(file_row);
    layout->addWidget(import_card);

    // One bar for both jobs, with a range that fits the percentages the workers send. If both run,
    // it shows the value reported last.
    progress_bar = new QProgressBar(this);
    progress_bar->setRange(0, 100);
    progress_bar->setVisible(false);
    layout->addWidget(progress_bar);
}

// Reads the state from the button, so the button must not be disabled for another reason. Qt also
// reports a widget as disabled when its parent is, so disabling the whole page would read as a
// running export.
bool ExportImportManager::export_running() const
{
    return !export_button->isEnabled();
}

// The same rule as for the export, kept by import_button.
bool ExportImportManager::import_running() const
{
    return !import_button->isEnabled();
}

// Blocks the calling thread until both run() methods have returned. It handles no events
// meanwhile, so results that are queued have not been dealt with when it returns.
void ExportImportManager::wait_for_workers()
{
    if (export_worker)
        export_worker->wait();
    if (import_worker)
        import_worker->wait();
}

// Call it after enabling the button of the job that ended; before that, the job would still count
// as running. If an export ends while an import goes on, the bar stays visible.
void ExportImportManager::update_busy_state()
{
    if (!export_running() && !import_running())
        progress_bar->setVisible(false);
}

// Clearing also drops the user's selection, so after a reload the workflows to export must be
// chosen again.
void ExportImportManager::load_workflows()
{
    workflow_list->clear();
    // The library's own automations: the files the Home tab lists.
    workflow_list->addItems(list_workflow_files(AUTOMATIONS_DIR()));
}

void ExportImportManager::export_workflows()
{
    // Checked here as well as by the disabled button, since the method can be called without a
    // click.
    if (export_running())
        return;
    const QList<QListWidgetItem *> selected = workflow_list->selectedItems();
    if (selected.isEmpty()) {
        DialogProvider::warning(this, QStringLiteral("No Selection"), QStringLiteral("Please select workflows to export."));
        return;
    }
    QStringList names;
    for (const QListWidgetItem *item : selected)
        names.append(item->text());

    // A relative path with a time stamp, so that exports made at different times are offered
    // different names.
    const QString proposed = QStringLiteral("exports/quorvel_export_%1.quorvel")
                                 .arg(file_time_stamp(QDateTime::currentDateTime()));
    QString file_path =
        DialogProvider::get_save_file_name(this, QStringLiteral("Export Workflows"), proposed, ARCHIVE_FILTER);
    // An empty path means the dialog was cancelled. Nothing has been changed up to here, so there
    // is nothing to undo.
    if (file_path.isEmpty())
        return;
    // A typed name without an extension gets the archive's, so that the
    // file shows in the import's file dialog.
    if (QFileInfo(file_path).suffix().isEmpty())
        file_path += ARCHIVE_EXTENSION;

    // All checks are passed. From here on the page counts as busy, and only export_finished or
    // export_error ends that state.
    progress_bar->setValue(0);
    progress_bar->setVisible(true);
    export_button->setEnabled(false);
    // The check boxes are read here, on the page's thread, because the worker must not touch
    // widgets.
    auto *worker = new ExportWorker(names, file_path, include_models_check->isChecked(),
                                    include_data_check->isChecked(), this);
    export_worker = worker;
    // The worker emits from its own thread, so these calls are queued and the bar is drawn on the
    // page's thread.
    connect(worker, &ExportWorker::progress, progress_bar, &QProgressBar::setValue);
    connect(worker, &ExportWorker::finished, this, &ExportImportManager::export_finished);
    connect(worker, &ExportWorker::error, this, &ExportImportManager::export_error);
    // Deletion hangs on QThread's own finished signal, which comes after run() has returned.
    // ExportWorker::finished is emitted inside run(), while the thread is still going.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

// The button and the bar are restored before the message is shown, so the page does not look busy
// while the user reads it.
void ExportImportManager::export_finished(const QString &file_path)
{
    export_button->setEnabled(true);
    update_busy_state();
    DialogProvider::information(this, QStringLiteral("Export Complete"),
                                QStringLiteral("Workflows exported to:\n%1").arg(file_path));
}

// Must restore the same state as export_finished: if the button stayed disabled, no further export
// could start.
void ExportImportManager::export_error(const QString &error_message)
{
    export_button->setEnabled(true);
    update_busy_state();
    DialogProvider::critical(this, QStringLiteral("Export Error"),
                             QStringLiteral("Failed to export workflows:\n%1").arg(error_message));
}

// A cancelled dialog leaves the path that is already in the field.
void ExportImportManager::browse_import_file()
{
    const QString file_path =
        DialogProvider::get_open_file_name(this, QStringLiteral("Import Workflows"), QString(), ARCHIVE_FILTER);
    if (!file_path.isEmpty())
        import_file_edit->setText(file_path);
}

void ExportImportManager::import_workflows()
{
    if (import_running())
        return;
    // The path may have been typed by hand. Only its presence and existence are checked here;
    // reading the archive is left to the worker, which reports a failure through error.
    const QString file_path = import_file_edit->text();
    if (file_path.isEmpty() || !QFileInfo::exists(file_path)) {
        DialogProvider::warning(this, QStringLiteral("Invalid File"), QStringLiteral("Please select a valid .quorvel file."));
        return;
    }

    progress_bar->setValue(0);
    progress_bar->setVisible(true);
    // Disabled before the worker starts, so no second import can begin. The export button is left
    // alone, as the two jobs may overlap.
    import_button->setEnabled(false);
    auto *worker = new ImportWorker(file_path, this);
    import_worker = worker;
    connect(worker, &ImportWorker::progress, progress_bar, &QProgressBar::setValue);
    // The worker's own finished signal, with the summary; the parameterless one two lines below
    // serves only to delete the worker.
    connect(worker, &ImportWorker::finished, this, &ExportImportManager::import_finished);
    connect(worker, &ImportWorker::error, this, &ExportImportManager::import_error);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

// Runs on the page's thread, after the archive has been unpacked.
void ExportImportManager::import_finished(const ImportSummary &summary)
{
    import_button->setEnabled(true);
    update_busy_state();
    // Reloaded before the signal goes out, so whoever handles workflows_imported finds this list
    // up to date.
    load_workflows();
    emit workflows_imported(summary.imported);
    const ImportReport report = describe_import(summary);
    const QString title = QStringLiteral("Import Complete");
    // An import with at most 10 names and nothing kept or skipped fits a plain message.
    if (report.details.isEmpty()) {
        DialogProvider::information(this, title, report.text);
        return;
    }
    // The long lists go into the box's scrollable detail, so it fits the screen.
    QMessageBox box(QMessageBox::Information, title, report.text, QMessageBox::Ok, this);
    // Qt adds a button that opens this text, so it stays folded away until asked for.
    box.setDetailedText(report.details);
    DialogProvider::exec(box, title, report.text);
}

// Enabling the button comes first for update_busy_state too: with import_button still disabled the
// bar would never be hidden. The text shown is the reason import_archive gave.
void ExportImportManager::import_error(const QString &error_message)
{
    import_button->setEnabled(true);
    update_busy_state();
    DialogProvider::critical(this, QStringLiteral("Import Error"),
                             QStringLiteral("Failed to import workflows:\n%1").arg(error_message));
}
