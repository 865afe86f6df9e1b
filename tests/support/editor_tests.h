#pragma once
// The state each test of the node editor's widgets starts from: an empty
// automations folder and no dialog answers left scripted by the test before.
// For the widget tests only (the dialog seam is in the widget library).

#include "core/base/app_paths.h"
#include "utils/dialog_provider.h"

#include <QDir>

namespace editor_tests {

// Removes every automation file and leaves their folder, empty.
inline void clear_automations()
{
    QDir(AUTOMATIONS_DIR()).removeRecursively();
    QDir().mkpath(AUTOMATIONS_DIR());
}

// For init(): no automation files, and every dialog fails the test again
// until the test scripts its answers.
inline void start_clean()
{
    clear_automations();
    DialogProvider::set_handler({});
}

} // namespace editor_tests
