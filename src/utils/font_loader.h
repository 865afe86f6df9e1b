#pragma once
// Registers the bundled fonts and sets the application's default font.

#include <QString>

#include <thread>

// Reads the system's font configuration (some fifty small files and the font
// caches) on a thread of its own while the application object and the
// platform start; the first text the window lays out needs it, and would
// otherwise read it then, on the user-interface thread. wait() before the
// first font is used, so the two never read it side by side. Does nothing
// where fonts are not configured that way.
class FontConfigurationWarmUp final {
public:
    FontConfigurationWarmUp();
    ~FontConfigurationWarmUp() { wait(); }
    FontConfigurationWarmUp(const FontConfigurationWarmUp &) = delete;
    FontConfigurationWarmUp &operator=(const FontConfigurationWarmUp &) = delete;
    void wait();

private:
    std::thread thread_;
};

// Registers every .ttf / .otf file of assets/fonts (exact lower-case suffix),
// printing one "[OK] Loaded font: ..." or "[ERROR] ..." line per file.
void load_custom_fonts();
// The same for any directory; used by load_custom_fonts and by tests.
void load_fonts_from(const QString &font_dir);
void set_default_font(int size = 10);
