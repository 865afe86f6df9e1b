#pragma once
// Three-way merge of automation graphs: what one writer changed since the
// content both started from, laid over what another writer saved meanwhile.
// Nodes are matched by id and merged field by field, connections by their
// four members, so two writers that touched different things both keep theirs.

#include "core/automation/automation_graph.h"

// Whether two nodes would be written alike (positions as the file holds them,
// truncated toward zero; outputs in their saved form).
bool same_saved_node(const WorkflowNode &a, const WorkflowNode &b);
bool same_connection(const WorkflowConnection &a, const WorkflowConnection &b);
// Whether two graphs would be written as the same file.
bool same_saved_graph(const AutomationGraph &a, const AutomationGraph &b);

// base: the content both writers started from; ours: base with this writer's
// changes; theirs: what the other writer saved. The result starts from theirs
// (its order, its nodes and connections) and applies ours's changes to it:
// a field ours changed takes ours's value (ours wins where both changed the
// same field), a node ours added is appended, a node ours deleted is gone, and
// the same for connections. A connection left naming a missing node is dropped.
AutomationGraph merge_graphs(const AutomationGraph &base, const AutomationGraph &ours, const AutomationGraph &theirs);
