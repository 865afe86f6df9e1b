#pragma once
// The " Export/Import" tab: packs chosen automations (and optionally the
// "models" and "data" directories) into a ".quorvel" archive and unpacks one,
// each on a worker thread.

#include "core/automation/workflow_archive.h"

#include <QMetaType>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QWidget>

Q_DECLARE_METATYPE(ImportSummary)

class QCheckBox;
class QFrame;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

// Writes one archive on its own thread; reports through queued signals.
class ExportWorker final : public QThread {
    Q_OBJECT
public:
    ExportWorker(const QStringList &workflows, const QString &export_path, bool include_models = false,
                 bool include_data = false, QObject *parent = nullptr);

    const QStringList workflows;
    const QString export_path;
    const bool include_models;
    const bool include_data;
    // The library's automations, and the working directory's "models" and
    // "data", fixed when the worker is made.
    const QString _workflows_dir;
    const QString _models_dir;
    const QString _data_dir;

signals:
    void progress(int percent);
    void finished(const QString &export_path);
    void error(const QString &message);

protected:
    void run() override;

private:
    void export_workflows();
};

// Unpacks one archive on its own thread; reports through queued signals.
class ImportWorker final : public QThread {
    Q_OBJECT
public:
    explicit ImportWorker(const QString &import_path, QObject *parent = nullptr);

    const QString import_path;
    const QString _workflows_dir;
    const QString _base_dir;

signals:
    void progress(int percent);
    void finished(const ImportSummary &summary);
    void error(const QString &message);

protected:
    void run() override;

private:
    void import_workflows();
    // Puts one unpacked automation in place of its file in the library: the
    // one place where an import replaces an automation.
    static bool replace_automation_file(const AutomationInstall &install, bool *replaced, QString *error);
};

// The tab itself: the library's automations to choose from, the two options,
// the archive path to import, and a progress bar while a worker runs.
class ExportImportManager final : public QWidget {
    Q_OBJECT
public:
    explicit ExportImportManager(QWidget *parent = nullptr);
    // Waits for running workers: a thread is never destroyed while it runs.
    ~ExportImportManager() override;

    // Blocks until every running worker has ended (used when the window closes).
    void wait_for_workers();
    bool export_running() const;
    bool import_running() const;

    QListWidget *workflow_list = nullptr;
    QCheckBox *include_models_check = nullptr;
    QCheckBox *include_data_check = nullptr;
    QLineEdit *import_file_edit = nullptr;
    QProgressBar *progress_bar = nullptr;
    QPushButton *export_button = nullptr;
    QPushButton *browse_button = nullptr;
    QPushButton *import_button = nullptr;
    QFrame *export_card = nullptr;
    QFrame *import_card = nullptr;
    // The latest workers; each deletes itself once its thread has ended.
    QPointer<ExportWorker> export_worker;
    QPointer<ImportWorker> import_worker;

signals:
    // Emitted after a successful import, with the imported automations' names.
    void workflows_imported(const QStringList &names);

public slots:
    void load_workflows();
    void export_workflows();
    void export_finished(const QString &file_path);
    void export_error(const QString &error_message);
    void browse_import_file();
    void import_workflows();
    void import_finished(const ImportSummary &summary);
    void import_error(const QString &error_message);

private:
    void setup_ui();
    void update_busy_state();
};

// The "Import Complete" box: a short text that fits the screen, and the full
// lists (imported, kept, skipped) as its scrollable detail; empty when the
// short text says it all.
struct ImportReport {
    QString text;
    QString details;
};
ImportReport describe_import(const ImportSummary &summary);
