// The home tab of the real main window: listing, opening in the editor, and
// the context menu's rename, duplicate and delete with their dialogs.
#include "automation_manager/node_editor_window.h"
#include "automation_manager/open_editors.h"
#include "canvasmanager/canvas_widget.h"
#include "core/base/app_paths.h"
#include "core/base/file_io.h"
#include "support/test_env.h"
#include "utils/dialog_provider.h"
#include "utils/notifications.h"
#include "browsemodels_manager/downloads_panel.h"
#include "ui/enhanced_main_window.h"

#include <QAction>
#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QThreadPool>
#include <QtTest>
#include <memory>

namespace {

// Only joins text, so the directory need not exist. That matters because QtTest runs a _data
// function before init(), and rename_data(), duplicate_data() and delete_automation_data() already
// build expected messages with this.
QString file_in_dir(const QString &file_name) { return QDir(AUTOMATIONS_DIR()).filePath(file_name); }

// A failing QVERIFY records the failure and returns from this helper alone, so the calling test
// runs on without the file. The macro's bare return is also why the helper has to be void.
void put(const QString &file_name, const QByteArray &bytes)
{
    QVERIFY(write_file_atomic(file_in_dir(file_name), bytes));
}

// The marker keeps a file that cannot be opened apart from an empty one, and a failed QCOMPARE
// then shows it in its output.
QByteArray bytes_of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// Hidden files are included so that a stray dot file left by a write fails the comparison too. The
// order is case-sensitive, so Zeta.json comes before alpha.json. A missing directory gives an
// empty list, just as an empty one does.
QStringList dir_listing()
{
    return QDir(AUTOMATIONS_DIR()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The texts are returned as they stand: an automation's entry begins with a space, as in " Gamma",
// while the placeholder sentence does not.
QStringList entry_texts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// Takes the name without the leading space of the entry's text and adds it for the search. The
// match is exact and case-sensitive, so "zeta" does not find " Zeta". Returns null when nothing
// matches, and several tests pass the result straight on, which is fine only for names their
// set-up has listed.
QListWidgetItem *entry(const QListWidget *list, const QString &name)
{
    const QList<QListWidgetItem *> found = list->findItems(QStringLiteral(" ") + name, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

// Answers every modal dialog from a script: text dialogs and questions take the
// next queued answer; message boxes are acknowledged. Records what was asked.
struct ScriptedDialogs {
    // Used from the front, one for each text dialog or question, so tests queue them in the order
    // in which the dialogs will come up.
    QList<DialogAnswer> answers;

    // The handler keeps a pointer to this object, so the object has to stay where it was built
    // until its destructor takes the handler away. Tests read the history from index 0 afterwards,
    // so they rely on it holding no requests from an earlier test.
    ScriptedDialogs()
    {
        // A message box gets a default answer and leaves the queue alone, so a warning between two
        // questions does not shift the later answers. A text dialog or question that finds the
        // queue empty gets the same default answer.
        DialogProvider::set_handler([this](const DialogRequest &request) {
            if ((request.kind == QLatin1String("text") || request.kind == QLatin1String("question"))
                && !answers.isEmpty())
                return answers.takeFirst();
            return DialogAnswer{};
        });
    }
    // The window outlives this local object, being destroyed only in cleanup(). Without this, a
    // dialog raised in between would call into a dead object.
    ~ScriptedDialogs() { DialogProvider::set_handler({}); }

    // "kind|title|text" of every request after the first n.
    static QStringList boxes(int skip = 0)
    {
        // Tests call this with 1 to drop the opening text dialog or question and keep what
        // followed it. A skip at or past the end of the history gives an empty list.
        QStringList out;
        const QList<DialogRequest> &history = DialogProvider::history();
        for (int i = skip; i < history.size(); ++i)
            out << history[i].kind + QLatin1Char('|') + history[i].title + QLatin1Char('|') + history[i].text;
        return out;
    }
};

// The library used by most tests: b.json is listed as Gamma, and Gamma.json does not exist.
void write_library()
{
    // Five files give three entries. Zeta.json and alpha.json hold no name and are listed by file
    // name, and b.json by the name inside it. list.json parses but holds an array and no object,
    // and broken.json does not parse, so both are left out of the list while staying on disk.
    put(QStringLiteral("Zeta.json"), "{\"nodes\": [], \"connections\": []}");
    put(QStringLiteral("alpha.json"), "{}");
    put(QStringLiteral("b.json"), "{\"name\": \"Gamma\"}");
    put(QStringLiteral("list.json"), "[1, 2, 3]");
    put(QStringLiteral("broken.json"), "{\"nodes\": [}");
}

// Written in the order dir_listing() returns, capitals first, since the tests compare the two
// lists directly.
const QStringList LIBRARY_FILES{"Zeta.json", "alpha.json", "b.json", "broken.json", "list.json"};

} // namespace

// For each test function, and for each row of its data, QtTest runs init(), the function and then
// cleanup(), so every row starts with a fresh data directory and without a window. The window is a
// member and not a local so that cleanup() can destroy it even when a failed check has left the
// test early.
class TestHomeTab : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listing_at_start_data();
    void listing_at_start();
    void listing_now_wins_over_one_under_way();
    void downloads_indicator_made_after_first_paint_data();
    void downloads_indicator_made_after_first_paint();
    void home_tab_texts();
    void placeholder_is_inert();
    void open_and_close_editor();
    void open_editor_is_not_destroyed_by_the_next();
    void context_menu_entries();
    void unusable_listed_name_is_refused();
    void second_open_brings_the_first_editor_forward();
    void list_keys_data();
    void list_keys();
    void open_automation_renamed_or_deleted_data();
    void open_automation_renamed_or_deleted();

    void rename_data();
    void rename();
    void duplicate_data();
    void duplicate();
    void delete_automation_data();
    void delete_automation();

private:
    std::unique_ptr<EnhancedMainWindow> window;
    // With the default, the list and the status bar can be read as soon as this returns. A window
    // that fails to appear marks the test as failed but returns only from here, not from the
    // caller.
    void make_window(EnhancedMainWindow::Listing listing = EnhancedMainWindow::Listing::AtOnce)
    {
        window = std::make_unique<EnhancedMainWindow>(listing);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
};

// init() deletes the whole data directory before each row, so this first makes sure that the
// automations directory lies under the test home. When initTestCase() fails, QtTest runs none of
// the test functions, and init() is not reached.
void TestHomeTab::initTestCase()
{
    QVERIFY(AUTOMATIONS_DIR().startsWith(test_home()));
}

void TestHomeTab::init()
{
    // Clears what the previous row left behind, files beside the automations directory such as
    // escape.json included. mkpath() then creates the parent directories again along with the
    // automations directory.
    QDir(APP_DATA_DIR()).removeRecursively();
    QVERIFY(QDir().mkpath(AUTOMATIONS_DIR()));
}

// Runs after failed rows too. The window goes here, before the next init() removes the directory
// it lists.
void TestHomeTab::cleanup()
{
    window.reset();
    DialogProvider::set_handler({});
}

void TestHomeTab::listing_at_start_data()
{
    // Setup 1 needs no work in the test, because init() already leaves an empty automations
    // directory.
    QTest::addColumn<int>("setup"); // 0: library, 1: empty directory, 2: no directory
    QTest::addColumn<bool>("after_first_paint"); // listed on another thread, filled once the window has painted
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("status");

    // Three setups in two modes make six rows, such as "library" and "library, after the first
    // paint". Both modes expect the same entries and status, so only the time of the listing may
    // differ.
    for (const bool after_first_paint : {false, true}) {
        const char *const mode = after_first_paint ? ", after the first paint" : "";
        // Entries are sorted by the name shown and not by file name: b.json comes first because it
        // is shown as Gamma. The comparison is case-sensitive, which puts alpha after Zeta.
        QTest::addRow("library%s", mode) << 0 << after_first_paint << QStringList{" Gamma", " Zeta", " alpha"}
                                         << "Loaded 3 automation(s)";
        QTest::addRow("empty directory%s", mode)
            << 1 << after_first_paint << QStringList{"No automations found. Create your first!"} << "Ready";
        QTest::addRow("missing directory%s", mode)
            << 2 << after_first_paint << QStringList{"No automations found. Create your first!"} << "Ready";
    }
}

namespace {
// The number of entries the list holds when its window first paints.
class FirstPaintCount final : public QObject {
public:
    // An event filter sees the paint event before the window handles it, so the count is taken
    // before that paint has drawn anything.
    FirstPaintCount(QWidget *window, QListWidget *list) : list_(list) { window->installEventFilter(this); }
    // Negative means that no paint has been seen. Zero cannot serve for that, as it is the very
    // result the test hopes for.
    int count = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The sign test lets only the first paint set the count; later paints, with the list
        // filled, leave it alone.
        if (event->type() == QEvent::Paint && count < 0)
            count = list_->count();
        // Returning true would swallow the event, and the window would not paint.
        return false;
    }

private:
    QListWidget *list_;
};
} // namespace

void TestHomeTab::listing_at_start()
{
    QFETCH(int, setup);
    QFETCH(bool, after_first_paint);
    QFETCH(QStringList, entries);
    QFETCH(QString, status);

    if (setup == 0)
        write_library();
    if (setup == 2)
        QVERIFY(QDir(AUTOMATIONS_DIR()).removeRecursively());
    if (after_first_paint) {
        window = std::make_unique<EnhancedMainWindow>(EnhancedMainWindow::Listing::AfterFirstPaint);
        // Nothing is listed before the window's frame is on screen.
        QCOMPARE(window->automation_list->count(), 0);
        QCOMPARE(window->status_bar->currentMessage(), QStringLiteral("Loading automations..."));
        // Has to be in place before show(), or the first paint could pass unseen.
        FirstPaintCount at_first_paint(window.get(), window->automation_list);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The waiting macros run the event loop between tries, which lets the listing made on the
        // other thread be delivered to the window. A plain check here would be too early.
        QTRY_VERIFY(!window->is_listing());
        QTRY_VERIFY(at_first_paint.count >= 0);
        QCOMPARE(at_first_paint.count, 0);
    } else {
        make_window();
    }

    QCOMPARE(entry_texts(window->automation_list), entries);
    QCOMPARE(window->status_bar->currentMessage(), status);
    const bool placeholder = setup != 0;
    // Comparing with the expected bool tests both directions: the placeholder must have no flags
    // at all, and a real entry must have some. Taking item 0 is fine because the entries, never
    // empty in the data, were compared above.
    QCOMPARE(window->automation_list->item(0)->flags() == Qt::NoItemFlags, placeholder);
    QCOMPARE(EnhancedMainWindow::is_placeholder_entry(window->automation_list->item(0)), placeholder);
    // Listing never writes.
    if (setup == 0)
        QCOMPARE(dir_listing(), LIBRARY_FILES);
}

// A listing asked for while one is still on its way (a rename, an import)
// is the one shown: the older result, when it comes, changes nothing.
void TestHomeTab::listing_now_wins_over_one_under_way()
{
    write_library();
    window = std::make_unique<EnhancedMainWindow>(EnhancedMainWindow::Listing::AfterFirstPaint);
    // The constructor alone sets the listing going, before the window is shown, so the
    // load_automations() call below really does overlap with it.
    QVERIFY(window->is_listing());
    // Written after the first listing began, so that listing may or may not have seen it. The
    // direct call below certainly does, which is how the newer result can be told from the older
    // one.
    put(QStringLiteral("later.json"), "{\"name\": \"Later\"}");
    window->load_automations();
    QVERIFY(!window->is_listing());
    const QStringList now{" Gamma", " Later", " Zeta", " alpha"};
    QCOMPARE(entry_texts(window->automation_list), now);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The older listing's answer has had every chance to arrive.
    QThreadPool::globalInstance()->waitForDone(30000);
    // A result from a pool thread reaches the window as an event on this thread, so waiting for
    // the pool is not enough. The second pass handles events posted during the first.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(entry_texts(window->automation_list), now);
    QCOMPARE(window->status_bar->currentMessage(), QStringLiteral("Loaded 4 automation(s)"));
}

// The downloads indicator (hidden while no download runs) is made with the
// window, or at start-up after the first paint; either way it sits where it
// always did: first of the status bar's permanent widgets, before the bell.
void TestHomeTab::downloads_indicator_made_after_first_paint_data()
{
    QTest::addColumn<bool>("after_first_paint");
    QTest::newRow("made with the window") << false;
    QTest::newRow("made after the first paint") << true;
}

void TestHomeTab::downloads_indicator_made_after_first_paint()
{
    QFETCH(bool, after_first_paint);
    window = std::make_unique<EnhancedMainWindow>(after_first_paint ? EnhancedMainWindow::Listing::AfterFirstPaint
                                                                    : EnhancedMainWindow::Listing::AtOnce);
    // Checked before show() and before any event is processed: the indicator must already exist in
    // one mode and must not exist yet in the other.
    QCOMPARE(window->status_bar->findChild<DownloadsIndicator *>() == nullptr, after_first_paint);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY(window->status_bar->findChild<DownloadsIndicator *>());
    QTRY_VERIFY(!window->is_listing());
    const auto indicators = window->status_bar->findChildren<DownloadsIndicator *>();
    // Guards against a second indicator, as would appear if both the constructor and the step
    // after the first paint made one.
    QCOMPARE(indicators.size(), 1);
    DownloadsIndicator *indicator = indicators.first();
    // isHidden() asks whether the widget itself is hidden, whatever its parents are, so the answer
    // does not depend on the window being on screen.
    QVERIFY(indicator->isHidden());
    auto *bell = window->status_bar->findChild<NotificationBell *>();
    QVERIFY(bell);
    // The row of the status bar that holds its widgets, in their order.
    QBoxLayout *row = nullptr;
    // The status bar gives no access to its layout, so the row is found as the box layout that
    // holds the bell. indexOf() returns -1 for a layout without it.
    for (QBoxLayout *box : window->status_bar->findChildren<QBoxLayout *>())
        if (box->indexOf(bell) >= 0)
            row = box;
    QVERIFY(row);
    QVERIFY(row->indexOf(indicator) >= 0);
    QVERIFY(row->indexOf(indicator) < row->indexOf(bell));
}

void TestHomeTab::home_tab_texts()
{
    make_window();
    QCOMPARE(window->tab_widget->tabText(0), QStringLiteral(" Home"));
    QWidget *page = window->tab_widget->widget(0);
    QStringList labels;
    for (const QLabel *label : page->findChildren<QLabel *>())
        labels << label->text();
    // findChildren() follows the order of the object tree, so this fixes the order and the number
    // of labels on the page as well as their texts.
    QCOMPARE(labels, (QStringList{"Quorvel", "Visual Automation Platform", "Your Automations",
                                  "Double-click to edit an automation"}));
    QCOMPARE(window->create_button->text(), QStringLiteral("  Create New Automation"));
    QCOMPARE(window->browse_button->text(), QStringLiteral("  Browse Models"));
    // Under this policy the list emits customContextMenuRequested for a context menu event; the
    // tests that send such an event depend on it.
    QCOMPARE(window->automation_list->contextMenuPolicy(), Qt::CustomContextMenu);
}

void TestHomeTab::placeholder_is_inert()
{
    make_window();
    QListWidgetItem *placeholder = window->automation_list->item(0);
    QVERIFY(EnhancedMainWindow::is_placeholder_entry(placeholder));

    // An item without flags is disabled, and a view reports no double-click on a disabled item.
    // The signal is emitted by hand so that the window's own check for the placeholder is tested
    // as well.
    emit window->automation_list->itemDoubleClicked(placeholder);
    QVERIFY(!window->editor_window);
    QVERIFY(window->isVisible());

    const QPoint at = window->automation_list->visualItemRect(placeholder).center();
    // The local position is in viewport coordinates, as visualItemRect() gives them, and so the
    // event is sent to the viewport and not to the list. sendEvent() returns once it has been
    // handled, so the menu can be looked for at once.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, window->automation_list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(window->automation_list->viewport(), &event);
    QVERIFY(!window->findChild<QMenu *>(QStringLiteral("automation_context_menu")));
    QCOMPARE(window->status_bar->currentMessage(), QStringLiteral("Ready"));
    QVERIFY(dir_listing().isEmpty());
}

void TestHomeTab::open_and_close_editor()
{
    write_library();
    make_window();
    QListWidgetItem *zeta = entry(window->automation_list, QStringLiteral("Zeta"));
    QVERIFY(zeta);
    const QRect rect = window->automation_list->visualItemRect(zeta);
    // A double-click on an item view follows a first click, as with a real mouse.
    QTest::mouseClick(window->automation_list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(window->automation_list->viewport(), Qt::LeftButton, {}, rect.center());

    // The editor deletes itself when closed. The QPointer turns null at that moment, which the
    // last check of this test waits for; a plain pointer would dangle.
    QPointer<NodeEditorWindow> editor = window->editor_window;
    QVERIFY(editor);
    QCOMPARE(editor->automation_name, QStringLiteral("Zeta"));
    QVERIFY(editor->isVisible());
    QVERIFY(editor->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!window->isVisible());
    QCOMPARE(window->status_bar->currentMessage(), QStringLiteral("Opening: Zeta"));

    // A file that appears meanwhile shows up once the editor closes.
    put(QStringLiteral("New.json"), "{}");
    QSignalSpy closed(editor.data(), &NodeEditorWindow::closed);
    editor->close();
    // The signal has to come from within close() itself. No event loop runs before the checks
    // below, so the window must also be shown and the list read again by then.
    QCOMPARE(closed.count(), 1);
    QVERIFY(window->isVisible());
    QCOMPARE(entry_texts(window->automation_list), (QStringList{" Gamma", " New", " Zeta", " alpha"}));
    // Deletion on close is deferred to the event loop, so the pointer is not null straight after
    // close().
    QTRY_VERIFY(!editor); // destroyed on close
}

void TestHomeTab::open_editor_is_not_destroyed_by_the_next()
{
    write_library();
    make_window();
    emit window->automation_list->itemDoubleClicked(entry(window->automation_list, QStringLiteral("Zeta")));
    QPointer<NodeEditorWindow> first = window->editor_window;
    QVERIFY(first);

    // The main window came back while the first editor stays open (as when an
    // editor of the new-automation window closed); opening another keeps it.
    window->show();
    emit window->automation_list->itemDoubleClicked(entry(window->automation_list, QStringLiteral("alpha")));
    QPointer<NodeEditorWindow> second = window->editor_window;
    QVERIFY(second);
    // editor_window follows the latest editor opened, which is why the test keeps its own pointer
    // to the first one.
    QVERIFY(second != first);
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QCOMPARE(second->automation_name, QStringLiteral("alpha"));

    first->close();
    second->close();
    QVERIFY(window->isVisible());
    QTRY_VERIFY(!first && !second);
}

void TestHomeTab::context_menu_entries()
{
    write_library();
    make_window();
    ScriptedDialogs dialogs;
    // Not accepted, so the rename stops at its text dialog and one request is all that is
    // recorded.
    dialogs.answers << DialogAnswer{false, QMessageBox::Ok, {}};

    QListWidgetItem *alpha = entry(window->automation_list, QStringLiteral("alpha"));
    const QPoint at = window->automation_list->visualItemRect(alpha).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, window->automation_list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(window->automation_list->viewport(), &event);

    // The menu is still there after sendEvent() has returned, so it is shown without blocking. A
    // menu run with exec() would hold the test up at the line above.
    auto *menu = window->findChild<QMenu *>(QStringLiteral("automation_context_menu"));
    QVERIFY(menu);
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
    QCOMPARE(texts, (QStringList{"Rename Automation", "Duplicate Automation", "---", "Delete Automation"}));

    // The entry's name, without its leading space, reaches the action.
    menu->actions().at(0)->trigger();
    QCOMPARE(ScriptedDialogs::boxes(), QStringList{"text|Rename Automation|Enter new automation name:"});
    QCOMPARE(DialogProvider::history().at(0).value, QStringLiteral("alpha"));
    menu->close();
    // The closed menu must be destroyed and not merely hidden, or each right-click would leave
    // another child of the same name on the window.
    QTRY_VERIFY(!window->findChild<QMenu *>(QStringLiteral("automation_context_menu")));
}

void TestHomeTab::unusable_listed_name_is_refused()
{
    // A file may list any text as its name; none of it may reach outside the directory.
    put(QStringLiteral("odd.json"), "{\"name\": \"../escape\"}");
    // This is where "../escape" would lead if ".json" were added and the result joined to the
    // automations directory. The file is put there beforehand so that a rename, copy or delete
    // that got through would show.
    const QString outside = QDir(APP_DATA_DIR()).filePath(QStringLiteral("escape.json"));
    QVERIFY(write_file_atomic(outside, "{\"keep\": true}"));
    make_window();
    QListWidgetItem *odd = entry(window->automation_list, QStringLiteral("../escape"));
    QVERIFY(odd);
    ScriptedDialogs dialogs;
    // Three answers serve three prompts in order: Yes for the delete question, then "Fine" for the
    // rename and for the duplicate. The warning after the double-click is a message box and takes
    // none of them.
    dialogs.answers << DialogAnswer{true, QMessageBox::Yes, {}} << DialogAnswer{true, QMessageBox::Ok, "Fine"}
                    << DialogAnswer{true, QMessageBox::Ok, "Fine"};

    emit window->automation_list->itemDoubleClicked(odd);
    QVERIFY(!window->editor_window);
    QVERIFY(window->isVisible());
    window->delete_automation(QStringLiteral("../escape"));
    window->rename_automation(QStringLiteral("../escape"));
    window->duplicate_automation(QStringLiteral("../escape"));

    const QString why = QStringLiteral("Invalid automation name '../escape': Automation name cannot contain '/' or '\\'.");
    // Opening refuses the name at once with a warning. The other three ask first and fail only
    // when they act, so each of them leaves a pair of boxes: one from delete, then rename, then
    // duplicate.
    QCOMPARE(ScriptedDialogs::boxes(),
             (QStringList{"warning|Invalid Input|Automation name cannot contain '/' or '\\'.",
                          "question|Delete Automation|Are you sure you want to delete '../escape'?\n\n"
                          "This action cannot be undone.",
                          "critical|Delete Failed|Failed to delete automation:\n" + why,
                          "text|Rename Automation|Enter new automation name:",
                          "critical|Rename Failed|Failed to rename automation:\n" + why,
                          "text|Duplicate Automation|Enter name for duplicate:",
                          "critical|Duplicate Failed|Failed to duplicate automation:\n" + why}));
    QCOMPARE(bytes_of(outside), QByteArray("{\"keep\": true}"));
    QCOMPARE(dir_listing(), QStringList{"odd.json"});
}

void TestHomeTab::rename_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("boxes");  // after the text dialog
    QTest::addColumn<QStringList>("files");  // directory afterwards
    // An empty status also tells rename() that nothing was renamed, so the checks on the new entry
    // and on the file's content are left out for that row.
    QTest::addColumn<QString>("status");     // empty: unchanged

    const QStringList unchanged = LIBRARY_FILES;
    const QString gamma_path = file_in_dir(QStringLiteral("Gamma.json"));

    QTest::newRow("renamed, spaces trimmed")
        << "Zeta" << true << "  Omega  " << QStringList{}
        << QStringList{"Omega.json", "alpha.json", "b.json", "broken.json", "list.json"}
        << "Renamed 'Zeta' to 'Omega'";
    QTest::newRow("cancelled") << "Zeta" << false << "Omega" << QStringList{} << unchanged << "";
    QTest::newRow("empty") << "Zeta" << true << "   " << QStringList{} << unchanged << "";
    QTest::newRow("same name with spaces") << "Zeta" << true << " Zeta " << QStringList{} << unchanged << "";
    // Gamma exists only as the name inside b.json. There is no Gamma.json, so a check for files
    // alone would let this through.
    QTest::newRow("listed name without a file")
        << "Zeta" << true << "Gamma"
        << QStringList{"warning|Duplicate Name|An automation named 'Gamma' already exists."} << unchanged << "";
    // The reverse case: b.json exists but is shown as Gamma, so a check of the listed names alone
    // would miss the clash.
    QTest::newRow("file listed under another name")
        << "Zeta" << true << "b"
        << QStringList{"warning|Duplicate Name|An automation named 'b' already exists."} << unchanged << "";
    // zeta and Zeta count as two names, and both files exist afterwards, so this row needs a file
    // system that tells letter case apart.
    QTest::newRow("differs from a listed name only in letter case")
        << "alpha" << true << "zeta" << QStringList{}
        << QStringList{"Zeta.json", "b.json", "broken.json", "list.json", "zeta.json"} << "Renamed 'alpha' to 'zeta'";
    QTest::newRow("escaping name refused")
        << "Zeta" << true << "../escape"
        << QStringList{"warning|Invalid Input|Automation name cannot contain '/' or '\\'."} << unchanged << "";
    QTest::newRow("dot dot refused")
        << "Zeta" << true << ".."
        << QStringList{"warning|Invalid Input|Automation name cannot be '.' or '..'."} << unchanged << "";
    // Gamma is listed from b.json, while the rename looks for Gamma.json. The failure comes after
    // the text dialog, and b.json stays as it was.
    QTest::newRow("listed name whose file is missing")
        << "Gamma" << true << "Delta"
        << QStringList{"critical|Rename Failed|Failed to rename automation:\nAutomation file not found: " + gamma_path}
        << unchanged << "";
}

void TestHomeTab::rename()
{
    QFETCH(QString, current);
    QFETCH(bool, accepted);
    QFETCH(QString, typed);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, files);
    QFETCH(QString, status);

    write_library();
    make_window();
    // Rows without a status of their own expect the message left by the listing to be still there,
    // so it is kept before the rename.
    const QString status_before = window->status_bar->currentMessage();
    ScriptedDialogs dialogs;
    dialogs.answers << DialogAnswer{accepted, QMessageBox::Ok, typed};

    window->rename_automation(current);

    QCOMPARE(DialogProvider::history().at(0).title, QStringLiteral("Rename Automation"));
    QCOMPARE(DialogProvider::history().at(0).text, QStringLiteral("Enter new automation name:"));
    QCOMPARE(DialogProvider::history().at(0).value, current);
    QCOMPARE(ScriptedDialogs::boxes(1), boxes);
    QCOMPARE(dir_listing(), files);
    QCOMPARE(window->status_bar->currentMessage(), status.isEmpty() ? status_before : status);
    QVERIFY(!QFile::exists(QDir(APP_DATA_DIR()).filePath(QStringLiteral("escape.json"))));
    if (!status.isEmpty()) {
        const QString new_name = typed.trimmed();
        QVERIFY(entry(window->automation_list, new_name));
        QVERIFY(!entry(window->automation_list, current));
        // The library's Zeta.json and alpha.json contain no name, so finding one here shows that
        // the rename writes it into the file and does not just move the file.
        QVERIFY(bytes_of(file_in_dir(new_name + ".json")).contains("\"name\": \"" + new_name.toUtf8() + "\""));
    }
}

void TestHomeTab::duplicate_data()
{
    QTest::addColumn<QString>("source");
    // The name the dialog should offer. For Report, "Report Copy" is taken by a file and "Report
    // Copy 2" by the name inside rc2.json, so 3 is the first free number. Gamma has no copy yet
    // and gets "Gamma Copy" without a number.
    QTest::addColumn<QString>("proposal");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("created"); // file name of the copy; empty: none
    QTest::addColumn<QString>("status");

    QTest::newRow("proposal accepted") << "Report" << "Report Copy 3" << true << "Report Copy 3" << QStringList{}
                                       << "Report Copy 3.json" << "Duplicated 'Report' as 'Report Copy 3'";
    QTest::newRow("typed name trimmed") << "Report" << "Report Copy 3" << true << " Weekly " << QStringList{}
                                        << "Weekly.json" << "Duplicated 'Report' as 'Weekly'";
    QTest::newRow("cancelled") << "Report" << "Report Copy 3" << false << "X" << QStringList{} << "" << "";
    QTest::newRow("empty") << "Report" << "Report Copy 3" << true << "  " << QStringList{} << "" << "";
    QTest::newRow("listed name")
        << "Report" << "Report Copy 3" << true << "Report Copy 2"
        << QStringList{"warning|Duplicate Name|An automation named 'Report Copy 2' already exists."} << "" << "";
    QTest::newRow("file listed under another name")
        << "Report" << "Report Copy 3" << true << "b"
        << QStringList{"warning|Duplicate Name|An automation named 'b' already exists."} << "" << "";
    QTest::newRow("escaping name refused")
        << "Report" << "Report Copy 3" << true << "../escape"
        << QStringList{"warning|Invalid Input|Automation name cannot contain '/' or '\\'."} << "" << "";
    QTest::newRow("source file missing")
        << "Gamma" << "Gamma Copy" << true << "Gamma Copy"
        << QStringList{"critical|Duplicate Failed|Failed to duplicate automation:\nSource automation file not found: "
                       + file_in_dir("Gamma.json")}
        << "" << "";
}

void TestHomeTab::duplicate()
{
    QFETCH(QString, source);
    QFETCH(QString, proposal);
    QFETCH(bool, accepted);
    QFETCH(QString, typed);
    QFETCH(QStringList, boxes);
    QFETCH(QString, created);
    QFETCH(QString, status);

    const QByteArray report = "{\"nodes\": [], \"connections\": []}";
    put(QStringLiteral("Report.json"), report);
    put(QStringLiteral("Report Copy.json"), "{}");
    put(QStringLiteral("rc2.json"), "{\"name\": \"Report Copy 2\"}");
    put(QStringLiteral("b.json"), "{\"name\": \"Gamma\"}");
    // Taken before the window is made, so the comparison at the end also covers files written or
    // removed by the listing itself.
    const QStringList before = dir_listing();
    make_window();
    const QString status_before = window->status_bar->currentMessage();
    ScriptedDialogs dialogs;
    dialogs.answers << DialogAnswer{accepted, QMessageBox::Ok, typed};

    window->duplicate_automation(source);

    const DialogRequest ask = DialogProvider::history().at(0);
    QCOMPARE(ask.title, QStringLiteral("Duplicate Automation"));
    QCOMPARE(ask.text, QStringLiteral("Enter name for duplicate:"));
    QCOMPARE(ask.value, proposal);
    QCOMPARE(ScriptedDialogs::boxes(1), boxes);
    QCOMPARE(window->status_bar->currentMessage(), status.isEmpty() ? status_before : status);
    QCOMPARE(bytes_of(file_in_dir(QStringLiteral("Report.json"))), report);
    QVERIFY(!QFile::exists(QDir(APP_DATA_DIR()).filePath(QStringLiteral("escape.json"))));
    QStringList expected = before;
    if (!created.isEmpty()) {
        expected << created;
        // The new name was appended at the end, while dir_listing() sorts. Both orders are
        // case-sensitive by character: "Report Copy 3.json" goes before "Report Copy.json",
        // because a space sorts before a dot.
        expected.sort();
        const QString new_name = typed.trimmed();
        // The copy is not byte for byte. It is written with an indent of four spaces, keeps the
        // keys in their old order and gets the new name as its last key. The source file must keep
        // its original bytes, as checked above.
        QCOMPARE(bytes_of(file_in_dir(created)),
                 "{\n    \"nodes\": [],\n    \"connections\": [],\n    \"name\": \"" + new_name.toUtf8() + "\"\n}");
        QVERIFY(entry(window->automation_list, new_name));
    }
    QCOMPARE(dir_listing(), expected);
}

void TestHomeTab::delete_automation_data()
{
    QTest::addColumn<QString>("name");
    // Held as int so that it fits a plain column; the test turns it back into a button. Only Yes
    // may delete, so No and Cancel both expect an unchanged directory.
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("boxes"); // after the question
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("status");

    QTest::newRow("yes") << "Zeta" << int(QMessageBox::Yes) << QStringList{}
                         << QStringList{"alpha.json", "b.json", "broken.json", "list.json"}
                         << "Deleted automation 'Zeta'";
    QTest::newRow("no") << "Zeta" << int(QMessageBox::No) << QStringList{} << LIBRARY_FILES << "";
    QTest::newRow("box closed") << "Zeta" << int(QMessageBox::Cancel) << QStringList{} << LIBRARY_FILES << "";
    // The missing file is noticed only after the user has confirmed, so the question comes first
    // and the error second, and the entry stays listed.
    QTest::newRow("listed name whose file is missing")
        << "Gamma" << int(QMessageBox::Yes)
        << QStringList{"critical|Delete Failed|Failed to delete automation:\nAutomation file not found: "
                       + file_in_dir("Gamma.json")}
        << LIBRARY_FILES << "";
}

void TestHomeTab::delete_automation()
{
    QFETCH(QString, name);
    QFETCH(int, answer);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, files);
    QFETCH(QString, status);

    write_library();
    make_window();
    const QString status_before = window->status_bar->currentMessage();
    ScriptedDialogs dialogs;
    dialogs.answers << DialogAnswer{true, QMessageBox::StandardButton(answer), {}};

    window->delete_automation(name);

    // value(0) gives an empty string when no dialog came up, so the comparison fails normally
    // where at(0) would abort the program.
    QCOMPARE(ScriptedDialogs::boxes().value(0),
             "question|Delete Automation|Are you sure you want to delete '" + name
                 + "'?\n\nThis action cannot be undone.");
    QCOMPARE(ScriptedDialogs::boxes(1), boxes);
    QCOMPARE(dir_listing(), files);
    QCOMPARE(window->status_bar->currentMessage(), status.isEmpty() ? status_before : status);
    // A status message is expected exactly when the deletion worked, so the entry must be gone in
    // that case and still listed in the others.
    QCOMPARE(entry(window->automation_list, name) == nullptr, !status.isEmpty());
}

// The main window came back while an editor stays open (as when an editor of
// the new-automation window closed); opening the same automation again shows
// that editor and makes no second one.
void TestHomeTab::second_open_brings_the_first_editor_forward()
{
    write_library();
    make_window();
    emit window->automation_list->itemDoubleClicked(entry(window->automation_list, QStringLiteral("Zeta")));
    QPointer<NodeEditorWindow> first = window->editor_window;
    QVERIFY(first);
    // The editor has to be on screen before it is minimized, so that the second opening has a real
    // minimized window to restore.
    QVERIFY(QTest::qWaitForWindowExposed(first));
    first->showMinimized();
    // Opening the editor hid the main window. It is shown again so that the later check that it is
    // hidden proves the second opening hid it too.
    window->show();

    emit window->automation_list->itemDoubleClicked(entry(window->automation_list, QStringLiteral("Zeta")));
    QCOMPARE(window->editor_window.data(), first.data());
    QVERIFY(first->isVisible());
    QVERIFY(!first->isMinimized());
    QVERIFY(!window->isVisible());
    // Counting the top-level widgets finds an extra editor even if neither editor_window nor
    // OpenEditors knew of it.
    int editors = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        editors += qobject_cast<NodeEditorWindow *>(widget) ? 1 : 0;
    QCOMPARE(editors, 1);
    QCOMPARE(OpenEditors::all(), QList<NodeEditorWindow *>{first.data()});

    // Once closed, the automation opens in a new editor again.
    first->close();
    QVERIFY(window->isVisible());
    QTRY_VERIFY(!first);
    // A closed editor must leave the register, or the next opening would look for an editor that
    // no longer exists instead of making a new one.
    QVERIFY(OpenEditors::all().isEmpty());
    emit window->automation_list->itemDoubleClicked(entry(window->automation_list, QStringLiteral("Zeta")));
    QPointer<NodeEditorWindow> again = window->editor_window;
    QVERIFY(again);
    again->close();
    QTRY_VERIFY(!again);
}

void TestHomeTab::list_keys_data()
{
    QTest::addColumn<QString>("selected"); // "" selects nothing
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("opened"); // the automation of the editor opened, or ""

    QTest::newRow("return opens") << "alpha" << int(Qt::Key_Return) << QStringList{} << "alpha";
    QTest::newRow("enter opens") << "Zeta" << int(Qt::Key_Enter) << QStringList{} << "Zeta";
    QTest::newRow("f2 renames") << "alpha" << int(Qt::Key_F2)
                                << QStringList{"text|Rename Automation|Enter new automation name:"} << "";
    QTest::newRow("delete deletes")
        << "alpha" << int(Qt::Key_Delete)
        << QStringList{"question|Delete Automation|Are you sure you want to delete 'alpha'?\n\nThis action cannot be undone."}
        << "";
    QTest::newRow("nothing selected") << "" << int(Qt::Key_Delete) << QStringList{} << "";
    QTest::newRow("other keys do nothing") << "alpha" << int(Qt::Key_F3) << QStringList{} << "";
}

void TestHomeTab::list_keys()
{
    QFETCH(QString, selected);
    QFETCH(int, key);
    QFETCH(QStringList, boxes);
    QFETCH(QString, opened);

    write_library();
    make_window();
    ScriptedDialogs dialogs; // text dialogs cancelled, questions answered No
    // One answer fits both prompts: F2 reads the refusal and Delete reads the No. Each key is
    // thereby followed as far as its dialog, and the library stays unchanged in all rows.
    dialogs.answers << DialogAnswer{false, QMessageBox::No, {}};
    window->automation_list->setFocus();
    if (!selected.isEmpty())
        window->automation_list->setCurrentItem(entry(window->automation_list, selected));
    else
        window->automation_list->clearSelection();

    QTest::keyClick(window->automation_list, Qt::Key(key));

    QCOMPARE(ScriptedDialogs::boxes(), boxes);
    if (key == Qt::Key_F2)
        QCOMPARE(DialogProvider::history().at(0).value, selected);
    QCOMPARE(dir_listing(), LIBRARY_FILES);
    QPointer<NodeEditorWindow> editor = window->editor_window;
    // Without an editor the name counts as an empty string, which equals the empty "opened" of the
    // rows that must not open one.
    QCOMPARE(editor ? editor->automation_name : QString(), opened);
    // The main window is hidden exactly while the editor it opened is up, so a key that opens
    // nothing must leave it visible.
    QCOMPARE(window->isVisible(), opened.isEmpty());
    if (editor) {
        editor->close();
        QTRY_VERIFY(!editor);
    }
}

void TestHomeTab::open_automation_renamed_or_deleted_data()
{
    QTest::addColumn<bool>("rename");
    QTest::newRow("rename") << true;
    QTest::newRow("delete") << false;
}

// The open document is the file's writer: a rename takes the editor along (its
// next save writes the new file, never the old one again); a delete closes it
// first, so nothing brings the file back.
void TestHomeTab::open_automation_renamed_or_deleted()
{
    QFETCH(bool, rename);
    write_library();
    make_window();
    emit window->automation_list->itemDoubleClicked(entry(window->automation_list, QStringLiteral("Zeta")));
    QPointer<NodeEditorWindow> editor = window->editor_window;
    QVERIFY(editor);
    window->show();
    ScriptedDialogs dialogs;
    // One answer serves both rows: the rename reads the accepted text "Other", and the delete
    // reads the Yes button.
    dialogs.answers << DialogAnswer{true, QMessageBox::Yes, QStringLiteral("Other")};
    if (rename)
        window->rename_automation(QStringLiteral("Zeta"));
    else
        window->delete_automation(QStringLiteral("Zeta"));
    QVERIFY(!QFile::exists(file_in_dir(QStringLiteral("Zeta.json"))));
    if (rename) {
        QVERIFY(ScriptedDialogs::boxes(1).isEmpty()); // the name asked, nothing more
        QVERIFY(editor && editor->isVisible());
        QCOMPARE(editor->automation_name, QStringLiteral("Other"));
        QCOMPARE(editor->windowTitle(), QStringLiteral("Editing Automation: Other"));
        // The file is read right after this without any save call, so adding a node must itself
        // write the document, and to the new path.
        editor->canvas_widget->add_node(QStringLiteral("after rename"), QPointF(10, 10));
        QVERIFY(!QFile::exists(file_in_dir(QStringLiteral("Zeta.json"))));
        QVERIFY(read_file(file_in_dir(QStringLiteral("Other.json")))->contains("after rename"));
        editor->close();
        QTRY_VERIFY(!editor);
    } else {
        QCOMPARE(ScriptedDialogs::boxes(1), // after the confirmation
                 QStringList{"information|Automation Deleted|'Zeta' was open in an editor; the editor has been closed."});
        QTRY_VERIFY(!editor);
        // Checked again once the editor is destroyed, since a save made while it was closing could
        // have written the deleted file anew.
        QVERIFY(!QFile::exists(file_in_dir(QStringLiteral("Zeta.json"))));
    }
}

// In a build with Qt Widgets this macro creates a QApplication, which the windows, menus and key
// events here need; a guiless main would not do.
QTEST_MAIN(TestHomeTab)
#include "tst_home_tab.moc"
