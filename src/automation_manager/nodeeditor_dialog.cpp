/*
 * Sets up a modal 1200 by 800 dialog holding the given node and inputs.
 */
#include "automation_manager/nodeeditor_dialog.h"

NodeEditorDialog::NodeEditorDialog(NodeWidget *node_, const JsonValue &inputs_, const QString &, QWidget *parent)
    : QDialog(parent), node(node_), inputs(inputs_)
{
    setModal(true);
    resize(1200, 800);
}
