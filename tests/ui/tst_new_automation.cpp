// Creating an automation from the real main window: Ctrl+N, the new-automation
// window, its refusals, and the hand-over to the editor and back.
#include "automation_manager/node_editor_window.h"
#include "core/base/app_paths.h"
#include "core/base/file_io.h"
#include "support/test_env.h"
#include "utils/dialog_provider.h"
#include "ui/enhanced_main_window.h"
#include "ui/newautomation_window.h"
#include "utils/screen_manager.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>
#include <memory>

namespace {

QString file_in_dir(const QString &file_name) { return QDir(AUTOMATIONS_DIR()).filePath(file_name); }

QByteArray bytes_of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// Every file below the data directory with its contents, to show that nothing changed.
QMap<QString, QByteArray> data_snapshot()
{
    QMap<QString, QByteArray> files;
    const QDir root(APP_DATA_DIR());
    QDirIterator it(APP_DATA_DIR(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(root.relativeFilePath(path), bytes_of(path));
    }
    return files;
}

QStringList entry_texts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// Acknowledges every message box and records it as "kind|title|text".
struct RecordedBoxes {
    RecordedBoxes()
    {
        DialogProvider::set_handler([](const DialogRequest &) { return DialogAnswer{}; });
    }
    ~RecordedBoxes() { DialogProvider::set_handler({}); }
    static QStringList all()
    {
        QStringList out;
        for (const DialogRequest &r : DialogProvider::history())
            out << r.kind + QLatin1Char('|') + r.title + QLatin1Char('|') + r.text;
        return out;
    }
};

} // namespace

class TestNewAutomation : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void create_with_keyboard_and_return_from_editor();
    void refusals_data();
    void refusals();
    void name_listed_by_another_file_is_allowed();
    void keys_data();
    void keys();
    void editor_open_from_the_list_is_not_doubled();
    void write_failure_is_reported();
    void geometry_data();
    void geometry();
    void latest_request_replaces_earlier_window();
    void open_editor_outlives_replaced_window();

private:
    std::unique_ptr<EnhancedMainWindow> window;
    void make_window()
    {
        window = std::make_unique<EnhancedMainWindow>();
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }
    // Opens the new-automation window through the File menu's shortcut.
    NewAutomationWindow *press_ctrl_n()
    {
        QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
        return window->new_automation_window.data();
    }
};

void TestNewAutomation::initTestCase()
{
    QVERIFY(AUTOMATIONS_DIR().startsWith(test_home()));
}

void TestNewAutomation::init()
{
    QDir(APP_DATA_DIR()).removeRecursively();
    QVERIFY(QDir().mkpath(AUTOMATIONS_DIR()));
}

void TestNewAutomation::cleanup()
{
    window.reset();
    DialogProvider::set_handler({});
    ScreenManager::set_screen_override(std::nullopt, std::nullopt);
}

void TestNewAutomation::create_with_keyboard_and_return_from_editor()
{
    QVERIFY(write_file_atomic(file_in_dir(QStringLiteral("Existing.json")), "{}"));
    make_window();
    RecordedBoxes boxes;

    QPointer<NewAutomationWindow> creator = press_ctrl_n();
    QVERIFY(creator);
    QCOMPARE(window->status_bar->currentMessage(), QStringLiteral("Creating new automation..."));
    QVERIFY(creator->isVisible());
    QCOMPARE(creator->windowTitle(), QStringLiteral("Create New Automation"));
    QVERIFY(creator->isWindow());
    QVERIFY(!creator->isModal());
    QCOMPARE(creator->main_window.data(), window.get());
    QVERIFY(QTest::qWaitForWindowActive(creator));

    // The name field has the focus; Tab moves on to Create, and Space presses it.
    QCOMPARE(QApplication::focusWidget(), creator->name_input);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("  My Flow "));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), creator->create_button);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);

    QVERIFY2(boxes.all().isEmpty(), qPrintable(boxes.all().join(QLatin1Char('\n'))));
    QPointer<NodeEditorWindow> editor = creator->node_editor;
    QVERIFY(editor);
    QCOMPARE(editor->automation_name, QStringLiteral("My Flow"));
    QVERIFY(editor->isVisible());
    QVERIFY(!window->isVisible());
    QVERIFY(!creator->isVisible());
    // The editor completed the new file's `{}` when it opened it.
    QCOMPARE(bytes_of(file_in_dir(QStringLiteral("My Flow.json"))),
             QByteArray("{\n  \"nodes\": [],\n  \"connections\": []\n}"));
    // The list was refreshed right after the file was written.
    QCOMPARE(entry_texts(window->automation_list), (QStringList{" Existing", " My Flow"}));

    // Closing the editor shows the main window again, without refreshing the list.
    QVERIFY(write_file_atomic(file_in_dir(QStringLiteral("Later.json")), "{}"));
    QSignalSpy closed(editor.data(), &NodeEditorWindow::closed);
    editor->close();
    QCOMPARE(closed.count(), 1);
    QVERIFY(window->isVisible());
    QCOMPARE(entry_texts(window->automation_list), (QStringList{" Existing", " My Flow"}));
    // The editor belongs to the new-automation window: closed, not destroyed.
    QVERIFY(editor);
}

void TestNewAutomation::refusals_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("box");

    QTest::newRow("empty") << "" << "warning|Invalid Input|Automation name cannot be empty.";
    QTest::newRow("blank") << "   " << "warning|Invalid Input|Automation name cannot be empty.";
    QTest::newRow("existing file") << "Demo" << "warning|Duplicate Name|An automation with this name already exists.";
    QTest::newRow("existing file, spaces trimmed")
        << " Demo " << "warning|Duplicate Name|An automation with this name already exists.";
    QTest::newRow("escaping name") << "../escape" << "warning|Invalid Input|Automation name cannot contain '/' or '\\'.";
    QTest::newRow("absolute path") << "/tmp/escape"
                                   << "warning|Invalid Input|Automation name cannot contain '/' or '\\'.";
    QTest::newRow("backslash") << "..\\escape"
                               << "warning|Invalid Input|Automation name cannot contain '/' or '\\'.";
    QTest::newRow("dot dot") << ".." << "warning|Invalid Input|Automation name cannot be '.' or '..'.";
    QTest::newRow("dot") << "." << "warning|Invalid Input|Automation name cannot be '.' or '..'.";
    QTest::newRow("tab inside")
        << "a\tb"
        << "warning|Invalid Input|Automation name cannot contain control characters such as line breaks or tabs.";
}

void TestNewAutomation::refusals()
{
    QFETCH(QString, typed);
    QFETCH(QString, box);

    // Demo.json lists another name; only the file counts when creating.
    QVERIFY(write_file_atomic(file_in_dir(QStringLiteral("Demo.json")), "{\"name\": \"Other\"}"));
    make_window();
    const QMap<QString, QByteArray> before = data_snapshot();
    RecordedBoxes boxes;

    QPointer<NewAutomationWindow> creator = press_ctrl_n();
    QVERIFY(creator);
    creator->name_input->setText(typed);
    QTest::mouseClick(creator->create_button, Qt::LeftButton);

    QCOMPARE(boxes.all(), QStringList{box});
    QCOMPARE(data_snapshot(), before);
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/escape.json")));
    QVERIFY(creator->isVisible());
    QVERIFY(!creator->node_editor);
    QVERIFY(window->isVisible());
}

void TestNewAutomation::name_listed_by_another_file_is_allowed()
{
    QVERIFY(write_file_atomic(file_in_dir(QStringLiteral("b.json")), "{\"name\": \"Demo\"}"));
    make_window();
    RecordedBoxes boxes;

    QPointer<NewAutomationWindow> creator = press_ctrl_n();
    creator->name_input->setText(QStringLiteral("Demo"));
    creator->on_create_button_clicked();

    QVERIFY(boxes.all().isEmpty());
    QVERIFY(creator->node_editor);
    QCOMPARE(entry_texts(window->automation_list), (QStringList{" Demo", " Demo"}));
}

void TestNewAutomation::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("on_button"); // the key goes to the Create button instead of the field
    QTest::addColumn<bool>("creates");
    QTest::newRow("return in the field") << int(Qt::Key_Return) << false << true;
    QTest::newRow("enter in the field") << int(Qt::Key_Enter) << false << true;
    QTest::newRow("return on the button") << int(Qt::Key_Return) << true << true;
    QTest::newRow("escape closes") << int(Qt::Key_Escape) << false << false;
    QTest::newRow("escape on the button") << int(Qt::Key_Escape) << true << false;
}

void TestNewAutomation::keys()
{
    QFETCH(int, key);
    QFETCH(bool, on_button);
    QFETCH(bool, creates);
    make_window();
    RecordedBoxes boxes;
    QPointer<NewAutomationWindow> creator = press_ctrl_n();
    QVERIFY(QTest::qWaitForWindowActive(creator));
    QTest::keyClicks(creator->name_input, QStringLiteral("Flow"));
    QWidget *target = on_button ? static_cast<QWidget *>(creator->create_button) : creator->name_input;
    target->setFocus();
    QTest::keyClick(target, Qt::Key(key));

    QVERIFY2(boxes.all().isEmpty(), qPrintable(boxes.all().join(QLatin1Char('\n'))));
    QVERIFY(!creator->isVisible());
    QCOMPARE(QFile::exists(file_in_dir(QStringLiteral("Flow.json"))), creates);
    QCOMPARE(bool(creator->node_editor), creates);
    // Escape leaves the main window as it was; creating hands over to the editor.
    QCOMPARE(window->isVisible(), !creates);
    if (creates) {
        QCOMPARE(creator->node_editor->automation_name, QStringLiteral("Flow"));
        creator->node_editor->close();
        QVERIFY(window->isVisible());
    }
}

// The new-automation window is not modal: while it stays open an automation
// can be opened from the list, and the editor it opens closes again before
// that one (bringing the main window back). A second open of the first
// automation then shows its editor and makes no second one.
void TestNewAutomation::editor_open_from_the_list_is_not_doubled()
{
    QVERIFY(write_file_atomic(file_in_dir(QStringLiteral("First.json")), "{}"));
    make_window();
    RecordedBoxes boxes;
    QPointer<NewAutomationWindow> creator = press_ctrl_n();
    QVERIFY(creator);
    emit window->automation_list->itemDoubleClicked(window->automation_list->item(0));
    QPointer<NodeEditorWindow> first = window->editor_window;
    QVERIFY(first);

    creator->name_input->setText(QStringLiteral("Second"));
    creator->on_create_button_clicked();
    QVERIFY(creator->node_editor);
    creator->node_editor->close();
    QVERIFY(window->isVisible());

    emit window->automation_list->itemDoubleClicked(window->automation_list->item(0));
    QCOMPARE(window->editor_window.data(), first.data());
    QVERIFY(first->isVisible());
    int editors_of_first = 0;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *editor = qobject_cast<NodeEditorWindow *>(widget);
        editors_of_first += editor && editor->automation_name == QLatin1String("First") ? 1 : 0;
    }
    QCOMPARE(editors_of_first, 1);
    QVERIFY(boxes.all().isEmpty());
    first->close();
    QVERIFY(window->isVisible());
    QTRY_VERIFY(!first);
}

void TestNewAutomation::write_failure_is_reported()
{
    make_window();
    RecordedBoxes boxes;
    QPointer<NewAutomationWindow> creator = press_ctrl_n();
    // Longer than any file name the file system takes.
    creator->name_input->setText(QString(300, QLatin1Char('x')));
    creator->on_create_button_clicked();

    const QStringList shown = boxes.all();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().startsWith(QStringLiteral("critical|Error|Failed to create automation file:\n")),
             qPrintable(shown.first()));
    QVERIFY(shown.first().size() > QStringLiteral("critical|Error|Failed to create automation file:\n").size());
    QVERIFY(QDir(AUTOMATIONS_DIR()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    QVERIFY(creator->isVisible());
    QVERIFY(!creator->node_editor);
    QVERIFY(window->isVisible());
}

void TestNewAutomation::geometry_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("expected");

    // A quarter of the width and 15 % of the height, centred.
    QTest::newRow("large screen") << QRect(0, 0, 1920, 1040) << QRect(720, 442, 480, 156);
    // Both minimums (350 x 150) win; the area's offset is kept.
    QTest::newRow("small screen") << QRect(0, 25, 1000, 700) << QRect(325, 300, 350, 150);
}

void TestNewAutomation::geometry()
{
    QFETCH(QRect, available);
    QFETCH(QRect, expected);

    ScreenManager::set_screen_override(available, available);
    NewAutomationWindow creator(nullptr);
    QCOMPARE(creator.geometry(), expected);
}

void TestNewAutomation::latest_request_replaces_earlier_window()
{
    make_window();
    QPointer<NewAutomationWindow> first = press_ctrl_n();
    QVERIFY(first);
    window->create_new_automation();
    QPointer<NewAutomationWindow> second = window->new_automation_window;
    QVERIFY(!first);
    QVERIFY(second);
    QVERIFY(second->isVisible());
}

void TestNewAutomation::open_editor_outlives_replaced_window()
{
    make_window();
    RecordedBoxes boxes;
    QPointer<NewAutomationWindow> first = press_ctrl_n();
    first->name_input->setText(QStringLiteral("Flow"));
    first->on_create_button_clicked();
    QPointer<NodeEditorWindow> editor = first->node_editor;
    QVERIFY(editor);
    QVERIFY(!window->isVisible());

    // The main window can come back while that editor is still open (another
    // editor opened from the list closed); a new request then drops the earlier
    // window but leaves its open editor alone.
    window->show();
    window->create_new_automation();
    QVERIFY(!first);
    QVERIFY(window->new_automation_window);
    QVERIFY(editor);
    QVERIFY(editor->isVisible());

    // Its close still brings the main window back, and it goes away once closed.
    window->hide();
    editor->close();
    QVERIFY(window->isVisible());
    QTRY_VERIFY(!editor);
    QVERIFY(boxes.all().isEmpty());
}

QTEST_MAIN(TestNewAutomation)
#include "tst_new_automation.moc"
