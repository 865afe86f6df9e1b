/*
 * Lets the user start, watch and cancel a model pull, while the pull itself is a Download handed
 * out by DownloadRegistry. attach makes a download the current one, replays its log and has follow
 * connect its signals. Downloads attached earlier stay connected and keep writing to the shared
 * log, but only the current one may move the bar or switch the buttons. blocks_ maps each
 * download's log line numbers to paragraphs of that shared log, so an updated line is rewritten in
 * its own place.
 */
#include "browsemodels_manager/download_manager.h"

#include "core/catalogue/model_filter.h"
#include "utils/screen_manager.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// Every dialog alive, oldest first (to find the dialog of a download).
QList<QPointer<DownloadManager>> &open_dialogs()
{
    static QList<QPointer<DownloadManager>> dialogs;
    return dialogs;
}

} // namespace

DownloadManager::DownloadManager(const QString &model_name, const QStringList &sizes, QWidget *parent)
    : QDialog(parent)
    , model_name(model_name)
    , sizes(sizes.isEmpty() ? QStringList{QStringLiteral("latest")} : sizes)
{
    setWindowTitle(QStringLiteral("Download Manager"));
    setModal(true);
    const QSize size = ScreenManager::get_dialog_window_size(0.3, 0.3, 350, 250);
    const QPoint position = ScreenManager::calculate_window_position(size.width(), size.height());
    setGeometry(QRect(position, size));

    auto *layout = new QVBoxLayout(this);
    label = new QLabel(QStringLiteral("Download model: %1").arg(model_name), this);
    size_combo = new QComboBox(this);
    // Reads the member, not the parameter of the same name: the parameter may be empty, while the
    // member then holds "latest".
    size_combo->addItems(this->sizes);
    size_combo->setCurrentIndex(0);
    start_btn = new QPushButton(QStringLiteral("Start Download"), this);
    progress = new QProgressBar(this);
    progress->setRange(0, 100);
    progress->setValue(0);
    progress_text = new QLabel(this);
    progress_text->setStyleSheet(QStringLiteral("color: #a0a0a0;"));
    log = new QTextEdit(this);
    log->setReadOnly(true);
    log->setAcceptRichText(false);
    cancel_btn = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_btn->setEnabled(false);

    layout->addWidget(label);
    layout->addWidget(size_combo);
    layout->addWidget(start_btn);
    auto *bar_row = new QHBoxLayout();
    bar_row->addWidget(progress, 1);
    bar_row->addWidget(progress_text);
    layout->addLayout(bar_row);
    layout->addWidget(log, 1);
    layout->addWidget(cancel_btn);

    connect(start_btn, &QPushButton::clicked, this, &DownloadManager::start_download);
    connect(cancel_btn, &QPushButton::clicked, this, &DownloadManager::cancel_download);
    open_dialogs().append(this);
}

DownloadManager::~DownloadManager()
{
    // The guarded pointer still refers to this dialog here, because it is cleared only by the base
    // class destructors. The second call sweeps out entries that are already null.
    open_dialogs().removeAll(this);
    open_dialogs().removeAll(nullptr);
}

// Searches from the newest dialog back, so the latest one wins if several show the same download.
// The argument must not be null, as a dialog without a download would match it.
DownloadManager *DownloadManager::dialog_for(const Download *shown)
{
    const QList<QPointer<DownloadManager>> &dialogs = open_dialogs();
    for (auto it = dialogs.crbegin(); it != dialogs.crend(); ++it) {
        if (*it && (*it)->download.data() == shown)
            return *it;
    }
    return nullptr;
}

DownloadManager *DownloadManager::show_download(Download *shown)
{
    DownloadManager *dialog = dialog_for(shown);
    if (!dialog) {
        dialog = new DownloadManager(shown->model_name, {shown->model_size});
        // This dialog has no parent to delete it, so closing it has to. Attaching before the show
        // lets it open with the log and state already filled in.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->attach(shown);
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

void DownloadManager::start_download()
{
    const QString size = size_combo->currentText();
    DownloadRegistry &registry = DownloadRegistry::instance();
    if (Download *running = registry.find_running(model_name, size)) {
        // The tag is being pulled already: show that pull instead of starting a second one.
        if (running == download.data())
            return;
        DownloadManager *owner = dialog_for(running);
        if (owner && owner != this) {
            owner->show();
            owner->raise();
            owner->activateWindow();
            emit brought_forward(owner);
            // A dialog that has no download of its own has nothing left to show and closes; one
            // that already shows another pull stays open.
            if (!download)
                reject();
            return;
        }
        attach(running);
        return;
    }
    // A new pull's bar starts from its own 0: 100 means this pull succeeded.
    progress->setFormat(QStringLiteral("%p%"));
    // Has to come before attach, which ends in show_progress and may already set a percentage.
    progress->setValue(0);
    attach(registry.start(model_name, size, expected_pull_bytes(size)));
}

void DownloadManager::attach(Download *shown)
{
    if (!shown || shown == download.data())
        return;
    download = shown;
    const int index = size_combo->findText(shown->model_size);
    if (index >= 0)
        size_combo->setCurrentIndex(index);
    // A download seen before is already connected and its lines are in the log, so coming back to
    // it must neither replay nor connect again.
    if (!blocks_.contains(shown)) {
        const QStringList &lines = shown->log();
        for (int line = 0; line < lines.size(); ++line) {
            update_log(lines.at(line));
            blocks_[shown].insert(line, log_paragraphs_ - 1);
        }
        follow(shown);
    }
    // A pull that is being cancelled still runs, but its buttons already read as stopped, as
    // cancel_download leaves them.
    set_running_buttons(shown->is_running() && !shown->is_cancelling());
    if (shown->is_running())
        progress->setFormat(QStringLiteral("%p%"));
    else
        download_finished(shown->state() == Download::State::Succeeded);
    show_progress();
}

void DownloadManager::follow(Download *source)
{
    // Creates the entry even for an empty log; without it attach would take the download for a new
    // one next time and connect every signal twice.
    blocks_[source];
    connect(source, &Download::log_appended, this, [this, source](int line, const QString &text) {
        update_log(text);
        blocks_[source].insert(line, log_paragraphs_ - 1);
    });
    connect(source, &Download::log_updated, this, [this, source](int line, const QString &text) {
        // A line that was never recorded yields -1 and the update is dropped.
        const int block_number = blocks_.value(source).value(line, -1);
        QTextBlock block = log->document()->findBlockByNumber(block_number);
        if (block_number < 0 || !block.isValid())
            return;
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::StartOfBlock);
        // The selection stops before the paragraph break, so replacing the text leaves the
        // paragraph count and all stored numbers valid.
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.insertText(text);
    });
    connect(source, &Download::progressed, this, [this, source] {
        if (source == download.data())
            show_progress();
    });
    connect(source, &Download::state_changed, this, [this, source](Download::State state) {
        // A retried download runs again: only its own dialog's buttons follow.
        if (source == download.data() && state == Download::State::Running) {
            // The bar may still show the stopped text of the previous run, so the percentage
            // format has to be restored.
            progress->setFormat(QStringLiteral("%p%"));
            set_running_buttons(true);
        }
    });
    connect(source, &Download::ended, this, [this, source](bool success) {
        if (source == download.data())
            download_finished(success);
    });
}

void DownloadManager::show_progress()
{
    if (!download)
        return;
    // Once the pull has ended the bar belongs to download_finished, and a last percentage must not
    // overwrite its 100 or 0. The texts beside it are refreshed either way.
    if (download->is_running())
        update_progress(download->percent());
    progress_text->setText(download->activity());
    progress_text->setToolTip(download->transfer_text());
}

void DownloadManager::cancel_download()
{
    if (!download)
        return;
    download->cancel();
    // The buttons switch at once, while the bar waits for the ended signal.
    set_running_buttons(false);
}

void DownloadManager::update_progress(int value)
{
    // A value outside the range, such as -1, leaves the bar where it stands.
    if (value < 0 || value > 100)
        return;
    progress->setValue(value);
}

void DownloadManager::update_log(const QString &text)
{
    // Inserted as plain text: the tool's output is never read as markup.
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    // An empty document already has one paragraph, which takes the first text; a break before it
    // would put every stored number off by one. For the same reason each text must be a single
    // line, since a line break inside it would add a paragraph that log_paragraphs_ does not
    // count.
    if (log_paragraphs_ > 0)
        cursor.insertBlock();
    cursor.insertText(text);
    ++log_paragraphs_;
    log->moveCursor(QTextCursor::End);
    log->ensureCursorVisible();
}

void DownloadManager::download_finished(bool success)
{
    if (success) {
        progress->setFormat(QStringLiteral("%p%"));
        progress->setValue(100);
    } else if (download) {
        // A stopped pull reads as stopped, not as a percentage still in progress:
        // the bar is emptied and says where it stopped.
        progress->setValue(0);
        progress->setFormat(stopped_bar_text(*download));
    }
    // Comes after the bar is set, to bring the activity text and its tooltip up to date with the
    // end of the pull.
    show_progress();
    set_running_buttons(false);
}

void DownloadManager::set_running_buttons(bool running)
{
    start_btn->setEnabled(!running);
    cancel_btn->setEnabled(running);
}
