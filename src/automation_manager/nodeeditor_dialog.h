#pragma once
// Modal dialog to edit, test-run and save one node's code (stand-in until the dialog lands).

#include "core/json_value.h"

#include <QDialog>

class NodeWidget;

class NodeEditorDialog : public QDialog {
    Q_OBJECT
public:
    // inputs: the node's input map (an object), or a list of names; null counts as an empty list.
    explicit NodeEditorDialog(NodeWidget *node, const JsonValue &inputs = JsonValue(),
                              const QString &initial_code = QString(), QWidget *parent = nullptr);

    NodeWidget *node = nullptr;
    JsonValue inputs;
    // Null until Save; then {"code": text, "outputs": [names]}.
    JsonValue result_data;
};
