// The " Local Models" tab against the fake `ollama`: listing, states and deletion.
#include "fake_ollama/fake_ollama.h"
#include "core/ollama/ollama_pull.h"
#include "features/model_manager.h"
#include "utils/dialog_provider.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

namespace {

// Reads the columns Model Name, Size and Modified; column 3, Actions, is left out. A cell without
// an item gives an empty string, so a half-filled row fails the comparison instead of crashing the
// test.
QStringList row_texts(const QTableWidget *table, int row)
{
    QStringList out;
    for (int column = 0; column < 3; ++column) {
        const QTableWidgetItem *item = table->item(row, column);
        out.append(item ? item->text() : QString());
    }
    return out;
}

// Opens the window once and does nothing on later calls, so a test and click_delete may both call
// it. A QVERIFY that fails in here leaves only this helper: the caller goes on, with the failure
// already recorded.
void show_widget(ModelManagerWidget &widget)
{
    if (widget.isVisible())
        return;
    widget.resize(900, 500);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
}

// Clicks the Delete button of a row as the user would.
void click_delete(ModelManagerWidget &widget, int row)
{
    // The button's rectangle depends on the layout, so the window has to be exposed before it is
    // asked for. The rectangle is in viewport coordinates, which is why the click goes to the
    // table's viewport and not to the table.
    show_widget(widget);
    const QRect button = widget.delete_button_rect(row);
    QVERIFY(!button.isEmpty());
    QTest::mouseClick(widget.models_table->viewport(), Qt::LeftButton, {}, button.center());
}

// Lists the rows from top to bottom as now sorted and leaves out those hidden by the search field.
// Unlike row_texts it needs an item in this column for each visible row, since the pointer is used
// unchecked.
QStringList column_texts(const QTableWidget *table, int column)
{
    QStringList out;
    for (int row = 0; row < table->rowCount(); ++row)
        if (!table->isRowHidden(row))
            out.append(table->item(row, column)->text());
    return out;
}

// Pixels of a widget's picture inside rect whose colour is close to colour.
int pixels_near(const QImage &image, const QRect &rect, QColor colour)
{
    // The tolerance lets smoothed edges count. Each channel may be off by at most 39: for 0xc42b1c
    // the red channel, 196, may lie between 157 and 235. QRect's right() and bottom() are the last
    // pixels inside, hence the <= in both loops.
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40
                && std::abs(c.blue() - colour.blue()) < 40)
                ++count;
        }
    return count;
}

constexpr int GENEROUS_TIMEOUT_MS = 60000;
// Short enough for a test, far below the fake tool's sleep in the time-out rows.
constexpr int SHORT_TIMEOUT_MS = 1000;

// One model per line, with name, ID, size and age split by '|'. Given to the fake as a file, it is
// a list that rm can shorten, so the second listing after a deletion shows two models.
const QByteArray MODELS = "llama3.2:latest|a80c4f17acd5|2.0 GB|3 weeks ago\n"
                          "qwen3:14b|bdbd181c33f2|9.3 GB|About a minute ago\n"
                          "gpt-oss:120b-cloud|569662207105|-|Never\n";

} // namespace

// The tests share the answer field, the widget's static time-outs and the dialog history, all of
// which init() resets. Each test builds its FakeOllama before the widget, because the widget runs
// `ollama list` in its constructor; a switch meant for that first listing must also be set before
// the widget exists.
class TestModelManager : public QObject
{
    Q_OBJECT

    QMessageBox::StandardButton answer = QMessageBox::Yes;

private slots:
    // Qt Test calls this by name, once, before the first test.
    void initTestCase()
    {
        // The lambda captures this and reads answer at the moment a question is asked, so a test
        // can change its reply at any time before the click. Requests of another kind, such as
        // "information" or "warning", get a default DialogAnswer.
        DialogProvider::set_handler([this](const DialogRequest &request) {
            DialogAnswer reply;
            if (request.kind == u"question")
                reply.button = answer;
            return reply;
        });
    }
    // Runs before each test and also before each data row. Without it the short limit of the
    // "time-out" row would still hold for "missing tool", which follows it.
    void init()
    {
        // The fake tool is a Python script that may take seconds to start on a
        // loaded machine: only the rows about time-outs shorten these.
        ModelManagerWidget::list_timeout_ms = GENEROUS_TIMEOUT_MS;
        ModelManagerWidget::rm_timeout_ms = GENEROUS_TIMEOUT_MS;
        answer = QMessageBox::Yes;
        // The tests address the dialogs by index and count them, so entries of an earlier row
        // would shift each asked.at() check.
        DialogProvider::history().clear();
    }

    void lists_the_real_table()
    {
        FakeOllama fake;
        ModelManagerWidget widget;
        const QTableWidget *table = widget.models_table;
        QCOMPARE(table->columnCount(), 4);
        QStringList headers;
        for (int c = 0; c < 4; ++c)
            headers.append(table->horizontalHeaderItem(c)->text());
        QCOMPARE(headers, (QStringList{"Model Name", "Size", "Modified", "Actions"}));
        QCOMPARE(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);

        // The rows can be read straight after construction, without an event loop: the constructor
        // returns with the listing finished.
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(row_texts(table, 0), (QStringList{"llama3.2:latest", "2.0 GB", "3 weeks ago"}));
        QCOMPARE(row_texts(table, 1), (QStringList{"deepseek-r1:1.5b", "1.1 GB", "About a minute ago"}));
        QCOMPARE(row_texts(table, 2), (QStringList{"gpt-oss:120b-cloud", "-", "Never"}));
        QCOMPARE(table->font().family(), QStringLiteral("Segoe UI")); // the cells' font
        QCOMPARE(table->font().pointSize(), 10);
        // An item with no font of its own is drawn in the table's font, so this makes the two font
        // checks above hold for the cells too.
        for (int row = 0; row < 3; ++row)
            QVERIFY(!table->item(row, 0)->data(Qt::FontRole).isValid());
        QCOMPARE(widget.status_label->text(), QStringLiteral("Found 3 model(s)"));
        QCOMPARE(fake.log_lines(), QStringList{QStringLiteral("list")}); // listed while being built
        // isHidden() tells whether the header was hidden on purpose. isVisible() would be false
        // here in either case, since the window has not been shown yet.
        QVERIFY(!table->verticalHeader()->isHidden());

        // Each Delete button shows whole, inside its own cell, and the rows are even.
        show_widget(widget);
        // Never shown; it only supplies the height that the current style and font need for this
        // text, so the test holds no fixed pixel height.
        QPushButton probe(QStringLiteral("Delete"));
        for (int row = 0; row < 3; ++row) {
            const QRect button = widget.delete_button_rect(row);
            // visualRect() uses viewport coordinates as delete_button_rect() does, so the two can
            // be compared directly.
            const QRect cell = table->visualRect(table->model()->index(row, 3));
            QVERIFY2(!button.isEmpty() && cell.contains(button), qPrintable(QString::number(row)));
            QVERIFY(button.height() >= probe.sizeHint().height());
            QCOMPARE(table->rowHeight(row), table->rowHeight(0));
        }
        // The button is painted: red where it stands.
        const QImage picture = table->viewport()->grab().toImage();
        QVERIFY(pixels_near(picture, widget.delete_button_rect(0), QColor(0xc42b1c)) > 100);
    }

    // Each row picks its scenario with raw, env and installed. A non-empty message sends
    // list_states() to the checks of the spanning cell; otherwise the rows column is compared.
    void list_states_data()
    {
        QTest::addColumn<QByteArray>("raw");     // list output, or empty for the default table
        QTest::addColumn<QString>("env");        // NAME=value switch, or empty
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<QString>("message");    // the spanning cell, when there is one
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reason");     // the tool's first error line beneath an error
        QTest::newRow("header only") << QByteArray("NAME    ID    SIZE    MODIFIED    \n") << QString() << true
                                     << QList<QStringList>{} << "No local models found" << "No models installed" << QString();
        // A lone line break, because an empty raw would select the fake's default table instead of
        // an empty listing.
        QTest::newRow("nothing") << QByteArray("\n") << QString() << true << QList<QStringList>{}
                                 << "No local models found" << "No models installed" << QString();
        // With three fields the last one is the size, kept as written, and the missing age becomes
        // "Unknown".
        QTest::newRow("three fields") << QByteArray("NAME ID SIZE\nphi:latest e2fd6321a5fe 1.6GB\n") << QString()
                                      << true << QList<QStringList>{{"phi:latest", "1.6GB", "Unknown"}} << QString()
                                      << "Found 1 model(s)" << QString();
        // Lines of one or two fields have no size and are dropped. When nothing else remains, the
        // result is the plain empty state and not an error.
        QTest::newRow("short lines only") << QByteArray("NAME ID SIZE MODIFIED\nname\nname id\n") << QString()
                                          << true << QList<QStringList>{} << "No local models found"
                                          << "No models installed" << QString();
        // The carriage return must be gone from the last field, or Modified would read "2 days
        // ago\r".
        QTest::newRow("crlf lines") << QByteArray("NAME  ID  SIZE  MODIFIED\r\nm:1b  abc  1.3 GB  2 days ago\r\n")
                                    << QString() << true << QList<QStringList>{{"m:1b", "1.3 GB", "2 days ago"}}
                                    << QString() << "Found 1 model(s)" << QString();
        QTest::newRow("list fails") << QByteArray() << "FAKE_OLLAMA_LIST_EXIT=1" << true << QList<QStringList>{}
                                    << QStringLiteral("\u26a0 Failed to retrieve models from Ollama") << "Error" << "Error: could not connect to ollama app, is it running?";
        // Expects the same texts as exit code 1: a tool that dies must be reported like one that
        // fails, with its error line still shown.
        QTest::newRow("list killed by a signal")
            << QByteArray() << "FAKE_OLLAMA_LIST_EXIT=-9" << true << QList<QStringList>{}
            << QStringLiteral("\u26a0 Failed to retrieve models from Ollama") << "Error" << "Error: could not connect to ollama app, is it running?";
        // There is no reason here, so the table holds the message row alone.
        QTest::newRow("time-out") << QByteArray() << "FAKE_OLLAMA_LIST_SLEEP=60" << true << QList<QStringList>{}
                                  << QStringLiteral("\u26a0 Timeout while connecting to Ollama") << "Error" << QString();
        QTest::newRow("missing tool") << QByteArray() << QString() << false << QList<QStringList>{}
                                      << QStringLiteral("\u26a0 Ollama is not installed or not in PATH") << "Error" << QString();
    }
    void list_states()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, env);
        QFETCH(bool, installed);
        QFETCH(QList<QStringList>, rows);
        QFETCH(QString, message);
        QFETCH(QString, status);
        QFETCH(QString, reason);
        FakeOllama fake(installed);
        if (!raw.isEmpty())
            fake.set("FAKE_OLLAMA_LIST_RAW", fake.write_file(QStringLiteral("list.txt"), raw));
        // Splits at the first '=': "FAKE_OLLAMA_LIST_EXIT=-9" gives the name FAKE_OLLAMA_LIST_EXIT
        // and the value "-9". The temporary byte array behind constData() lives until the call has
        // returned.
        if (!env.isEmpty())
            fake.set(env.section(u'=', 0, 0).toUtf8().constData(), env.section(u'=', 1));
        // Must come before the widget is built, as the listing in the constructor already uses
        // this limit.
        if (env.contains(u"_SLEEP="))
            ModelManagerWidget::list_timeout_ms = SHORT_TIMEOUT_MS;
        ModelManagerWidget widget;
        const QTableWidget *table = widget.models_table;
        QCOMPARE(widget.status_label->text(), status);
        if (!message.isEmpty()) {
            // "header only" has no reason and so one row; "list fails" has the tool's error line
            // beneath the message and so two.
            QCOMPARE(table->rowCount(), reason.isEmpty() ? 1 : 2);
            QCOMPARE(table->item(0, 0)->text(), message);
            if (!reason.isEmpty()) {
                QCOMPARE(table->item(1, 0)->text(), reason);
                QCOMPARE(table->columnSpan(1, 0), 4);
            }
            QVERIFY(table->verticalHeader()->isHidden()); // no row numbers on messages
            QCOMPARE(table->columnSpan(0, 0), 4);
            QCOMPARE(table->item(0, 0)->textAlignment(), int(Qt::AlignCenter));
            QCOMPARE(table->item(0, 0)->font().pointSize(), 11);
            // Compared both ways: an error must be red, and "No local models found" must not be.
            const bool error = status == u"Error";
            QCOMPARE(table->item(0, 0)->foreground().color() == QColor(Qt::red), error);
            // A message row offers nothing to delete, which the widget reports as an empty
            // rectangle.
            QVERIFY(widget.delete_button_rect(0).isEmpty());
            return;
        }
        QCOMPARE(table->rowCount(), rows.size());
        for (int row = 0; row < rows.size(); ++row)
            QCOMPARE(row_texts(table, row), rows.at(row));
    }

    void refresh_replaces_an_error()
    {
        FakeOllama fake;
        fake.set("FAKE_OLLAMA_LIST_EXIT", QStringLiteral("1"));
        ModelManagerWidget widget;
        QCOMPARE(widget.status_label->text(), QStringLiteral("Error"));
        fake.set("FAKE_OLLAMA_LIST_EXIT", QStringLiteral("0"));
        widget.refresh_button->click();
        QCOMPARE(widget.models_table->rowCount(), 3);
        // The error message had stretched cell (0, 0) over four columns. If the span were left in
        // place, the first model's name would cover its size, age and button.
        QCOMPARE(widget.models_table->columnSpan(0, 0), 1);
        QCOMPARE(row_texts(widget.models_table, 0).first(), QStringLiteral("llama3.2:latest"));
        QCOMPARE(widget.status_label->text(), QStringLiteral("Found 3 model(s)"));
    }

    void delete_asks_removes_and_lists_again()
    {
        FakeOllama fake;
        fake.set("FAKE_OLLAMA_MODELS_FILE", fake.write_file(QStringLiteral("models.txt"), MODELS));
        ModelManagerWidget widget;
        QCOMPARE(widget.models_table->rowCount(), 3);
        // Row 1 is the middle model, qwen3:14b, so removing the first or last one by mistake would
        // show up in the name checks.
        click_delete(widget, 1);
        const QList<DialogRequest> &asked = DialogProvider::history();
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(0).kind, QStringLiteral("question"));
        QCOMPARE(asked.at(0).title, QStringLiteral("Confirm Deletion"));
        QCOMPARE(asked.at(0).text, QStringLiteral("Are you sure you want to delete the model:\n\nqwen3:14b\n\n"
                                                  "This action cannot be undone."));
        QCOMPARE(asked.at(1).kind, QStringLiteral("information"));
        QCOMPARE(asked.at(1).title, QStringLiteral("Success"));
        QCOMPARE(asked.at(1).text, QStringLiteral("Model 'qwen3:14b' has been deleted successfully."));
        // The log proves the order: the listing of the constructor, the removal of the model asked
        // about, then a fresh listing. The table is thus filled from the tool again and not just
        // cut by one row.
        QCOMPARE(fake.log_lines(), (QStringList{"list", "rm qwen3:14b", "list"}));
        QCOMPARE(widget.models_table->rowCount(), 2);
        // Row 1 now holds what was row 2 before the deletion.
        QCOMPARE(row_texts(widget.models_table, 1).first(), QStringLiteral("gpt-oss:120b-cloud"));
        QCOMPARE(widget.status_label->text(), QStringLiteral("Found 2 model(s)"));
    }

    void delete_declined_data()
    {
        QTest::addColumn<int>("reply");
        QTest::newRow("No") << int(QMessageBox::No);
        // QMessageBox::Escape is a flag and not a real button. It stands for a box closed without
        // a choice, so the widget may go on only when the reply is Yes.
        QTest::newRow("closed") << int(QMessageBox::Escape);
    }
    void delete_declined()
    {
        QFETCH(int, reply);
        answer = QMessageBox::StandardButton(reply);
        FakeOllama fake;
        ModelManagerWidget widget;
        click_delete(widget, 0);
        QCOMPARE(DialogProvider::history().size(), 1);
        // No rm in the log: the tool must not be started before the user has agreed.
        QCOMPARE(fake.log_lines(), QStringList{QStringLiteral("list")});
        QCOMPARE(widget.models_table->rowCount(), 3);
        QCOMPARE(widget.status_label->text(), QStringLiteral("Found 3 model(s)"));
    }

    void delete_fails_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("box_text");
        QTest::addColumn<QString>("status");
        QTest::newRow("tool refuses") << "llama3.2:latest" << "FAKE_OLLAMA_RM_EXIT=1"
                                      << "Failed to delete model:\n\nError: model 'llama3.2:latest' not found"
                                      << "Deletion failed";
        QTest::newRow("tool killed by a signal")
            << "llama3.2:latest" << "FAKE_OLLAMA_RM_EXIT=-9"
            << "Failed to delete model:\n\nError: model 'llama3.2:latest' not found" << "Deletion failed";
        QTest::newRow("time-out") << "llama3.2:latest" << "FAKE_OLLAMA_RM_SLEEP=60" << "Timeout while deleting model"
                                  << "Timeout";
        // "PATH=" is a marker that delete_fails() handles on its own, not a switch passed to the
        // fake.
        QTest::newRow("tool gone") << "llama3.2:latest" << "PATH=" << "Error deleting model:\n\nOllama is not installed or not in PATH"
                                   << "Error";
    }
    void delete_fails()
    {
        QFETCH(QString, name);
        QFETCH(QString, env);
        QFETCH(QString, box_text);
        QFETCH(QString, status);
        FakeOllama fake;
        // Built while the tool still works, so that there are three rows to click; the failure is
        // switched on afterwards. With PATH changed first, the listing itself would fail and row 0
        // would have no button.
        ModelManagerWidget widget;
        show_widget(widget);
        if (env.contains(u"_SLEEP="))
            ModelManagerWidget::rm_timeout_ms = SHORT_TIMEOUT_MS;
        // Read after FakeOllama was built, so putting it back also restores whatever the fake
        // needs in PATH.
        const QByteArray saved_path = qgetenv("PATH");
        if (env == u"PATH=")
            qputenv("PATH", QFile::encodeName(fake.path(QStringLiteral("none"))));
        else
            fake.set(env.section(u'=', 0, 0).toUtf8().constData(), env.section(u'=', 1));
        click_delete(widget, 0);
        // Put back before the first check, because a failing QCOMPARE returns at once and would
        // leave the changed PATH to the following tests. A failed check inside click_delete()
        // leaves only that helper, so this line is still reached.
        qputenv("PATH", saved_path);
        const QList<DialogRequest> &asked = DialogProvider::history();
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(1).kind, QStringLiteral("warning"));
        QCOMPARE(asked.at(1).title, QStringLiteral("Error"));
        QCOMPARE(asked.at(1).text, box_text);
        // The character 0x1b starts terminal control sequences, which would appear as stray
        // characters in a dialog.
        QVERIFY(!asked.at(1).text.contains(u'\x1b'));
        QCOMPARE(widget.status_label->text(), status);
        QCOMPARE(widget.models_table->rowCount(), 3); // not listed again
        // Counts whole log lines equal to "list", so an rm line does not matter. The one found
        // comes from the constructor.
        QCOMPARE(fake.log_lines().count(QStringLiteral("list")), 1);
    }

    // The error row is red as drawn, not only as set, on the tab's own background.
    void red_error_row_on_the_tab_background()
    {
        // Without the tool the table holds one message that spans all four columns, so the
        // rectangle of cell (0, 0) covers the whole row.
        FakeOllama fake(false);
        ModelManagerWidget widget;
        show_widget(widget);
        const QTableWidget *table = widget.models_table;
        const QImage cells = table->viewport()->grab().toImage();
        const QRect message = table->visualRect(table->model()->index(0, 0));
        QVERIFY(pixels_near(cells, message, QColor(Qt::red)) > 20);
        // With the tolerance these two greys cover every neutral grey from 121 to 255. Such pixels
        // would mean that the text was drawn in a general text colour although the item's own
        // colour is red. Some greys are counted twice, which does not matter for a sum of zero.
        QCOMPARE(pixels_near(cells, message, QColor(0xa0a0a0)) + pixels_near(cells, message, QColor(0xe0e0e0)), 0);

        // Beside the labels' text and around the table: the tab's #252526, no darker bands.
        const QImage picture = widget.grab().toImage();
        for (QWidget *label : {static_cast<QWidget *>(widget.status_label), static_cast<QWidget *>(widget.summary_label)}) {
            // geometry() is measured from the label's parent, so these points fit the picture only
            // while the labels sit directly in the tab.
            const QRect area = label->geometry();
            QCOMPARE(picture.pixelColor(area.right() - 1, area.center().y()), QColor(0x252526));
        }
        const QList<QLabel *> labels = widget.findChildren<QLabel *>();
        for (const QLabel *label : labels) {
            const QRect area = label->geometry();
            QCOMPARE(picture.pixelColor(area.right() - 1, area.top() + 1), QColor(0x252526));
        }
        QCOMPARE(picture.pixelColor(4, 4), QColor(0x252526));
    }

    // The ascending column always holds model names, whichever column is clicked, because the
    // names identify the rows.
    void sorts_and_filters_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("ascending");
        QTest::newRow("name") << 0 << QStringList{"deepseek-r1:1.5b", "gpt-oss:120b-cloud", "llama3.2:latest", "qwen3:14b"};
        // By value 1.1, 2.0 and 9.3 GB, then "-". A plain comparison of character codes would put
        // "-" first.
        QTest::newRow("size in bytes, unknown last")
            << 1 << QStringList{"deepseek-r1:1.5b", "llama3.2:latest", "qwen3:14b", "gpt-oss:120b-cloud"};
        // About a minute, 2 days, 3 weeks, then Never. Compared by character codes, "2 days ago"
        // would come before "About a minute ago", so the ages have to be understood.
        QTest::newRow("modified: newest first, never last")
            << 2 << QStringList{"deepseek-r1:1.5b", "qwen3:14b", "llama3.2:latest", "gpt-oss:120b-cloud"};
    }
    void sorts_and_filters()
    {
        QFETCH(int, column);
        QFETCH(QStringList, ascending);
        FakeOllama fake;
        // The order in the file matches none of the expected orders, neither forwards nor
        // backwards, so a table that was not sorted cannot pass.
        fake.set("FAKE_OLLAMA_MODELS_FILE",
                 fake.write_file(QStringLiteral("models.txt"),
                                 "llama3.2:latest|a|2.0 GB|3 weeks ago\nqwen3:14b|b|9.3 GB|2 days ago\n"
                                 "gpt-oss:120b-cloud|c|-|Never\ndeepseek-r1:1.5b|d|1.1 GB|About a minute ago\n"));
        ModelManagerWidget widget;
        show_widget(widget);
        QTableWidget *table = widget.models_table;
        QHeaderView *header = table->horizontalHeader();
        // The first click on a header must sort upwards and the second downwards. The point lies
        // just inside the section, in the coordinates of the header's viewport.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 4, header->height() / 2));
        QCOMPARE(column_texts(table, 0), ascending);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 4, header->height() / 2));
        // An exact reversal is right because no two rows tie in any column. It also means that
        // unknown sizes and "Never" come first when sorting downwards.
        QStringList descending = ascending;
        std::reverse(descending.begin(), descending.end());
        QCOMPARE(column_texts(table, 0), descending);

        // A Delete click asks about the model of the row as sorted.
        answer = QMessageBox::No;
        click_delete(widget, 0);
        QCOMPARE(DialogProvider::history().last().text,
                 QStringLiteral("Are you sure you want to delete the model:\n\n%1\n\nThis action cannot be undone.")
                     .arg(descending.first()));

        // The search field keeps the rows whose name holds its text, in any case.
        widget.search_input->setText(QStringLiteral("LLAMA"));
        QCOMPARE(column_texts(table, 0), QStringList{QStringLiteral("llama3.2:latest")});
        // The digit occurs in llama3.2:latest and qwen3:14b only; a match anywhere in the name
        // counts, not just at its start.
        widget.search_input->setText(QStringLiteral("3"));
        QCOMPARE(column_texts(table, 0).size(), 2);
        widget.search_input->clear();
        QCOMPARE(column_texts(table, 0).size(), 4);
        // A Refresh keeps the chosen order.
        widget.refresh_button->click();
        QCOMPARE(column_texts(table, 0), descending);
    }

    void total_size_and_free_space()
    {
        FakeOllama fake;
        QTemporaryDir models;
        // The folder does not exist, not even its parents up to the temporary one. The summary
        // must still give a free space and not "unknown".
        fake.set("OLLAMA_MODELS", models.filePath(QStringLiteral("not/yet/made")));
        ModelManagerWidget widget;
        const QString summary = widget.summary_label->text();
        // The default table holds 2.0 GB and 1.1 GB, together 3.1 GB; the "-" of the cloud model
        // adds nothing.
        QVERIFY2(summary.startsWith(QStringLiteral("Total size: 3.1 GB \u00b7 Free space: ")), qPrintable(summary));
        QVERIFY2(!summary.endsWith(QStringLiteral("unknown")), qPrintable(summary));
        // The free space differs between machines, so the test only asks that the text after the
        // label can be read as a size.
        QVERIFY(parse_byte_size(summary.section(QStringLiteral("Free space: "), 1)).has_value());
    }

    void dialog_wraps_the_widget()
    {
        FakeOllama fake;
        ModelManager dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Local Models Manager"));
        QCOMPARE(dialog.minimumSize(), QSize(700, 500));
        QVERIFY(dialog.widget);
        QCOMPARE(dialog.widget->models_table->rowCount(), 3);
        // Shown first, or the check that the dialog is no longer visible would pass without the
        // button doing anything.
        dialog.show();
        dialog.close_button->click();
        QVERIFY(!dialog.isVisible());
        // Closing counts as accepting; a dialog that was rejected would give QDialog::Rejected
        // here.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(TestModelManager)
#include "tst_model_manager.moc"
