#pragma once
// The downloads panel: every download of this run of the application, with
// its progress, bytes, speed and time left, and Cancel or Retry; and the
// status-bar indicator that shows while downloads run and opens the panel.

#include "core/ollama/ollama_downloads.h"

#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

class QLabel;
class QProgressBar;
class QVBoxLayout;

// One download in the panel.
class DownloadRow final : public QFrame
{
    Q_OBJECT

public:
    explicit DownloadRow(Download *download, QWidget *parent = nullptr);

    QPointer<Download> download;
    QLabel *title = nullptr;       // "{model}:{tag}"
    QLabel *state = nullptr;       // "Running", "Completed", ...
    QProgressBar *bar = nullptr;
    QLabel *details = nullptr;     // layer or phase, bytes, speed, time left
    QPushButton *action = nullptr; // "Cancel" while running, "Retry" after a failure or cancel
    QPushButton *show_button = nullptr;

public slots:
    void refresh();

private:
    void on_action();
};

// The window listing the downloads, newest first; one per application.
class DownloadsPanel final : public QWidget
{
    Q_OBJECT

public:
    explicit DownloadsPanel(QWidget *parent = nullptr);

    // Shows the application's panel (making it on first use) and brings it forward.
    static DownloadsPanel *show_panel();
    // The application's panel when it is open, else null.
    static DownloadsPanel *current();

    DownloadRow *row_of(const Download *download) const;
    QList<DownloadRow *> rows() const;
    QLabel *empty_label = nullptr;

private:
    void add_row(Download *download);

    QVBoxLayout *rows_layout_ = nullptr;
    QHash<const Download *, QPointer<DownloadRow>> rows_;
};

// A flat status-bar button, "⬇ 2 downloads, 48%", visible while downloads
// run; a click opens the downloads panel.
class DownloadsIndicator final : public QPushButton
{
    Q_OBJECT

public:
    explicit DownloadsIndicator(QWidget *parent = nullptr);

    // The indicator's text for a number of running downloads and their progress.
    static QString text_for(int running, int percent);

public slots:
    void refresh();
};
