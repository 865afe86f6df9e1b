#pragma once
// Registers the bundled fonts and sets the application's default font.

#include <QString>

// Registers every .ttf / .otf file of assets/fonts (exact lower-case suffix),
// printing one "[OK] Loaded font: ..." or "[ERROR] ..." line per file.
void load_custom_fonts();
// The same for any directory; used by load_custom_fonts and by tests.
void load_fonts_from(const QString &font_dir);
void set_default_font(int size = 10);
