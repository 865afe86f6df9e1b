#pragma once
// Icons read from their file only when first drawn or asked about, so that
// building a window does not decode images it may never show (menu entries,
// the window icon on platforms that ignore it).

#include <QIcon>
#include <QString>

// An icon for the image file at path, loaded the first time anything needs
// its pixels or sizes; until then it costs no file access. A null icon when
// the file does not exist now.
QIcon lazy_icon(const QString &path);
