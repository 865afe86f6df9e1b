// The canvas's antialiased lines: where they cover, how runs of one curve
// join, and that clipping and drawing band by band change no pixel.
#include "canvasmanager/line_raster.h"

#include <QtTest>

namespace {
constexpr QRgb BLACK = 0xff000000u;
constexpr QRgb GOLD = 0xffffd700u;

QImage blank(QSize size = {64, 32})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(BLACK);
    return image;
}

QImage drawn(const QList<QLineF> &lines, QRect clip = QRect(0, 0, 64, 32))
{
    QImage image = blank();
    draw_antialiased_lines(image, QPoint(0, 0), lines, 2.0, GOLD, 1.0, clip);
    return image;
}
} // namespace

class TestLineRaster : public QObject {
    Q_OBJECT
private slots:
    void horizontal_line_covers_its_pixels()
    {
        const QImage image = drawn({QLineF(5, 10, 50, 10)});
        // Two pixels high (rows 9 and 10), columns whose centres lie in [5, 50).
        QCOMPARE(image.pixel(5, 9), GOLD);
        QCOMPARE(image.pixel(49, 10), GOLD);
        QCOMPARE(image.pixel(4, 9), BLACK);
        QCOMPARE(image.pixel(50, 10), BLACK);
        QCOMPARE(image.pixel(20, 8), BLACK);
        QCOMPARE(image.pixel(20, 11), BLACK);
    }

    void half_covered_pixels_are_blended()
    {
        const QImage image = drawn({QLineF(5, 10.5, 50, 10.5)});
        // From 9.5 to 11.5: half of row 9, all of row 10, half of row 11.
        QCOMPARE(image.pixel(20, 10), GOLD);
        for (int row : {9, 11}) {
            const QColor c = QColor::fromRgb(image.pixel(20, row));
            QVERIFY2(c.red() > 110 && c.red() < 145 && c.blue() == 0, qPrintable(c.name()));
        }
    }

    void same_pixels_as_one_line_data()
    {
        QTest::addColumn<QList<QLineF>>("lines");
        QTest::addColumn<QList<QLineF>>("whole");
        QTest::addColumn<QRect>("clip");
        const QRect all(0, 0, 64, 32);
        QTest::newRow("two runs joined off a pixel centre")
            << QList<QLineF>{QLineF(0, 10.3, 20.7, 10.3), QLineF(20.7, 10.3, 40, 10.3)}
            << QList<QLineF>{QLineF(0, 10.3, 40, 10.3)} << all;
        QTest::newRow("steep runs joined")
            << QList<QLineF>{QLineF(10, 1, 13, 15.4), QLineF(13, 15.4, 16, 29.8)}
            << QList<QLineF>{QLineF(10, 1, 16, 29.8)} << all;
        QTest::newRow("runs drawn backward")
            << QList<QLineF>{QLineF(40, 20.25, 25.5, 13.0), QLineF(25.5, 13.0, 3, 1.75)}
            << QList<QLineF>{QLineF(3, 1.75, 40, 20.25)} << all;
    }
    void same_pixels_as_one_line()
    {
        QFETCH(QList<QLineF>, lines);
        QFETCH(QList<QLineF>, whole);
        QFETCH(QRect, clip);
        QCOMPARE(drawn(lines, clip), drawn(whole, clip));
    }

    void clipping_and_bands_change_no_pixel()
    {
        const QList<QLineF> lines{QLineF(-5, 3, 70, 28.5), QLineF(30, -4, 33.3, 40), QLineF(2, 16.25, 61, 16.25)};
        const QImage whole = drawn(lines);
        // Clipped: the same inside the clip, untouched outside.
        const QRect clip(10, 5, 30, 17);
        const QImage clipped = drawn(lines, clip);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x)
                QCOMPARE(clipped.pixel(x, y), clip.contains(x, y) ? whole.pixel(x, y) : BLACK);
        // Drawn band by band into a small image whose top-left is the band's corner.
        for (int top = 0; top < 32; top += 8) {
            QImage band = blank({64, 8});
            draw_antialiased_lines(band, QPoint(0, top), lines, 2.0, GOLD, 1.0, QRect(0, top, 64, 8));
            QCOMPARE(band, whole.copy(0, top, 64, 8));
        }
    }

    void device_pixel_ratio_scales_the_stroke()
    {
        QImage image = blank();
        draw_antialiased_lines(image, QPoint(0, 0), {QLineF(2, 5, 20, 5)}, 2.0, GOLD, 2.0, image.rect());
        // Logical y 5 is device 10, two logical pixels are four device pixels: rows 8 to 11.
        for (int row = 8; row <= 11; ++row)
            QCOMPARE(image.pixel(20, row), GOLD);
        QCOMPARE(image.pixel(20, 7), BLACK);
        QCOMPARE(image.pixel(20, 12), BLACK);
    }

    void lines_far_away_or_not_finite_draw_nothing()
    {
        const QImage image = drawn({QLineF(1e9, 5, 2e9, 5), QLineF(qQNaN(), 1, 5, 5), QLineF(-3e7, 100, 3e7, 100),
                                    QLineF(10, 10, 10, 10)});
        QCOMPARE(image, blank());
    }
};

QTEST_GUILESS_MAIN(TestLineRaster)
#include "tst_line_raster.moc"
