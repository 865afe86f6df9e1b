#pragma once
// A predefined node type: a ready-written script with its display name,
// description, expected inputs and default outputs. Types carry no per-node state.

#include "core/base/json_value.h"

#include <QString>
#include <QStringList>

class PredefinedNode {
public:
    PredefinedNode();
    virtual ~PredefinedNode() = default;

    QString name;
    QString description;
    QString code;
    QStringList inputs;
    JsonObject outputs;

    // {name, description, code, inputs, outputs}
    JsonObject get_node_data() const;
};
