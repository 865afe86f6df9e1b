/*
 * Compares automation graphs by what their files would hold, and merges two changed graphs through
 * their common base. The merge indexes the nodes of all three graphs by id, walks theirs and then
 * ours to build the node list, and treats the connections the same way. Nodes come first because
 * the ids that were kept decide at the end which connections may stay. The indexes point into the
 * graphs passed in, so those must not change during a merge.
 */
#include "core/automation/graph_merge.h"

#include <QHash>
#include <QSet>
#include <cmath>

namespace {

// Truncates as the file does: 10.2 and 10.7 both become 10 and count as the same place.
bool same_position(const QPointF &a, const QPointF &b)
{
    return std::trunc(a.x()) == std::trunc(b.x()) && std::trunc(a.y()) == std::trunc(b.y());
}

// The pointers go into graph.nodes and last only as long as that vector is left alone. Where an id
// occurs twice, the later node replaces the earlier one.
QHash<QString, const WorkflowNode *> nodes_by_id(const AutomationGraph &graph)
{
    QHash<QString, const WorkflowNode *> by_id;
    by_id.reserve(qsizetype(graph.nodes.size()));
    for (const WorkflowNode &node : graph.nodes)
        by_id.insert(node.id, &node);
    return by_id;
}

bool contains(const std::vector<WorkflowConnection> &list, const WorkflowConnection &c)
{
    for (const WorkflowConnection &other : list) {
        if (same_connection(other, c))
            return true;
    }
    return false;
}

// ours's changes to one node, laid over theirs's version of it.
WorkflowNode merge_node(const WorkflowNode *base, const WorkflowNode &ours, const WorkflowNode &theirs)
{
    if (!base)
        return ours; // both added a node of this id: this writer's
    // Starting from theirs keeps its edits in every field ours left alone: a title changed here
    // and code changed there both survive.
    WorkflowNode merged = theirs;
    if (ours.title != base->title)
        merged.title = ours.title;
    if (ours.code != base->code)
        merged.code = ours.code;
    // Compared in saved form, so a list of names that became {name: null, ...} by a save is not
    // taken for an edit.
    if (!(saved_node_outputs(ours.outputs) == saved_node_outputs(base->outputs)))
        merged.outputs = ours.outputs;
    // Unlike same_position, this sees fractions: a move from 10.2 to 10.7 is a change by ours.
    // Without one, a base of 10.7 that theirs holds as 10 goes back to 10.7, while 25 in theirs is
    // a real move and stays.
    if (ours.position != base->position)
        merged.position = ours.position;
    else if (same_position(theirs.position, base->position))
        merged.position = base->position; // the file only lost the fraction
    return merged;
}

} // namespace

bool same_saved_node(const WorkflowNode &a, const WorkflowNode &b)
{
    return a.id == b.id && a.title == b.title && a.code == b.code && same_position(a.position, b.position)
           && saved_node_outputs(a.outputs) == saved_node_outputs(b.outputs);
}

bool same_connection(const WorkflowConnection &a, const WorkflowConnection &b)
{
    return a.source_id == b.source_id && a.destination_id == b.destination_id
           && a.source_port_type == b.source_port_type && a.destination_port_type == b.destination_port_type;
}

// Order matters: the same nodes in another sequence make a different file. The sizes are compared
// first because the loops index b by a's length.
bool same_saved_graph(const AutomationGraph &a, const AutomationGraph &b)
{
    if (a.nodes.size() != b.nodes.size() || a.connections.size() != b.connections.size())
        return false;
    for (size_t i = 0; i < a.nodes.size(); ++i) {
        if (!same_saved_node(a.nodes[i], b.nodes[i]))
            return false;
    }
    for (size_t i = 0; i < a.connections.size(); ++i) {
        if (!same_connection(a.connections[i], b.connections[i]))
            return false;
    }
    return true;
}

AutomationGraph merge_graphs(const AutomationGraph &base, const AutomationGraph &ours, const AutomationGraph &theirs)
{
    const QHash<QString, const WorkflowNode *> base_nodes = nodes_by_id(base);
    const QHash<QString, const WorkflowNode *> our_nodes = nodes_by_id(ours);
    const QHash<QString, const WorkflowNode *> their_nodes = nodes_by_id(theirs);

    AutomationGraph merged;
    merged.nodes.reserve(theirs.nodes.size() + ours.nodes.size());
    // Ids already in merged.nodes: this stops duplicates in both node loops and later tells which
    // connections still have their two ends.
    QSet<QString> kept;
    for (const WorkflowNode &their : theirs.nodes) {
        const WorkflowNode *base_node = base_nodes.value(their.id);
        const WorkflowNode *our = our_nodes.value(their.id);
        // The deletion wins even if theirs edited the node meanwhile.
        if (base_node && !our)
            continue; // this writer deleted it
        if (kept.contains(their.id))
            continue;
        merged.nodes.push_back(our ? merge_node(base_node, *our, their) : their);
        kept.insert(their.id);
    }
    for (const WorkflowNode &our : ours.nodes) {
        // Added by this writer; a node of base that theirs lacks was deleted there.
        if (!kept.contains(our.id) && !base_nodes.contains(our.id) && !their_nodes.contains(our.id)) {
            merged.nodes.push_back(our);
            kept.insert(our.id);
        }
    }

    // A connection has no fields to merge, so it is either there or not: theirs stay unless base
    // had them and ours no longer does.
    for (const WorkflowConnection &their : theirs.connections) {
        const bool deleted_here = contains(base.connections, their) && !contains(ours.connections, their);
        if (!deleted_here && !contains(merged.connections, their))
            merged.connections.push_back(their);
    }
    // One that base also had but theirs lacks was deleted there and is not brought back.
    for (const WorkflowConnection &our : ours.connections) {
        if (!contains(base.connections, our) && !contains(merged.connections, our))
            merged.connections.push_back(our);
    }
    // Has to come after both loops: when ours deletes a node that theirs has just connected, that
    // connection passes the checks above and only loses its end here.
    std::erase_if(merged.connections, [&kept](const WorkflowConnection &c) {
        return !kept.contains(c.source_id) || !kept.contains(c.destination_id);
    });
    return merged;
}
