#pragma once
// Every modal dialog the application shows goes through here, so that tests can
// answer message boxes, input and file dialogs without blocking.

#include <QList>
#include <QMessageBox>
#include <QString>
#include <functional>

class QDialog;
class QWidget;

struct DialogRequest {
    QString kind;  // "question", "warning", "critical", "information", "text", "open_file",
                   // "save_file", "directory", "dialog" (any other modal dialog)
    QString title;
    QString text;  // message or label
    QString value; // proposed text, directory or file name
};

struct DialogAnswer {
    bool accepted = true;
    QMessageBox::StandardButton button = QMessageBox::Ok;
    QString text; // typed text or chosen path
};

class DialogProvider final {
public:
    using Handler = std::function<DialogAnswer(const DialogRequest &)>;

    // Tests install a handler; with none, the fallback answers, and with
    // neither, real modal dialogs are shown.
    static void set_handler(Handler handler);
    // Answers whatever no handler answers. The tests' fallback fails the test at
    // once, where a real modal dialog would wait for a click that never comes.
    static void set_fallback_handler(Handler handler);
    static bool has_handler();
    // Requests answered by a handler or the fallback, oldest first.
    static QList<DialogRequest> &history();

    static QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Yes
                                                                                       | QMessageBox::No,
                                                QMessageBox::StandardButton default_button = QMessageBox::NoButton);
    static void warning(QWidget *parent, const QString &title, const QString &text);
    static void critical(QWidget *parent, const QString &title, const QString &text);
    static void information(QWidget *parent, const QString &title, const QString &text);
    static QString get_text(QWidget *parent, const QString &title, const QString &label,
                            const QString &text, bool *ok);
    // The least width of a text dialog so that its title shows whole in the
    // title bar (beside the window's icon and buttons) and a name fits its field.
    static int text_dialog_min_width(const QString &title);
    static QString get_open_file_name(QWidget *parent, const QString &caption, const QString &dir = {},
                                      const QString &filter = {});
    static QString get_save_file_name(QWidget *parent, const QString &caption, const QString &dir = {},
                                      const QString &filter = {});
    static QString get_existing_directory(QWidget *parent, const QString &caption, const QString &dir = {});
    // Runs any other modal dialog (for example a styled QMessageBox) with exec().
    // Under a handler the dialog is not shown; the answer's button is returned.
    static int exec(QDialog &dialog, const QString &title, const QString &text = {});

private:
    static std::optional<DialogAnswer> ask(const DialogRequest &request);
};
