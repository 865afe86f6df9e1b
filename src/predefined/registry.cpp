/*
 * Keeps the node types in one list, searched in order by exact, case-sensitive name. Reads and
 * registrations both make sure the built-in types are in first.
 */
#include "predefined/registry.h"

namespace {
// A function-local static is built on first use, so registering does not depend on the
// initialisation order of globals.
PredefinedNodeList &storage()
{
    static PredefinedNodeList types;
    return types;
}

// The registry as readers see it: the built-in types are always in it.
const PredefinedNodeList &filled()
{
    register_predefined_nodes();
    return storage();
}
} // namespace

PredefinedNodeType PredefinedNodeRegistry::register_node(PredefinedNodeType node_class)
{
    if (!node_class)
        return node_class;
    // The built-in types come first, whoever registers first.
    register_predefined_nodes();
    PredefinedNodeList &types = storage();
    for (auto &entry : types) {
        if (entry.first == node_class->name) {
            // Only the pointer changes; whoever still holds the old type keeps it alive through
            // its shared_ptr.
            entry.second = node_class;
            return node_class;
        }
    }
    types.emplace_back(node_class->name, node_class);
    return node_class;
}

PredefinedNodeList PredefinedNodeRegistry::get_all_nodes() { return filled(); }

PredefinedNodeType PredefinedNodeRegistry::get_node(const QString &name)
{
    for (const auto &entry : filled())
        if (entry.first == name)
            return entry.second;
    return nullptr;
}

QStringList PredefinedNodeRegistry::get_node_names()
{
    QStringList names;
    for (const auto &entry : filled())
        names << entry.first;
    return names;
}

PredefinedNodeType register_predefined_node(PredefinedNodeType node_class)
{
    return PredefinedNodeRegistry::register_node(std::move(node_class));
}
