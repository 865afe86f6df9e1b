/*
 * Gets fonts ready in separate steps: a thread loads the Fontconfig configuration early, the font
 * files of a directory are registered with Qt's font database, and one family becomes the
 * application's default. A missing directory or an unreadable font is reported on the console and
 * does not stop the start.
 */
#include "utils/font_loader.h"

#include "core/base/app_paths.h"
#include "core/base/console_output.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <cstdio>

#ifdef QUORVEL_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

FontConfigurationWarmUp::FontConfigurationWarmUp()
{
#ifdef QUORVEL_HAVE_FONTCONFIG
    // The same call Qt's font database makes first: it loads the
    // configuration once for the whole process.
    thread_ = std::thread([] { FcInit(); });
#endif
}

void FontConfigurationWarmUp::wait()
{
    // A joined thread is no longer joinable, so the destructor's call after an explicit wait()
    // returns at once, as it does where no thread was started.
    if (thread_.joinable())
        thread_.join();
}

void load_fonts_from(const QString &font_dir)
{
    QDir dir(font_dir);
    if (!dir.exists()) {
        console_print(QStringLiteral("[WARN] Font dir not found: %1").arg(QDir(font_dir).absolutePath()));
        return;
    }
    // The directory's own listing order, not sorted.
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                              QDir::Unsorted);
    for (const QString &font_file : entries) {
        if (!font_file.endsWith(QLatin1String(".ttf")) && !font_file.endsWith(QLatin1String(".otf")))
            continue;
        const int id = QFontDatabase::addApplicationFont(dir.filePath(font_file));
        // Qt answers -1 for a file it cannot load; the loop still goes on to the next one.
        if (id == -1)
            console_print(QStringLiteral("[ERROR] Failed to load font: %1").arg(font_file));
        else
            console_print(QStringLiteral("[OK] Loaded font: %1").arg(font_file));
    }
}

void load_custom_fonts() { load_fonts_from(resource_path(QStringLiteral("assets/fonts"))); }

void set_default_font(int size)
{
    // Only names the family: if no such font is registered or installed, Qt substitutes another.
    QFont font(QStringLiteral("Poppins"));
    font.setPointSize(size);
    QApplication::setFont(font);
}
