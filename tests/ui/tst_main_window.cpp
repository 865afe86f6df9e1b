// The main window frame: menus, lazily built tool tabs, status texts, closing.
#include "browsemodels_manager/downloads_panel.h"
#include "core/ollama/ollama_downloads.h"
#include "fake_ollama/fake_ollama.h"
#include "features/debug_console.h"
#include "features/export_import.h"
#include "features/node_templates.h"
#include "features/performance_monitor.h"
#include "features/workflow_scheduler.h"
#include "utils/dialog_provider.h"
#include "ui/enhanced_main_window.h"
#include "ui/placeholder_widget.h"

#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>

// Drives a real EnhancedMainWindow and checks its tabs, menus, status bar, dialogs and closing. Qt
// Test calls init() before and cleanup() after each test function, and again for each row of a
// _data function, so no tab order or built tool carries over. Most cases select a tab by index,
// text or menu entry, then look at two traces: the page now in tab_widget and the entry in
// _feature_widgets. Counting child widgets by type shows that a tool was built once, or not yet.
// Dialog requests go to a handler, and are read back from DialogProvider::history().
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void frame_after_start();
    void placeholder_shows_its_notice_centred();
    void tool_tab_built_once_on_selection_data();
    void tool_tab_built_once_on_selection();
    void scheduler_trigger_reports_running();
    void moved_tab_built_where_it_is();
    void built_tab_not_rebuilt_after_move();
    void import_export_entries_find_moved_tab_data();
    void import_export_entries_find_moved_tab();
    void tools_menu_and_unknown_tab();
    void shortcuts();
    void about_box();
    void close_stops_monitoring();
    void quit_with_downloads_asks_and_cancels();

private:
    std::unique_ptr<EnhancedMainWindow> window;
    // findChildren() searches the whole tree below the window, so a second copy of a tool is
    // counted even if it sits in no tab.
    template <typename T> int count() const { return window->findChildren<T *>().size(); }
    QAction *action(const QString &menu, const QString &entry) const;
};

void TestMainWindow::init()
{
    // A default answer for each request keeps a message box from blocking the run.
    DialogProvider::set_handler([](const DialogRequest &) { return DialogAnswer{}; });
    window = std::make_unique<EnhancedMainWindow>();
}

void TestMainWindow::cleanup()
{
    // The window goes first, so a dialog requested during its destruction would still meet the
    // handler.
    window.reset();
    DialogProvider::set_handler(nullptr);
}

// Both texts must match exactly, including the leading space that entries such as " Exit" carry.
// The first match wins, and the result is null if the menu or the entry is not there.
QAction *TestMainWindow::action(const QString &menu, const QString &entry) const
{
    for (QAction *m : window->menu_bar->actions()) {
        if (m->text() != menu)
            continue;
        for (QAction *a : m->menu()->actions())
            if (a->text() == entry)
                return a;
    }
    return nullptr;
}

void TestMainWindow::frame_after_start()
{
    QCOMPARE(window->windowTitle(), QStringLiteral("Quorvel - Visual Automation Platform"));
    QStringList texts;
    for (int i = 0; i < window->tab_widget->count(); ++i)
        texts << window->tab_widget->tabText(i);
    // The other tests rely on these start positions: 3 is Debug, 5 Performance, 6 Export/Import
    // and 7 Local Models. The leading space belongs to each text.
    QCOMPARE(texts, (QStringList{" Home", " Templates", " Scheduler", " Debug", " History", " Performance",
                                 " Export/Import", " Local Models"}));
    QVERIFY(window->tab_widget->tabBar()->isMovable());
    // Eight tabs but seven placeholders: one page is not a placeholder even at the start.
    QCOMPARE(count<PlaceholderWidget>(), 7);
    // Counts cannot be negative, so a sum of 0 means that each of the five is 0.
    QCOMPARE(count<WorkflowScheduler>() + count<DebugConsole>() + count<PerformanceMonitor>()
                 + count<NodeTemplateWidget>() + count<ExportImportManager>(),
             0);
    QVERIFY(window->_feature_widgets.isEmpty());
    auto *placeholder = qobject_cast<PlaceholderWidget *>(window->tab_widget->widget(3));
    QVERIFY(placeholder);
    QCOMPARE(placeholder->feature_name, QStringLiteral("Debug Console"));
    QCOMPARE(placeholder->findChild<QLabel *>()->text(), QStringLiteral("Loading Debug Console..."));
    QStringList menus;
    for (QAction *m : window->menu_bar->actions())
        menus << m->text();
    QCOMPARE(menus, (QStringList{"File", "Tools", "Help"}));
    // Selecting Home records it and builds nothing.
    window->tab_widget->setCurrentIndex(1);
    window->tab_widget->setCurrentIndex(0);
    QVERIFY(window->_loaded_tabs.contains(window->tab_widget->widget(0)));
    // The single entry is Templates, built by the detour through tab 1. The detour is needed
    // because selecting a tab that is already current emits no currentChanged, so going straight
    // to Home would test nothing.
    QCOMPARE(window->_feature_widgets.size(), 1);
}

void TestMainWindow::placeholder_shows_its_notice_centred()
{
    PlaceholderWidget placeholder(QStringLiteral("Performance Monitor"));
    placeholder.resize(600, 400);
    placeholder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&placeholder));
    auto *label = placeholder.findChild<QLabel *>();
    QVERIFY(label);
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), QStringLiteral("Loading Performance Monitor..."));
    // Laid out to fill the stand-in, the text centred in it.
    QTRY_COMPARE(label->geometry().center(), placeholder.rect().center());
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    // Shown again, it is laid out once only.
    placeholder.hide();
    placeholder.show();
    QCOMPARE(placeholder.layout()->count(), 1);
}

void TestMainWindow::tool_tab_built_once_on_selection_data()
{
    // index is the tab's position at start, key its entry in _feature_widgets, and class_name the
    // exact class expected there. Key and row name can differ, as in "export_import" and
    // "export/import".
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("class_name");
    QTest::newRow("templates") << 1 << "templates" << "NodeTemplateWidget";
    QTest::newRow("scheduler") << 2 << "scheduler" << "WorkflowScheduler";
    QTest::newRow("debug") << 3 << "debug" << "DebugConsole";
    QTest::newRow("history") << 4 << "history" << "RunHistoryView";
    QTest::newRow("performance") << 5 << "performance" << "PerformanceMonitor";
    QTest::newRow("export/import") << 6 << "export_import" << "ExportImportManager";
}

void TestMainWindow::tool_tab_built_once_on_selection()
{
    QFETCH(int, index);
    QFETCH(QString, key);
    QFETCH(QString, class_name);
    // Read before the selection, because building swaps the page and the tab must keep its text
    // through that.
    const QString text = window->tab_widget->tabText(index);
    window->tab_widget->setCurrentIndex(index);
    QWidget *built = window->_feature_widgets.value(key);
    QVERIFY(built);
    // className() names the object's own class, so a subclass would not pass as it would with
    // qobject_cast, and the test needs no header for RunHistoryView.
    QCOMPARE(QString::fromLatin1(built->metaObject()->className()), class_name);
    QCOMPARE(window->tab_widget->widget(index), built);
    QCOMPARE(window->tab_widget->tabText(index), text);
    QCOMPARE(window->tab_widget->currentIndex(), index);
    // 7 - 1 = 6. No event loop runs in between, so the replaced placeholder must have left the
    // window's children by the time setCurrentIndex() returns.
    QCOMPARE(count<PlaceholderWidget>(), 6);
    window->tab_widget->setCurrentIndex(0);
    window->tab_widget->setCurrentIndex(index);
    QCOMPARE(window->_feature_widgets.value(key), built);
    QCOMPARE(window->_feature_widgets.size(), 1);
}

void TestMainWindow::scheduler_trigger_reports_running()
{
    window->switch_to_tab(" Scheduler");
    // The second call meets a tab that is already current and built, and must not add another
    // scheduler.
    window->switch_to_tab(" Scheduler");
    QCOMPARE(count<WorkflowScheduler>(), 1);
    auto *scheduler = qobject_cast<WorkflowScheduler *>(window->_feature_widgets.value("scheduler"));
    QVERIFY(scheduler);
    QStringList messages;
    connect(window->status_bar, &QStatusBar::messageChanged, window.get(), [&messages](const QString &text) {
        // messageChanged also comes with an empty text when a message is cleared; dropping those
        // leaves the real notices in order.
        if (!text.isEmpty())
            messages << text;
    });
    emit scheduler->schedule_triggered("Nightly report");
    // This test never shows the window, so a triggered schedule must not bring it up either.
    QVERIFY(window->isHidden());
    // "Running" first; with no such file, no run starts and that is said at once.
    QCOMPARE(messages, (QStringList{"Running: Nightly report", "Failed: Nightly report: no such automation"}));
}

void TestMainWindow::moved_tab_built_where_it_is()
{
    window->tab_widget->tabBar()->moveTab(3, 0); // Debug to the front
    QCOMPARE(window->tab_widget->tabText(0), QStringLiteral(" Debug"));
    window->tab_widget->setCurrentIndex(1); // Home, now second
    QCOMPARE(count<DebugConsole>(), 0);
    // The order is now Debug, Home, Templates, Scheduler and so on. Index 0 was Home at the start,
    // so Debug is built here only if the page is identified by something other than its starting
    // position.
    window->tab_widget->setCurrentIndex(0);
    QCOMPARE(count<DebugConsole>(), 1);
    QCOMPARE(window->tab_widget->widget(0), window->_feature_widgets.value("debug"));
    QCOMPARE(window->tab_widget->tabText(1), QStringLiteral(" Home"));
}

void TestMainWindow::built_tab_not_rebuilt_after_move()
{
    window->tab_widget->setCurrentIndex(5);
    QWidget *monitor = window->_feature_widgets.value("performance");
    QVERIFY(monitor);
    window->tab_widget->tabBar()->moveTab(5, 7);
    window->tab_widget->setCurrentIndex(0);
    window->tab_widget->setCurrentIndex(window->tab_widget->indexOf(monitor));
    QCOMPARE(count<PerformanceMonitor>(), 1);
    // The tab now at the monitor's old place is another, still unbuilt tab.
    window->tab_widget->setCurrentIndex(5);
    // Moving 5 to 7 shifts Export/Import down to 5 and puts the monitor at 7. Selecting 5
    // therefore builds Export/Import, the second entry beside "performance".
    QCOMPARE(window->_feature_widgets.size(), 2);
}

void TestMainWindow::import_export_entries_find_moved_tab_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("status");
    QTest::newRow("import") << " Import Workflows" << "Import workflows";
    QTest::newRow("export") << " Export Workflows" << "Export workflows";
}

void TestMainWindow::import_export_entries_find_moved_tab()
{
    QFETCH(QString, entry);
    QFETCH(QString, status);
    // Export/Import now sits at 1 and Templates at 2, so an entry that went to the fixed index 6
    // would open the wrong tab.
    window->tab_widget->tabBar()->moveTab(6, 1);
    QAction *a = action("File", entry);
    QVERIFY(a);
    a->trigger();
    QCOMPARE(window->tab_widget->currentIndex(), 1);
    QVERIFY(qobject_cast<ExportImportManager *>(window->tab_widget->widget(1)));
    // Both entries open the same tab; the status text is what tells them apart.
    QCOMPARE(window->status_bar->currentMessage(), status);
    a->trigger(); // already current and built: nothing new
    QCOMPARE(count<ExportImportManager>(), 1);
}

void TestMainWindow::tools_menu_and_unknown_tab()
{
    QStringList entries;
    for (QAction *m : window->menu_bar->actions())
        if (m->text() == "Tools")
            for (QAction *a : m->menu()->actions())
                entries << a->text();
    QCOMPARE(entries, (QStringList{" Node Templates", " Workflow Scheduler", " Debug Console", " Performance Monitor"}));
    action("Tools", " Node Templates")->trigger();
    QCOMPARE(window->tab_widget->tabText(window->tab_widget->currentIndex()), QStringLiteral(" Templates"));
    QVERIFY(window->_feature_widgets.contains("templates"));
    const int current = window->tab_widget->currentIndex();
    window->switch_to_tab("Templates"); // without the leading space: no such tab
    QCOMPARE(window->status_bar->currentMessage(), QStringLiteral("Tab 'Templates' not found"));
    QCOMPARE(window->tab_widget->currentIndex(), current);
    QCOMPARE(window->find_tab_index_by_text(" Local Models"), 7);
    // The lookup is case-sensitive and gives -1 when no tab has the text.
    QCOMPARE(window->find_tab_index_by_text(" local models"), -1);
}

void TestMainWindow::shortcuts()
{
    QCOMPARE(action("File", " New Automation")->shortcut(), QKeySequence("Ctrl+N"));
    QCOMPARE(action("File", " Import Workflows")->shortcut(), QKeySequence("Ctrl+I"));
    QCOMPARE(action("File", " Export Workflows")->shortcut(), QKeySequence("Ctrl+E"));
    QCOMPARE(action("File", " Exit")->shortcut(), QKeySequence("Ctrl+Q"));
    // A shortcut fires only while its window is active, hence the showing, waiting and activating
    // before the key press.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!window->isVisible());
}

void TestMainWindow::about_box()
{
    action("Help", " About Quorvel")->trigger();
    QCOMPARE(DialogProvider::history().size(), 1);
    const DialogRequest &r = DialogProvider::history().first();
    QCOMPARE(r.title, QStringLiteral("About Quorvel"));
    QVERIFY(r.text.contains("Visual Automation Platform"));
    QVERIFY(r.text.contains("<b>Version:</b> 2.0"));
    // Matching the whole list item means that a feature named elsewhere in the text does not
    // count.
    for (const char *feature : {"Node Templates", "Workflow Scheduler", "Debug Console", "Performance Monitor",
                                "Export/Import System", "Local Models Manager"})
        QVERIFY(r.text.contains(QStringLiteral("<li>%1</li>").arg(QLatin1String(feature))));
}

void TestMainWindow::close_stops_monitoring()
{
    window->show();
    window->switch_to_tab(" Performance");
    auto *monitor = qobject_cast<PerformanceMonitor *>(window->_feature_widgets.value("performance"));
    // Selecting the tab is enough to have the monitor running; without this check the one after
    // close() could pass on a monitor that never ran.
    QVERIFY(monitor && monitor->is_monitoring());
    QVERIFY(window->close());
    QVERIFY(!monitor->is_monitoring());
    QVERIFY(!window->isVisible());
    // Hidden, not destroyed: it can be shown again with its tools.
    window->show();
    QCOMPARE(window->_feature_widgets.value("performance"), monitor);
}

// Closing the last window while downloads run asks first; the status bar shows them.
void TestMainWindow::quit_with_downloads_asks_and_cancels()
{
    FakeOllama fake;
    // Keeps both pulls from finishing by themselves, so they are still running at each close
    // below.
    fake.set("FAKE_OLLAMA_PULL_HANG", QStringLiteral("1"));
    QMessageBox::StandardButton reply = QMessageBox::No;
    // reply is captured by reference, so changing it later changes the next answer without a new
    // handler. Requests of another kind get the default answer.
    DialogProvider::set_handler([&reply](const DialogRequest &request) {
        DialogAnswer answer;
        if (request.kind == u"question")
            answer.button = reply;
        return answer;
    });
    auto *indicator = window->status_bar->findChild<DownloadsIndicator *>();
    QVERIFY(indicator);
    // isHidden() reports the indicator's own state. isVisible() would be false here anyway, as the
    // window is not shown yet, and again at the end, once it has closed.
    QVERIFY(indicator->isHidden());
    window->show();
    DownloadRegistry &registry = DownloadRegistry::instance();
    Download *first = registry.start("llama3.2", "3b");
    Download *second = registry.start("qwen3", "8b");
    QTRY_VERIFY_WITH_TIMEOUT(first->percent() > 0 && second->percent() > 0, 30000);
    QVERIFY(!indicator->isHidden());
    QCOMPARE(indicator->text(), DownloadsIndicator::text_for(2, registry.running_percent()));
    // The line above takes its expected text from text_for() itself; this one pins the wording
    // independently.
    QVERIFY(indicator->text().startsWith(QStringLiteral("\u2b07 2 downloads, ")));

    // Another window stays open: closing this one does not quit, so nothing is asked.
    QWidget other;
    other.show();
    QVERIFY(window->close());
    QVERIFY(DialogProvider::history().isEmpty());
    // Shown before the other window closes, so that this one is the last left open for the next
    // close().
    window->show();
    other.close();

    // reply is still No: the close is refused and both downloads go on untouched.
    QVERIFY(!window->close());
    QCOMPARE(DialogProvider::history().size(), 1);
    QCOMPARE(DialogProvider::history().first().text, QStringLiteral("2 downloads are in progress. Stop them and quit?"));
    QVERIFY(window->isVisible());
    QVERIFY(first->is_running() && !first->is_cancelling());

    // Yes: the window stays, saying so, until the pulls have ended; then it closes.
    reply = QMessageBox::Yes;
    // Set up before close(), since a signal emitted earlier than the spy would not be counted.
    QSignalSpy ready(window.get(), &EnhancedMainWindow::quit_ready);
    window->close();
    // The pull may already have ended when close() returns, so either state is accepted.
    QVERIFY(first->is_cancelling() || !first->is_running());
    QTRY_VERIFY_WITH_TIMEOUT(!first->is_running() && !second->is_running(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 10000);
    // Two downloads end, yet the signal comes once.
    QCOMPARE(ready.count(), 1);
    QCOMPARE(first->state(), Download::State::Cancelled);
    // One line for each pull: both processes were asked to terminate and noticed it.
    QCOMPARE(fake.log_lines().count(QStringLiteral("pull got SIGTERM")), 2);
    QTRY_VERIFY(indicator->isHidden());
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
