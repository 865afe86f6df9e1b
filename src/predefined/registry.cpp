#include "predefined/registry.h"

namespace {
PredefinedNodeList &storage()
{
    static PredefinedNodeList types;
    return types;
}
} // namespace

PredefinedNodeType PredefinedNodeRegistry::register_node(PredefinedNodeType node_class)
{
    if (!node_class)
        return node_class;
    PredefinedNodeList &types = storage();
    for (auto &entry : types) {
        if (entry.first == node_class->name) {
            entry.second = node_class;
            return node_class;
        }
    }
    types.emplace_back(node_class->name, node_class);
    return node_class;
}

PredefinedNodeList PredefinedNodeRegistry::get_all_nodes() { return storage(); }

PredefinedNodeType PredefinedNodeRegistry::get_node(const QString &name)
{
    for (const auto &entry : storage())
        if (entry.first == name)
            return entry.second;
    return nullptr;
}

QStringList PredefinedNodeRegistry::get_node_names()
{
    QStringList names;
    for (const auto &entry : storage())
        names << entry.first;
    return names;
}

PredefinedNodeType register_predefined_node(PredefinedNodeType node_class)
{
    return PredefinedNodeRegistry::register_node(std::move(node_class));
}
