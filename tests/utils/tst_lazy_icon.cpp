// Icons read on first use look exactly like icons read at once, and are
// really read late.
#include "core/base/app_paths.h"
#include "utils/lazy_icon.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QtTest>

// Compares icons made by lazy_icon() and LazyIconStyle with the ones Qt makes directly, by sizes,
// pixmaps and painted images, so that one can replace the other unseen. A separate test swaps the
// file between making and drawing an icon to prove when it is read. The data slots feed the
// comparisons with file types, sizes, modes and style icons.
class TestLazyIcon : public QObject {
    Q_OBJECT
private slots:
    void same_pixels_as_an_eager_icon_data();
    void same_pixels_as_an_eager_icon();
    void missing_file_gives_a_null_icon();
    void file_read_on_first_use();
    void style_gives_the_same_standard_icons_data();
    void style_gives_the_same_standard_icons();
};

// The rows cover both file types and all four icon modes, with a wide rectangle and a bitmap both
// reduced and at 256 pixels, since scaling and mode effects are where two icon engines could
// differ.
void TestLazyIcon::same_pixels_as_an_eager_icon_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("mode");
    QTest::newRow("svg, normal") << "assets/icons/home.svg" << QSize(16, 16) << int(QIcon::Normal);
    QTest::newRow("svg, disabled") << "assets/icons/clock.svg" << QSize(24, 24) << int(QIcon::Disabled);
    QTest::newRow("svg, selected, not square") << "assets/icons/plus.svg" << QSize(40, 20) << int(QIcon::Selected);
    QTest::newRow("png scaled down") << "assets/icons/favicon.png" << QSize(32, 32) << int(QIcon::Normal);
    QTest::newRow("png at its size, active") << "assets/icons/favicon.png" << QSize(256, 256) << int(QIcon::Active);
}

void TestLazyIcon::same_pixels_as_an_eager_icon()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(int, mode);
    const QString path = resource_path(file);
    const QIcon eager(path);
    const QIcon lazy = lazy_icon(path);
    // Without this, two null icons would pass all the comparisons that follow.
    QVERIFY(!lazy.isNull());
    const auto icon_mode = QIcon::Mode(mode);
    QCOMPARE(lazy.availableSizes(icon_mode), eager.availableSizes(icon_mode));
    QCOMPARE(lazy.actualSize(size, icon_mode), eager.actualSize(size, icon_mode));
    QCOMPARE(lazy.pixmap(size, icon_mode).toImage(), eager.pixmap(size, icon_mode).toImage());

    // Painted into a rectangle, as buttons and tabs draw them.
    const auto painted = [&](const QIcon &icon) {
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents; without the fill, the pixels around the icon could
        // differ between the two images.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // The size is cut to 56 so that the icon keeps a 4 pixel margin in the 64 pixel image:
        // 256x256 becomes 56x56, while 40x20 stays as it is.
        icon.paint(&painter, QRect(QPoint(4, 4), size.boundedTo(QSize(56, 56))), Qt::AlignCenter, icon_mode);
        return image;
    };
    QCOMPARE(painted(lazy), painted(eager));
}

// A missing file has to be noticed when the icon is made, though its contents are read later, so
// that callers can still test isNull().
void TestLazyIcon::missing_file_gives_a_null_icon()
{
    QTemporaryDir dir;
    QVERIFY(lazy_icon(dir.filePath("nothing.svg")).isNull());
    QVERIFY(lazy_icon(dir.filePath("nothing.svg")).pixmap(16, 16).isNull());
}

void TestLazyIcon::file_read_on_first_use()
{
    // The file is swapped after the icon was made: what it shows is what the
    // file holds when it is first drawn.
    QTemporaryDir dir;
    const QString path = dir.filePath("icon.png");
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QVERIFY(red.save(path));
    // Made while the file is still red. An icon that read its file here would show red below.
    const QIcon icon = lazy_icon(path);
    QImage blue(8, 8, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    QVERIFY(QFile::remove(path));
    QVERIFY(blue.save(path));
    QCOMPARE(icon.pixmap(8, 8).toImage().pixelColor(4, 4), QColor(Qt::blue));
    // Copies share what was read.
    const QIcon copy = icon;
    QCOMPARE(copy.pixmap(8, 8).toImage().pixelColor(4, 4), QColor(Qt::blue));
}

// The extension buttons are asked for with and without an option, because the rows call them made
// late only without one; the last row stands for icons outside that case.
void TestLazyIcon::style_gives_the_same_standard_icons_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<bool>("with_option");
    QTest::newRow("menu bar extension, made late") << int(QStyle::SP_ToolBarHorizontalExtensionButton) << false;
    QTest::newRow("vertical extension, made late") << int(QStyle::SP_ToolBarVerticalExtensionButton) << false;
    QTest::newRow("extension with an option") << int(QStyle::SP_ToolBarHorizontalExtensionButton) << true;
    QTest::newRow("any other icon") << int(QStyle::SP_DialogOkButton) << false;
}

void TestLazyIcon::style_gives_the_same_standard_icons()
{
    QFETCH(int, which);
    QFETCH(bool, with_option);
    const auto pixmap = QStyle::StandardPixmap(which);
    QStyleOption option;
    // Set to the direction that is not the default, so an option that got lost on the way could
    // show as a different arrow.
    option.direction = Qt::RightToLeft;
    QStyle *plain = QApplication::style();
    LazyIconStyle style;
    const QIcon expected = plain->standardIcon(pixmap, with_option ? &option : nullptr);
    const QIcon icon = style.standardIcon(pixmap, with_option ? &option : nullptr);
    QCOMPARE(icon.availableSizes(), expected.availableSizes());
    // Equal size lists do not prove equal pictures, so the pixels are compared too, at three
    // sizes.
    for (const int side : {8, 16, 32})
        QCOMPARE(icon.pixmap(side, side).toImage(), expected.pixmap(side, side).toImage());
}

QTEST_MAIN(TestLazyIcon)
#include "tst_lazy_icon.moc"
