#pragma once
// At most one editor window per automation: every opener asks here, and an
// automation whose editor is still open gets that window back instead of a
// second one (two editors of one file would each overwrite the other's work).

#include <QString>

class NodeEditorWindow;

class OpenEditors final {
public:
    OpenEditors() = delete;

    // The open editor of the automation, or null. Two names denote the same
    // automation when they are equal or name the same file (letter case on a
    // file system that ignores it).
    static NodeEditorWindow *find(const QString &automation_name);

    // The open editor of the automation brought forward, or a new one (not yet
    // shown) when none is open; created tells which.
    static NodeEditorWindow *open(const QString &automation_name, bool *created = nullptr);

    // Shows the window, un-minimises it, raises it and gives it the focus.
    static void bring_forward(NodeEditorWindow *editor);

    // Every editor that is open now.
    static QList<NodeEditorWindow *> all();
};
