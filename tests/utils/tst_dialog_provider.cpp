// The one door of every modal dialog: real boxes show text as typed, and a
// test handler answers instead of a user.
#include "utils/dialog_provider.h"

#include "support/dialogs/dialog_script.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

// Checks who answers a dialog request: the handler if one is set, else the fallback, else a real
// box on screen. Tests that want a real box remove the fallback, queue a zero timer and then make
// the blocking call, so the timer's code runs inside the box's own event loop and answers it. The
// others install a lambda and read the returned values and the recorded history. Handler, fallback
// and history are static state shared by the tests, so cleanup() puts them back after each one.
class TestDialogProvider : public QObject {
    Q_OBJECT
private slots:
    void cleanup()
    {
        // Both are reset even when a test stopped early on a failed check. With the failing
        // fallback back in place, a dialog that nobody expects is reported instead of waiting for
        // a user.
        DialogProvider::set_handler(nullptr);
        DialogProvider::set_fallback_handler(&test_dialogs::fail_unexpected_dialog);
    }
    void real_boxes_show_plain_text_data();
    void real_boxes_show_plain_text();
    void handler_answers_and_records();
    void rejected_text_input_gives_nothing();
    void fallback_answers_what_no_handler_answers();
    void name_dialogs_are_wide_enough_for_their_titles_data();
    void name_dialogs_are_wide_enough_for_their_titles();
};

void TestDialogProvider::real_boxes_show_plain_text_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("icon");
    QTest::newRow("question") << "question" << int(QMessageBox::Question);
    QTest::newRow("warning") << "warning" << int(QMessageBox::Warning);
    QTest::newRow("critical") << "critical" << int(QMessageBox::Critical);
    QTest::newRow("information") << "information" << int(QMessageBox::Information);
}

// The timer must be queued before the dialog call, because that call does not return until the box
// is closed.
void TestDialogProvider::real_boxes_show_plain_text()
{
    QFETCH(QString, kind);
    QFETCH(int, icon);
    const QString text = QStringLiteral("Delete node '<b>x</b>'?");
    DialogProvider::set_fallback_handler(nullptr); // real boxes, answered below
    bool seen = false;
    // The box runs its own event loop; inspect and answer it from inside.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        seen = true;
        QCOMPARE(box->windowTitle(), QStringLiteral("Title"));
        QCOMPARE(box->text(), text);
        // This is the check that tells plain from rich text: text() gives back the same string in
        // either format, while Qt's automatic detection would take the <b> tag as markup and hide
        // it.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(int(box->icon()), icon);
        // Only the question has a Yes button; the other three kinds are closed with Ok.
        QAbstractButton *button = box->button(kind == "question" ? QMessageBox::Yes : QMessageBox::Ok);
        QVERIFY(button);
        button->click();
    });
    if (kind == "question")
        QCOMPARE(DialogProvider::question(nullptr, "Title", text), QMessageBox::Yes);
    else if (kind == "warning")
        DialogProvider::warning(nullptr, "Title", text);
    else if (kind == "critical")
        DialogProvider::critical(nullptr, "Title", text);
    else
        DialogProvider::information(nullptr, "Title", text);
    // Stays false if the call returned without opening a box, since the timer would then not have
    // run and none of its checks would have been made.
    QVERIFY(seen);
}

void TestDialogProvider::handler_answers_and_records()
{
    DialogProvider::set_handler([](const DialogRequest &r) {
        DialogAnswer a;
        a.button = r.kind == "question" ? QMessageBox::No : QMessageBox::Ok;
        // The request's value carries the proposed text or the start folder, so "old" comes back
        // as "old answered" and "dir" as "dir answered".
        a.text = r.value + " answered";
        return a;
    });
    QCOMPARE(DialogProvider::question(nullptr, "Q", "Sure?"), QMessageBox::No);
    bool ok = false;
    QCOMPARE(DialogProvider::get_text(nullptr, "Rename", "New name:", "old", &ok), QStringLiteral("old answered"));
    QVERIFY(ok);
    QCOMPARE(DialogProvider::get_save_file_name(nullptr, "Save", "dir"), QStringLiteral("dir answered"));
    // One entry per request, oldest first: question, text, save file. Index 1 is therefore the
    // rename, whose label, not its title, is kept as the text.
    QCOMPARE(DialogProvider::history().size(), 3);
    QCOMPARE(DialogProvider::history()[1].kind, QStringLiteral("text"));
    QCOMPARE(DialogProvider::history()[1].text, QStringLiteral("New name:"));
}

void TestDialogProvider::rejected_text_input_gives_nothing()
{
    DialogProvider::set_handler([](const DialogRequest &) {
        DialogAnswer a;
        a.accepted = false;
        // Text is supplied on purpose: a rejected answer must drop it and return an empty string.
        a.text = "typed";
        return a;
    });
    // Starts as true so that the false checked below can only come from the call.
    bool ok = true;
    QVERIFY(DialogProvider::get_text(nullptr, "T", "L", "x", &ok).isEmpty());
    QVERIFY(!ok);
    QVERIFY(DialogProvider::get_open_file_name(nullptr, "Open").isEmpty());
}

void TestDialogProvider::fallback_answers_what_no_handler_answers()
{
    QStringList asked_fallback;
    DialogProvider::set_fallback_handler([&](const DialogRequest &r) {
        asked_fallback << r.title;
        return test_dialogs::button_answer(QMessageBox::No);
    });
    QCOMPARE(DialogProvider::question(nullptr, "First", "Sure?"), QMessageBox::No);
    DialogProvider::set_handler([](const DialogRequest &) { return test_dialogs::button_answer(QMessageBox::Yes); });
    QCOMPARE(DialogProvider::question(nullptr, "Second", "Sure?"), QMessageBox::Yes); // a handler comes first
    DialogProvider::set_handler(nullptr);
    QCOMPARE(DialogProvider::question(nullptr, "Third", "Sure?"), QMessageBox::No);
    // "Second" is absent because the handler answered it and the request did not go on to the
    // fallback.
    QCOMPARE(asked_fallback, (QStringList{"First", "Third"}));
    QCOMPARE(DialogProvider::history().size(), 1); // cleared by set_handler, then Third
    QCOMPARE(DialogProvider::history().first().title, QStringLiteral("Third"));
}

void TestDialogProvider::name_dialogs_are_wide_enough_for_their_titles_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("label");
    QTest::newRow("create node") << "Create Node" << "Enter node name:";
    QTest::newRow("rename") << "Rename Automation" << "Enter new automation name:";
    QTest::newRow("duplicate") << "Duplicate Automation" << "Enter name for duplicate:";
    // Sixty wide letters over a two-character label: only the title can make this dialog wide.
    QTest::newRow("long title") << QString(60, QLatin1Char('W')) << "x:";
}

void TestDialogProvider::name_dialogs_are_wide_enough_for_their_titles()
{
    QFETCH(QString, title);
    QFETCH(QString, label);
    // Measured in bold, the wider case for a title; the 100 pixels on top are the least room the
    // width must leave beside the text.
    QFont bold = QApplication::font();
    bold.setBold(true);
    const int title_width = QFontMetrics(bold).horizontalAdvance(title);
    QCOMPARE(DialogProvider::text_dialog_min_width(title) >= title_width + 100, true);

    DialogProvider::set_fallback_handler(nullptr); // the real dialog, answered below
    int shown_width = 0;
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        // Read here, while the dialog is open, because it can no longer be asked once get_text()
        // has returned.
        shown_width = dialog->width();
        QCOMPARE(dialog->windowTitle(), title);
        QCOMPARE(dialog->labelText(), label);
        QCOMPARE(dialog->textValue(), QStringLiteral("proposal"));
        // Differs from the proposal, so the result below shows that the edited text is returned
        // and not the initial one.
        dialog->setTextValue(QStringLiteral("typed"));
        dialog->accept();
    });
    bool ok = false;
    QCOMPARE(DialogProvider::get_text(nullptr, title, label, QStringLiteral("proposal"), &ok), QStringLiteral("typed"));
    QVERIFY(ok);
    QVERIFY2(shown_width >= DialogProvider::text_dialog_min_width(title), qPrintable(QString::number(shown_width)));
}

QTEST_MAIN(TestDialogProvider)
#include "tst_dialog_provider.moc"
