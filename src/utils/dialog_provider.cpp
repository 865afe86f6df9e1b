/*
 * Asks the user through message boxes, text input and file dialogs, or lets an installed handler
 * answer instead. Each dialog call packs its arguments into a DialogRequest and passes it to
 * ask(). If an answer comes back, it is returned and nothing appears on screen; otherwise the real
 * Qt dialog runs modally. The handler, the fallback and the history are static, so one
 * installation affects the whole process.
 */
#include "utils/dialog_provider.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>

namespace {
// A message box that shows its text as typed: names the user chose (for
// example "<b>x</b>") must never be read as markup.
QMessageBox::StandardButton show_box(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                     const QString &text, QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton default_button)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    // NoButton leaves the choice of default to Qt.
    if (default_button != QMessageBox::NoButton)
        box.setDefaultButton(default_button);
    const int result = box.exec();
    // The value from exec() serves when no button was recorded as clicked.
    return box.clickedButton() ? box.standardButton(box.clickedButton()) : QMessageBox::StandardButton(result);
}

// Built on first use, so it does not depend on the order in which static objects are initialised.
// It starts out empty, which ask() takes as no handler.
DialogProvider::Handler &handler_ref()
{
    static DialogProvider::Handler handler;
    return handler;
}

DialogProvider::Handler &fallback_ref()
{
    static DialogProvider::Handler handler;
    return handler;
}
} // namespace

// Clearing the history makes it cover only what was asked since this call. Passing an empty
// handler removes the present one and clears the history too; setting the fallback leaves the
// history alone.
void DialogProvider::set_handler(Handler handler)
{
    handler_ref() = std::move(handler);
    history().clear();
}

void DialogProvider::set_fallback_handler(Handler handler) { fallback_ref() = std::move(handler); }

bool DialogProvider::has_handler() { return bool(handler_ref()); }

QList<DialogRequest> &DialogProvider::history()
{
    static QList<DialogRequest> requests;
    return requests;
}

// The main handler goes before the fallback. The request is recorded before the handler runs, so a
// handler that reads history() finds its own request last. Requests made with neither handler
// installed are not recorded.
std::optional<DialogAnswer> DialogProvider::ask(const DialogRequest &request)
{
    // A copy: a handler may install another while it answers.
    const Handler handler = handler_ref() ? handler_ref() : fallback_ref();
    if (!handler)
        return std::nullopt;
    history().append(request);
    return handler(request);
}

QMessageBox::StandardButton DialogProvider::question(QWidget *parent, const QString &title, const QString &text,
                                                     QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton default_button)
{
    // The request carries neither the buttons nor the default, so a handler has to know from the
    // title and text which button suits the caller.
    if (auto answer = ask({QStringLiteral("question"), title, text, {}}))
        return answer->button;
    return show_box(parent, QMessageBox::Question, title, text, buttons, default_button);
}

void DialogProvider::warning(QWidget *parent, const QString &title, const QString &text)
{
    // There is nothing to return, so an answer of whatever content just keeps the box from
    // showing.
    if (ask({QStringLiteral("warning"), title, text, {}}))
        return;
    show_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void DialogProvider::critical(QWidget *parent, const QString &title, const QString &text)
{
    if (ask({QStringLiteral("critical"), title, text, {}}))
        return;
    show_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void DialogProvider::information(QWidget *parent, const QString &title, const QString &text)
{
    if (ask({QStringLiteral("information"), title, text, {}}))
        return;
    show_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

// Cancelling returns an empty string, and so does accepting an empty field; only ok tells the two
// apart. It may be null if the caller doesn't care.
QString DialogProvider::get_text(QWidget *parent, const QString &title, const QString &label, const QString &text,
                                 bool *ok)
{
    if (auto answer = ask({QStringLiteral("text"), title, label, text})) {
        if (ok)
            *ok = answer->accepted;
        return answer->accepted ? answer->text : QString();
    }
    QInputDialog dialog(parent);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextValue(text);
    // Left to itself the dialog is as narrow as its label, which cuts its title
    // off. Its layout sets the dialog's own minimum, so the field is widened.
    if (auto *field = dialog.findChild<QLineEdit *>())
        field->setMinimumWidth(text_dialog_min_width(title));
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (ok)
        *ok = accepted;
    return accepted ? dialog.textValue() : QString();
}

// The floor of 360 applies until the bold title is wider than 200 px: a title of 150 gives 310 and
// so 360, while one of 300 gives 460.
int DialogProvider::text_dialog_min_width(const QString &title)
{
    // Title bars often use a bold face; the window's icon and its buttons take about 160 px.
    QFont font = QApplication::font();
    font.setBold(true);
    const int title_width = QFontMetrics(font).horizontalAdvance(title) + 160;
    return qMax(360, title_width);
}

QString DialogProvider::get_open_file_name(QWidget *parent, const QString &caption, const QString &dir,
                                           const QString &filter)
{
    // The filter travels in the request's third field and the starting directory in the fourth,
    // where get_text() puts its initial text. A refused answer gives an empty string, as
    // cancelling the real dialog does.
    if (auto answer = ask({QStringLiteral("open_file"), caption, filter, dir}))
        return answer->accepted ? answer->text : QString();
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString DialogProvider::get_save_file_name(QWidget *parent, const QString &caption, const QString &dir,
                                           const QString &filter)
{
    if (auto answer = ask({QStringLiteral("save_file"), caption, filter, dir}))
        return answer->accepted ? answer->text : QString();
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString DialogProvider::get_existing_directory(QWidget *parent, const QString &caption, const QString &dir)
{
    if (auto answer = ask({QStringLiteral("directory"), caption, {}, dir}))
        return answer->accepted ? answer->text : QString();
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

// The caller builds and keeps the dialog. The title and text only describe it to a handler; they
// are not applied to the dialog itself.
int DialogProvider::exec(QDialog &dialog, const QString &title, const QString &text)
{
    if (auto answer = ask({QStringLiteral("dialog"), title, text, {}}))
        return answer->button;
    return dialog.exec();
}
