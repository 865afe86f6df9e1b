// Window sizes and places derived from the screen's available area.
#include "utils/screen_manager.h"

#include <QtTest>

// Checks the arithmetic that turns a share of the available area into a window size, applies the
// limits and centres the result. Overrides stand in for the real screen, so the expected numbers
// hold on any machine: either a given pair of full and available areas, or no screen at all, which
// selects built-in fallback areas. The overrides are static, so cleanup() must take both away
// after each row, or the next one would compute from the wrong screen.
class TestScreenManager : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { ScreenManager::set_screen_override(std::nullopt, std::nullopt); ScreenManager::set_no_screen_override(false); }
    void window_geometries_data();
    void window_geometries();
    void editor_minimum_without_screen();
    void size_limits_data();
    void size_limits();
    void dialog_sizes_data();
    void dialog_sizes();
    void position_options();
    void fallback_full_geometry();
};

void TestScreenManager::window_geometries_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QString>("window");
    QTest::addColumn<QRect>("expected");
    const QRect none; // no primary screen
    // Without a screen the area is 1920x1040. Three quarters of it are 1440x780, and centring
    // leaves (1920 - 1440) / 2 = 240 and (1040 - 780) / 2 = 130.
    QTest::newRow("main, no screen") << none << "main" << QRect(240, 130, 1440, 780);
    QTest::newRow("editor, no screen") << none << "editor" << QRect(144, 78, 1632, 884);
    QTest::newRow("browse, no screen") << none << "browse" << QRect(192, 104, 1536, 832);
    // 75 percent of 1366 is 1024.5, cut to 1024; 75 percent of 728 is 546, raised to the minimum
    // of 600.
    QTest::newRow("main, 1366x728") << QRect(0, 0, 1366, 728) << "main" << QRect(171, 64, 1024, 600);
    // The minimums give way to a screen smaller than them: the window and its
    // frame (4 px borders, a 32 px title bar) fill it, no more.
    QTest::newRow("editor, screen smaller than the minimums") << QRect(0, 25, 1023, 700) << "editor"
                                                              << QRect(4, 57, 1015, 664);
    // The width of 1161 is raised to 1200. The height stops at 728 - 32 - 4 = 692, and the top is
    // at 32, not at the centred 18, to leave room for the title bar.
    QTest::newRow("editor, 1366x728") << QRect(0, 0, 1366, 728) << "editor" << QRect(83, 32, 1200, 692);
    QTest::newRow("browse, 1366x728") << QRect(0, 0, 1366, 728) << "browse" << QRect(137, 32, 1092, 692);
    // The area's own corner is added after centring: 100 + 250 = 350 and 50 + 125 = 175.
    QTest::newRow("main, area offset") << QRect(100, 50, 2000, 1000) << "main" << QRect(350, 175, 1500, 750);
}

void TestScreenManager::window_geometries()
{
    QFETCH(QRect, available);
    QFETCH(QString, window);
    QFETCH(QRect, expected);
    // A null rectangle in a row means no screen, not an empty one.
    if (available.isNull())
        ScreenManager::set_no_screen_override(true);
    else
        ScreenManager::set_screen_override(available, available);
    WindowGeometry g = window == "main"     ? ScreenManager::get_main_window_geometry()
                       : window == "editor" ? ScreenManager::get_editor_window_geometry()
                                            : ScreenManager::get_browse_window_geometry();
    QCOMPARE(g.rect(), expected);
}

void TestScreenManager::editor_minimum_without_screen()
{
    ScreenManager::set_no_screen_override(true);
    // The minimum works on each side alone: 60 percent of 1920 is 1152, above 1000, while 60
    // percent of 1040 is 624 and becomes 700.
    QCOMPARE(ScreenManager::calculate_window_size(0.6, 0.6, 1000, 700), QSize(1152, 700));
}

void TestScreenManager::size_limits_data()
{
    QTest::addColumn<int>("min_width");
    QTest::addColumn<std::optional<int>>("max_width");
    QTest::addColumn<int>("expected_width");
    // The share gives 1440 here. The maximum is applied last, so 500 holds even though it is below
    // the minimum of 800.
    QTest::newRow("maximum wins over minimum") << 800 << std::optional<int>(500) << 500;
    QTest::newRow("zero maximum is none") << 800 << std::optional<int>(0) << 1440;
    QTest::newRow("no maximum") << 800 << std::optional<int>() << 1440;
    QTest::newRow("minimum raises") << 1500 << std::optional<int>() << 1500;
}

void TestScreenManager::size_limits()
{
    QFETCH(int, min_width);
    QFETCH(std::optional<int>, max_width);
    QFETCH(int, expected_width);
    ScreenManager::set_no_screen_override(true);
    QCOMPARE(ScreenManager::calculate_window_size(0.75, 0.75, min_width, 600, max_width).width(), expected_width);
}

// Plain shares of 1920x1040, such as 0.25 * 1920 = 480 and 0.15 * 1040 = 156; the minimums in
// these rows are all smaller and change nothing.
void TestScreenManager::dialog_sizes_data()
{
    QTest::addColumn<double>("wp");
    QTest::addColumn<double>("hp");
    QTest::addColumn<int>("min_w");
    QTest::addColumn<int>("min_h");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("new automation") << 0.25 << 0.15 << 350 << 150 << QSize(480, 156);
    QTest::newRow("download manager") << 0.3 << 0.3 << 350 << 250 << QSize(576, 312);
    QTest::newRow("filter window") << 0.2 << 0.25 << 280 << 250 << QSize(384, 260);
}

void TestScreenManager::dialog_sizes()
{
    QFETCH(double, wp);
    QFETCH(double, hp);
    QFETCH(int, min_w);
    QFETCH(int, min_h);
    QFETCH(QSize, expected);
    ScreenManager::set_no_screen_override(true);
    QCOMPARE(ScreenManager::get_dialog_window_size(wp, hp, min_w, min_h), expected);
}

void TestScreenManager::position_options()
{
    // The full area comes first, the available one second. They differ in their corner, so the
    // positions below show that the available one is used.
    ScreenManager::set_screen_override(QRect(0, 0, 1000, 800), QRect(10, 20, 1000, 800));
    // An odd remainder is cut: (1000 - 401) / 2 gives 299, not 300.
    QCOMPARE(ScreenManager::calculate_window_position(401, 300), QPoint(10 + 299, 20 + 250));
    // With centring off, the offsets count from the area's corner: 10 + 5 and 20 - 7.
    QCOMPARE(ScreenManager::calculate_window_position(400, 300, false, 5, -7), QPoint(15, 13));
    QCOMPARE(ScreenManager::get_screen_size(), QSize(1000, 800));
}

void TestScreenManager::fallback_full_geometry()
{
    ScreenManager::set_no_screen_override(true);
    QCOMPARE(ScreenManager::get_screen_geometry(), QRect(0, 0, 1920, 1080));
    // The fallback available area is 40 pixels lower in height than the full one, and the sizes
    // without a screen are taken from it.
    QCOMPARE(ScreenManager::get_available_geometry(), QRect(0, 0, 1920, 1040));
}

QTEST_MAIN(TestScreenManager)
#include "tst_screen_manager.moc"
