#pragma once
// Automation files: one JSON document per automation in the automations directory.

#include "core/json_value.h"

#include <QString>

// {AUTOMATIONS_DIR}/{automation_name}.json
QString automation_file_path(const QString &automation_name);

// What the editor window gets when it opens an automation.
struct EditorLoadResult {
    bool ok = false;
    JsonObject data;   // the top-level object (completed); empty when !ok
    QString error;     // the failure's text when !ok
};

// Reads an automation for the editor: a missing file is created (with its
// directory) holding empty `nodes` and `connections`; a file lacking either
// member gets it appended and is rewritten whole (indent 2); a file that cannot
// be read, is not JSON or is not an object is left untouched and reported.
EditorLoadResult load_automation_for_editor(const QString &automation_name);
