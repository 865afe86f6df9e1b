// Registration of the bundled fonts and the console lines it prints.
#include "core/base/app_paths.h"
#include "utils/font_loader.h"
#include "support/stdout_capture.h"

#include <QApplication>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Runs fn and returns what it printed.
template <typename Fn> QString capture_stdout(Fn fn)
{
    // The capture has to exist before fn runs, and finish() is called after it, so the result
    // holds just what fn printed.
    StdoutCapture capture;
    fn();
    return capture.finish();
}
} // namespace

class TestFontLoader : public QObject {
    Q_OBJECT
private slots:
    void registers_only_lower_case_font_files();
    void missing_directory_warns();
    void bundled_fonts_and_default();
};

// The name's ending alone picks the files: Extra.otf is a copy of a .ttf and loads, while
// Other.TTF is a valid font yet gets no line, just like notes.txt. Broken.ttf is picked by its
// ending and then fails with an error line, without stopping the others.
void TestFontLoader::registers_only_lower_case_font_files()
{
    QTemporaryDir dir;
    const QString poppins = resource_path("assets/fonts/Poppins-Regular.ttf");
    QVERIFY(QFile::copy(poppins, dir.filePath("Poppins-Regular.ttf")));
    QVERIFY(QFile::copy(poppins, dir.filePath("Extra.otf")));
    QVERIFY(QFile::copy(poppins, dir.filePath("Other.TTF")));
    QFile notes(dir.filePath("notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a font");
    notes.close();
    QFile broken(dir.filePath("Broken.ttf"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a font either");
    broken.close();

    const QString out = capture_stdout([&] { load_fonts_from(dir.path()); });
    // Sorted so that the test does not depend on the order in which the folder is read. The whole
    // list is compared, so a line for a skipped file would fail it.
    QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    lines.sort();
    QCOMPARE(lines, (QStringList{"[ERROR] Failed to load font: Broken.ttf", "[OK] Loaded font: Extra.otf",
                                 "[OK] Loaded font: Poppins-Regular.ttf"}));
}

void TestFontLoader::missing_directory_warns()
{
    QTemporaryDir dir;
    // A path inside a fresh temporary folder, never created, so it cannot exist.
    const QString missing = dir.filePath("fonts");
    const QString out = capture_stdout([&] { load_fonts_from(missing); });
    QCOMPARE(out, QStringLiteral("[WARN] Font dir not found: %1\n").arg(missing));
}

void TestFontLoader::bundled_fonts_and_default()
{
    const QString out = capture_stdout([] { load_custom_fonts(); });
    for (const char *font : {"Poppins-Regular.ttf", "Poppins-Medium.ttf", "Poppins-SemiBold.ttf"})
        QVERIFY(out.contains(QStringLiteral("[OK] Loaded font: %1\n").arg(QLatin1String(font))));
    // Needed besides the check of the default font: QFont::family() returns the requested name
    // even when no such family is registered.
    QVERIFY(QFontDatabase::families().contains("Poppins"));
    set_default_font();
    QCOMPARE(QApplication::font().family(), QStringLiteral("Poppins"));
    QCOMPARE(QApplication::font().pointSize(), 10);
}

QTEST_MAIN(TestFontLoader)
#include "tst_font_loader.moc"
