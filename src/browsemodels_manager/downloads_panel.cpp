/*
 * Lists the downloads held by DownloadRegistry as one row each in a single window, and sums up the
 * running ones in a status-bar button. No progress is stored here: a row reads its Download again
 * whenever that object signals a change, and its buttons act through the Download, the registry or
 * the DownloadManager dialog. The panel fills itself from the registry when built and then follows
 * download_added, so a panel closed and built anew lists whatever the registry holds. The button
 * follows activity_changed and needs no panel to exist.
 */
#include "browsemodels_manager/downloads_panel.h"

#include "browsemodels_manager/download_manager.h"
#include "utils/screen_manager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Holds the one pointer that show_panel() and current() share. The QPointer turns null when the
// panel is destroyed, so neither can hand out a dangling pointer.
QPointer<DownloadsPanel> &panel_instance()
{
    static QPointer<DownloadsPanel> panel;
    return panel;
}

const char BUTTON_STYLE[] =
    "QPushButton { padding: 4px 12px; background-color: #3e3e42; color: white; border: none;"
    " border-radius: 4px; }"
    "QPushButton:hover { background-color: #4e4e52; }";

} // namespace

DownloadRow::DownloadRow(Download *shown, QWidget *parent)
    : QFrame(parent)
    , download(shown)
{
    setObjectName(QStringLiteral("DownloadRow"));
    setStyleSheet(QStringLiteral("QFrame#DownloadRow { background-color: #2d2d30; border: 1px solid #3e3e42;"
                                 " border-radius: 4px; }"
                                 "QLabel { background: transparent; }"));
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout();
    title = new QLabel(shown->reference(), this);
    title->setStyleSheet(QStringLiteral("color: #ffffff; font-weight: 600;"));
    state = new QLabel(this);
    state->setStyleSheet(QStringLiteral("color: #a0a0a0;"));
    show_button = new QPushButton(QStringLiteral("Show"), this);
    show_button->setStyleSheet(QString::fromLatin1(BUTTON_STYLE));
    show_button->setToolTip(QStringLiteral("Show the download's dialog"));
    action = new QPushButton(this);
    action->setStyleSheet(QString::fromLatin1(BUTTON_STYLE));
    top->addWidget(title);
    top->addWidget(state);
    top->addStretch(1);
    top->addWidget(show_button);
    top->addWidget(action);
    layout->addLayout(top);
    bar = new QProgressBar(this);
    bar->setRange(0, 100);
    layout->addWidget(bar);
    details = new QLabel(this);
    details->setStyleSheet(QStringLiteral("color: #a0a0a0;"));
    layout->addWidget(details);

    connect(show_button, &QPushButton::clicked, this, [this] {
        if (download)
            DownloadManager::show_download(download);
    });
    connect(action, &QPushButton::clicked, this, &DownloadRow::on_action);
    // Both signals lead to the same full refresh, so their order does not matter. Qt drops the
    // connections when either the row or the download is destroyed.
    connect(shown, &Download::progressed, this, &DownloadRow::refresh);
    connect(shown, &Download::state_changed, this, &DownloadRow::refresh);
    // The state label and the action button have no text until this first call, and a download
    // that has already ended may send no further signal.
    refresh();
}

void DownloadRow::refresh()
{
    if (!download)
        return;
    state->setText(download->state_text());
    switch (download->state()) {
    case Download::State::Running:
    case Download::State::Succeeded:
        bar->setValue(download->percent());
        bar->setFormat(QStringLiteral("%p%"));
        break;
    case Download::State::Cancelled:
    case Download::State::Failed:
        // Emptied, saying where it stopped: a full-looking bar would read as nearly done.
        bar->setValue(0);
        bar->setFormat(stopped_bar_text(*download));
        break;
    }
    // The transfer text joins the list only when there is some, so no separator dot is left
    // hanging.
    QStringList parts{download->activity()};
    if (const QString transfer = download->transfer_text(); !transfer.isEmpty())
        parts.append(transfer);
    details->setText(parts.join(QStringLiteral(" \u00b7 ")));
    const bool running = download->is_running();
    // The three calls settle the button together. Running gives Cancel, greyed out once a cancel
    // is under way; Failed or Cancelled gives an enabled Retry; Succeeded hides the button, so its
    // Retry text is not seen.
    action->setText(running ? QStringLiteral("Cancel") : QStringLiteral("Retry"));
    action->setEnabled(running ? !download->is_cancelling() : download->state() != Download::State::Succeeded);
    action->setVisible(running || download->state() != Download::State::Succeeded);
}

// The state at the moment of the click picks cancel or retry, by the same is_running() test that
// refresh() uses for the button's text.
void DownloadRow::on_action()
{
    if (!download)
        return;
    if (download->is_running())
        download->cancel();
    else
        DownloadRegistry::instance().retry(download);
    refresh();
}

DownloadsPanel::DownloadsPanel(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Downloads"));
    const QSize size = ScreenManager::get_dialog_window_size(0.35, 0.45, 480, 360);
    const QPoint position = ScreenManager::calculate_window_position(size.width(), size.height());
    setGeometry(QRect(position, size));
    setStyleSheet(QStringLiteral("DownloadsPanel, QScrollArea, QWidget#DownloadRows { background-color: #252526; }"
                                 "QLabel { color: #e0e0e0; }"));

    auto *layout = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("DownloadRows"));
    rows_layout_ = new QVBoxLayout(content);
    empty_label = new QLabel(QStringLiteral("No downloads yet"), content);
    empty_label->setAlignment(Qt::AlignCenter);
    empty_label->setStyleSheet(QStringLiteral("color: #888888; padding: 30px;"));
    // Rows are inserted above the label and the stretch, which takes up the spare height so that a
    // few rows stay together at the top.
    rows_layout_->addWidget(empty_label);
    rows_layout_->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll);

    // The loop covers the downloads known already, the connection those that come later. As
    // add_row() puts each row on top, the last one in the registry's list ends up highest.
    DownloadRegistry &registry = DownloadRegistry::instance();
    for (Download *download : registry.downloads())
        add_row(download);
    connect(&registry, &DownloadRegistry::download_added, this, &DownloadsPanel::add_row);
}

DownloadsPanel *DownloadsPanel::show_panel()
{
    QPointer<DownloadsPanel> &panel = panel_instance();
    if (!panel) {
        // WA_DeleteOnClose destroys the panel when it is closed, which nulls the shared pointer,
        // so the next call builds a fresh one.
        panel = new DownloadsPanel();
        panel->setAttribute(Qt::WA_DeleteOnClose);
    }
    panel->show();
    panel->raise();
    panel->activateWindow();
    return panel;
}

DownloadsPanel *DownloadsPanel::current()
{
    return panel_instance();
}

DownloadRow *DownloadsPanel::row_of(const Download *download) const
{
    return rows_.value(download);
}

// Walks the layout because the hash does not keep the order on screen. The empty label fails the
// cast and the stretch has no widget, so both are left out.
QList<DownloadRow *> DownloadsPanel::rows() const
{
    QList<DownloadRow *> out;
    for (int i = 0; i < rows_layout_->count(); ++i)
        if (auto *row = qobject_cast<DownloadRow *>(rows_layout_->itemAt(i)->widget()))
            out.append(row);
    return out;
}

// A download that already has a row is ignored, which keeps one row per download.
void DownloadsPanel::add_row(Download *download)
{
    if (rows_.contains(download))
        return;
    empty_label->hide();
    // Newest first, below nothing but the rows of later downloads.
    auto *row = new DownloadRow(download, rows_layout_->parentWidget());
    rows_layout_->insertWidget(0, row);
    rows_.insert(download, row);
}

DownloadsIndicator::DownloadsIndicator(QWidget *parent)
    : QPushButton(parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Show the downloads"));
    setStyleSheet(QStringLiteral("QPushButton { color: #e0e0e0; background: transparent; border: none;"
                                 " padding: 0px 8px; }"
                                 "QPushButton:hover { color: #ffffff; text-decoration: underline; }"));
    connect(this, &QPushButton::clicked, this, [] { DownloadsPanel::show_panel(); });
    connect(&DownloadRegistry::instance(), &DownloadRegistry::activity_changed, this, &DownloadsIndicator::refresh);
    refresh();
}

// Exactly one download takes the singular: after the arrow, (1, 40) reads "1 download, 40%" and
// (3, 40) reads "3 downloads, 40%".
QString DownloadsIndicator::text_for(int running, int percent)
{
    return running == 1 ? QStringLiteral("\u2b07 1 download, %1%").arg(percent)
                        : QStringLiteral("\u2b07 %1 downloads, %2%").arg(running).arg(percent);
}

void DownloadsIndicator::refresh()
{
    const DownloadRegistry &registry = DownloadRegistry::instance();
    const int running = registry.running_count();
    setVisible(running > 0);
    if (running > 0)
        setText(text_for(running, registry.running_percent()));
}
