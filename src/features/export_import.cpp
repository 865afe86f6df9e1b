#include "features/export_import.h"

#include "core/base/app_paths.h"
#include "core/base/date_time_text.h"
#include "core/automation/workflow_archive.h"
#include "utils/dialog_provider.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString ARCHIVE_FILTER = QStringLiteral("Quorvel Files (*.quorvel)");

} // namespace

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

void ExportWorker::run()
{
    export_workflows();
}

void ExportWorker::export_workflows()
{
    const ExportRequest request{workflows,     export_path, include_models, include_data, _workflows_dir,
                                QFileInfo(_models_dir).absolutePath()};
    QString message;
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

void ImportWorker::import_workflows()
{
    const ImportRequest request{import_path, _workflows_dir, _base_dir};
    QString message;
    if (std::optional<QStringList> imported =
            import_archive(request, [this](int percent) { emit progress(percent); }, &message))
        emit finished(*imported);
    else
        emit error(message);
}

// ---- ExportImportManager ----

ExportImportManager::ExportImportManager(QWidget *parent) : QWidget(parent)
{
    setup_ui();
    load_workflows();
}

ExportImportManager::~ExportImportManager()
{
    wait_for_workers();
}

void ExportImportManager::setup_ui()
{
    auto *layout = new QVBoxLayout(this);

    auto *title = new QLabel(QStringLiteral("Export / Import"), this);
    QFont title_font(QStringLiteral("Poppins"), 14);
    title_font.setBold(true);
    title->setFont(title_font);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    auto *export_group = new QGroupBox(QStringLiteral("Export"), this);
    auto *export_layout = new QVBoxLayout(export_group);
    export_layout->addWidget(new QLabel(QStringLiteral("Workflows:"), export_group));
    workflow_list = new QListWidget(export_group);
    // A click selects or deselects one entry and leaves the others alone.
    workflow_list->setSelectionMode(QAbstractItemView::MultiSelection);
    workflow_list->setMaximumHeight(120);
    export_layout->addWidget(workflow_list);
    auto *options = new QHBoxLayout();
    include_models_check = new QCheckBox(QStringLiteral("Models"), export_group);
    include_data_check = new QCheckBox(QStringLiteral("Data"), export_group);
    options->addWidget(include_models_check);
    options->addWidget(include_data_check);
    export_layout->addLayout(options);
    export_button = new QPushButton(QStringLiteral("Export"), export_group);
    connect(export_button, &QPushButton::clicked, this, &ExportImportManager::export_workflows);
    export_layout->addWidget(export_button);
    layout->addWidget(export_group);

    auto *import_group = new QGroupBox(QStringLiteral("Import"), this);
    auto *import_layout = new QVBoxLayout(import_group);
    auto *file_row = new QHBoxLayout();
    import_file_edit = new QLineEdit(import_group);
    import_file_edit->setPlaceholderText(QStringLiteral("Select .quorvel file"));
    browse_button = new QPushButton(QStringLiteral("Browse"), import_group);
    connect(browse_button, &QPushButton::clicked, this, &ExportImportManager::browse_import_file);
    file_row->addWidget(import_file_edit);
    file_row->addWidget(browse_button);
    import_layout->addLayout(file_row);
    import_button = new QPushButton(QStringLiteral("Import"), import_group);
    connect(import_button, &QPushButton::clicked, this, &ExportImportManager::import_workflows);
    import_layout->addWidget(import_button);
    layout->addWidget(import_group);

    progress_bar = new QProgressBar(this);
    progress_bar->setRange(0, 100);
    progress_bar->setVisible(false);
    layout->addWidget(progress_bar);
}

bool ExportImportManager::export_running() const
{
    return !export_button->isEnabled();
}

bool ExportImportManager::import_running() const
{
    return !import_button->isEnabled();
}

void ExportImportManager::wait_for_workers()
{
    if (export_worker)
        export_worker->wait();
    if (import_worker)
        import_worker->wait();
}

void ExportImportManager::update_busy_state()
{
    if (!export_running() && !import_running())
        progress_bar->setVisible(false);
}

void ExportImportManager::load_workflows()
{
    workflow_list->clear();
    // The library's own automations: the files the Home tab lists.
    workflow_list->addItems(list_workflow_files(AUTOMATIONS_DIR()));
}

void ExportImportManager::export_workflows()
{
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

    const QString proposed = QStringLiteral("exports/quorvel_export_%1.quorvel")
                                 .arg(file_time_stamp(QDateTime::currentDateTime()));
    const QString file_path =
        DialogProvider::get_save_file_name(this, QStringLiteral("Export Workflows"), proposed, ARCHIVE_FILTER);
    if (file_path.isEmpty())
        return;

    progress_bar->setValue(0);
    progress_bar->setVisible(true);
    export_button->setEnabled(false);
    auto *worker = new ExportWorker(names, file_path, include_models_check->isChecked(),
                                    include_data_check->isChecked(), this);
    export_worker = worker;
    connect(worker, &ExportWorker::progress, progress_bar, &QProgressBar::setValue);
    connect(worker, &ExportWorker::finished, this, &ExportImportManager::export_finished);
    connect(worker, &ExportWorker::error, this, &ExportImportManager::export_error);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void ExportImportManager::export_finished(const QString &file_path)
{
    export_button->setEnabled(true);
    update_busy_state();
    DialogProvider::information(this, QStringLiteral("Export Complete"),
                                QStringLiteral("Workflows exported to:\n%1").arg(file_path));
}

void ExportImportManager::export_error(const QString &error_message)
{
    export_button->setEnabled(true);
    update_busy_state();
    DialogProvider::critical(this, QStringLiteral("Export Error"),
                             QStringLiteral("Failed to export workflows:\n%1").arg(error_message));
}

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
    const QString file_path = import_file_edit->text();
    if (file_path.isEmpty() || !QFileInfo::exists(file_path)) {
        DialogProvider::warning(this, QStringLiteral("Invalid File"), QStringLiteral("Please select a valid .quorvel file."));
        return;
    }

    progress_bar->setValue(0);
    progress_bar->setVisible(true);
    import_button->setEnabled(false);
    auto *worker = new ImportWorker(file_path, this);
    import_worker = worker;
    connect(worker, &ImportWorker::progress, progress_bar, &QProgressBar::setValue);
    connect(worker, &ImportWorker::finished, this, &ExportImportManager::import_finished);
    connect(worker, &ImportWorker::error, this, &ExportImportManager::import_error);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void ExportImportManager::import_finished(const QStringList &imported)
{
    import_button->setEnabled(true);
    update_busy_state();
    load_workflows();
    emit workflows_imported(imported);
    DialogProvider::information(this, QStringLiteral("Import Complete"),
                                QStringLiteral("Successfully imported %1 workflows:\n%2")
                                    .arg(QString::number(imported.size()), imported.join(u'\n')));
}

void ExportImportManager::import_error(const QString &error_message)
{
    import_button->setEnabled(true);
    update_busy_state();
    DialogProvider::critical(this, QStringLiteral("Import Error"),
                             QStringLiteral("Failed to import workflows:\n%1").arg(error_message));
}
