/*
 * Keeps one process-wide list of guarded pointers to editor windows and searches it before
 * creating another. Lookups go from open through find to all, which first drops entries whose
 * window has been destroyed. An editor otherwise leaves the list when it emits closed, even if the
 * object lives on.
 */
#include "automation_manager/open_editors.h"

#include "automation_manager/node_editor_window.h"
#include "core/automation/automation_file.h"

#include <QList>
#include <QPointer>

namespace {

// An editor counts as open from its creation until its close; an editor that
// its opener keeps after the close (hidden) no longer counts.
QList<QPointer<NodeEditorWindow>> &tracked()
{
    static QList<QPointer<NodeEditorWindow>> editors;
    return editors;
}

bool same_automation(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    const QString path_a = automation_file_path(a);
    const QString path_b = automation_file_path(b);
    // Two names without a path both give an empty string, which must not make them the same
    // automation.
    return !path_a.isEmpty() && !path_b.isEmpty() && same_file(path_a, path_b);
}

} // namespace

QList<NodeEditorWindow *> OpenEditors::all()
{
    QList<NodeEditorWindow *> editors;
    tracked().removeIf([](const QPointer<NodeEditorWindow> &e) { return e.isNull(); });
    for (const QPointer<NodeEditorWindow> &editor : std::as_const(tracked()))
        editors << editor.data();
    return editors;
}

NodeEditorWindow *OpenEditors::find(const QString &automation_name)
{
    for (NodeEditorWindow *editor : all()) {
        if (same_automation(editor->automation_name, automation_name))
            return editor;
    }
    return nullptr;
}

NodeEditorWindow *OpenEditors::open(const QString &automation_name, bool *created)
{
    if (NodeEditorWindow *editor = find(automation_name)) {
        if (created)
            *created = false;
        bring_forward(editor);
        return editor;
    }
    auto *editor = new NodeEditorWindow(automation_name);
    tracked().append(editor);
    // The editor is also the context object, so the connection ends with it and the captured
    // pointer cannot outlive the window.
    QObject::connect(editor, &NodeEditorWindow::closed, editor, [editor] {
        tracked().removeIf([editor](const QPointer<NodeEditorWindow> &e) { return e.isNull() || e == editor; });
    });
    if (created)
        *created = true;
    return editor;
}

void OpenEditors::bring_forward(NodeEditorWindow *editor)
{
    if (!editor)
        return;
    // Clears only the minimised bit, so a maximised window comes back maximised.
    editor->setWindowState(editor->windowState() & ~Qt::WindowMinimized);
    editor->show();
    editor->raise();
    editor->activateWindow();
}
