// The notifications every window shares: the newest 50 results, the unread
// count, opening what one is about, and the bell in a status bar.
#include "utils/notifications.h"

#include <QListWidget>
#include <QStatusBar>
#include <QtTest>

// Exercises the one list behind notifications(), first directly and then through bells installed
// in status bars. notify() puts a result at the front and returns an id, open() runs the action
// kept under that id and marks the entry read, and the bells show the unread count and the list.
// Because the list outlives each test, init() empties it first, for each data row as well. That
// also drops actions that still refer to local variables of the test before.
class TestNotifications : public QObject {
    Q_OBJECT
private slots:
    void init() { notifications()->clear(); }

    // The oldest one held is added - 50 + 1 once the limit is passed: 51 results leave "result 2"
    // at the end, 120 leave "result 71".
    void keeps_the_newest_fifty_data()
    {
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("held");
        QTest::addColumn<QString>("oldest");
        QTest::newRow("a few") << 3 << 3 << "result 1";
        QTest::newRow("exactly the limit") << 50 << 50 << "result 1";
        QTest::newRow("one more drops the oldest") << 51 << 50 << "result 2";
        QTest::newRow("many") << 120 << 50 << "result 71";
    }

    void keeps_the_newest_fifty()
    {
        QFETCH(int, added);
        for (int i = 1; i <= added; ++i)
            notifications()->notify(QStringLiteral("result %1").arg(i));
        const QList<Notification> &held = notifications()->notifications();
        QTEST(int(held.size()), "held");
        QCOMPARE(held.first().text, QStringLiteral("result %1").arg(added)); // newest first
        QTEST(held.last().text, "oldest");
        // Dropped results no longer count as unread: after 120 calls the count is 50.
        QCOMPARE(notifications()->unread_count(), int(held.size()));
        QVERIFY(held.first().time.isValid());
    }

    void opening_one_runs_its_action_and_marks_it_read()
    {
        int opened = 0;
        // The returned id is the handle for open(); the action is optional, as the second call
        // shows.
        const quint64 with_action = notifications()->notify(QStringLiteral("Finished: A"), Notification::Level::Success,
                                                            [&opened] { ++opened; });
        const quint64 without = notifications()->notify(QStringLiteral("Skipped: B"), Notification::Level::Warning);
        QCOMPARE(notifications()->unread_count(), 2);
        notifications()->open(with_action);
        QCOMPARE(opened, 1);
        QCOMPARE(notifications()->unread_count(), 1);
        notifications()->open(without); // nothing to open, still read
        QCOMPARE(notifications()->unread_count(), 0);
        // An id that is not in the list, as for a result already dropped, must be ignored without
        // running an action.
        notifications()->open(9999); // gone: nothing happens
        QCOMPARE(opened, 1);
    }

    // Every window's bell shows the one list: a result counts in each.
    void bells_of_every_window_share_the_list()
    {
        // The windows live on the stack and own their status bars as children, so the bars go with
        // them at the end of the test.
        QWidget main_window;
        QWidget editor_window;
        auto *main_bar = new QStatusBar(&main_window);
        auto *editor_bar = new QStatusBar(&editor_window);
        NotificationBell *main_bell = NotificationBell::install(main_bar);
        NotificationBell *editor_bell = NotificationBell::install(editor_bar);
        // With nothing unread the bell shows an empty text, not "0".
        QCOMPARE(main_bell->text(), QString());

        notifications()->notify(QStringLiteral("Finished: A: 2 nodes, 0 errors, 0.3 s"));
        notifications()->notify(QStringLiteral("Failed: B: no such automation"), Notification::Level::Error);
        for (QStatusBar *bar : {main_bar, editor_bar})
            QCOMPARE(bar->currentMessage(), QStringLiteral("Failed: B: no such automation")); // the latest
        QCOMPARE(main_bell->text(), QStringLiteral("2"));
        QCOMPARE(editor_bell->text(), QStringLiteral("2"));

        // Looking at the list in one window marks them read in all.
        editor_window.show();
        // Showing the list is enough to mark all entries read; none has to be opened. The main
        // window's bell is checked below though its own list was not shown.
        editor_bell->show_list();
        QListWidget *list = editor_bell->list_view();
        QVERIFY(list);
        QCOMPARE(list->count(), 2);
        // An entry reads as the time, three spaces and the text. The newest is in row 0, in the
        // same order as the list itself.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d   Failed: B: no such automation$"))
                    .match(list->item(0)->text())
                    .hasMatch());
        QCOMPARE(main_bell->text(), QString());
        QCOMPARE(editor_bell->text(), QString());
    }

    void clicking_an_entry_opens_it()
    {
        QWidget window;
        auto *bar = new QStatusBar(&window);
        NotificationBell *bell = NotificationBell::install(bar);
        QString opened;
        // Both actions write to the same string, so a click that reached the wrong entry would
        // leave "A" there.
        notifications()->notify(QStringLiteral("Downloaded: llama3:8b"), Notification::Level::Success,
                                [&opened] { opened = QStringLiteral("downloads"); });
        notifications()->notify(QStringLiteral("Finished: A"), Notification::Level::Success,
                                [&opened] { opened = QStringLiteral("A"); });
        window.show();
        bell->show_list();
        QListWidget *list = bell->list_view();
        QVERIFY(list);
        // The popup must be on screen before the click, which is aimed at the place of the row in
        // the viewport.
        QTRY_VERIFY(list->isVisible());
        QListWidgetItem *item = list->item(1); // the older one
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
        QCOMPARE(opened, QStringLiteral("downloads"));
        QVERIFY(!bell->list_view()); // the list closed with its popup
    }

    void an_empty_list_says_so()
    {
        QWidget window;
        NotificationBell *bell = NotificationBell::install(new QStatusBar(&window));
        window.show();
        bell->show_list();
        QVERIFY(bell->list_view());
        // The single row is the placeholder text, not a notification, so a count of 1 does not
        // mean that something is held.
        QCOMPARE(bell->list_view()->count(), 1);
        QCOMPARE(bell->list_view()->item(0)->text(), QStringLiteral("No notifications yet"));
    }
};

QTEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
