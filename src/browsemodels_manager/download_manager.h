#pragma once
// The download dialog of one catalogue entry: a view of the application's
// downloads (core/ollama_downloads.h) for that model. Closing the dialog, or
// the window that opened it, never stops a download.

#include "core/ollama/ollama_downloads.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

// Modal dialog to pick a size of one model and pull it, with its overall
// progress bar, the layer or phase beside it, and the download's compact log.
class DownloadManager final : public QDialog
{
    Q_OBJECT

public:
    DownloadManager(const QString &model_name, const QStringList &sizes, QWidget *parent = nullptr);
    ~DownloadManager() override;

    const QString model_name;
    const QStringList sizes;
    QLabel *label = nullptr;
    QComboBox *size_combo = nullptr;
    QPushButton *start_btn = nullptr;
    QProgressBar *progress = nullptr;
    QLabel *progress_text = nullptr;
    QTextEdit *log = nullptr;
    QPushButton *cancel_btn = nullptr;
    // The download this dialog shows now (the latest Start), or null.
    QPointer<Download> download;

    // The newest open dialog that shows this download, or null.
    static DownloadManager *dialog_for(const Download *download);
    // Brings the dialog of a download forward, making one (a top-level
    // dialog deleted on close) when none is open.
    static DownloadManager *show_download(Download *download);

public slots:
    void start_download();
    void cancel_download();
    void update_progress(int value);
    void update_log(const QString &text);
    void download_finished(bool success);
    // Shows this download from now on: its log so far, its progress, its end.
    void attach(Download *shown);

signals:
    // Start found the tag running in another dialog, which was brought forward.
    void brought_forward(DownloadManager *other);

private:
    void follow(Download *source);
    void show_progress();
    void set_running_buttons(bool running);

    // Log line of a download -> paragraph of this dialog's log.
    QHash<const Download *, QHash<int, int>> blocks_;
    int log_paragraphs_ = 0;
};
