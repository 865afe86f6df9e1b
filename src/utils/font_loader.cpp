#include "utils/font_loader.h"

#include "core/app_paths.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <cstdio>

namespace {
void print_line(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}
} // namespace

void load_fonts_from(const QString &font_dir)
{
    QDir dir(font_dir);
    if (!dir.exists()) {
        print_line(QStringLiteral("[WARN] Font dir not found: %1").arg(QDir(font_dir).absolutePath()));
        return;
    }
    // The directory's own listing order, not sorted.
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                              QDir::Unsorted);
    for (const QString &font_file : entries) {
        if (!font_file.endsWith(QLatin1String(".ttf")) && !font_file.endsWith(QLatin1String(".otf")))
            continue;
        const int id = QFontDatabase::addApplicationFont(dir.filePath(font_file));
        if (id == -1)
            print_line(QStringLiteral("[ERROR] Failed to load font: %1").arg(font_file));
        else
            print_line(QStringLiteral("[OK] Loaded font: %1").arg(font_file));
    }
}

void load_custom_fonts() { load_fonts_from(resource_path(QStringLiteral("assets/fonts"))); }

void set_default_font(int size)
{
    QFont font(QStringLiteral("Poppins"));
    font.setPointSize(size);
    QApplication::setFont(font);
}
