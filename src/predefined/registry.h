#pragma once
// The process-wide registry of predefined node types, by display name, in
// registration order. Holds the built-in types (register_predefined_nodes)
// before it is first read.

#include "predefined/base.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

using PredefinedNodeType = std::shared_ptr<const PredefinedNode>;
using PredefinedNodeList = std::vector<std::pair<QString, PredefinedNodeType>>;

class PredefinedNodeRegistry final {
public:
    PredefinedNodeRegistry() = delete;

    // Stores the type under its name and returns it; a name already present is
    // replaced and keeps its place in the order.
    static PredefinedNodeType register_node(PredefinedNodeType node_class);
    // A copy of the registry, in registration order.
    static PredefinedNodeList get_all_nodes();
    // The type registered under name, or null.
    static PredefinedNodeType get_node(const QString &name);
    static QStringList get_node_names();
};

// Registers the built-in types once per process (later calls change nothing);
// called before any window exists. Defined in registry_startup.cpp.
void register_predefined_nodes();

// Registers a type in the process-wide registry and returns it.
PredefinedNodeType register_predefined_node(PredefinedNodeType node_class);

// Makes a type and registers it.
template <class T>
PredefinedNodeType register_predefined_node()
{
    return register_predefined_node(std::make_shared<const T>());
}
