/*
 * Carries out each kind of change to an automation document and takes it back again. Pushing a
 * command on the undo stack makes the stack call redo(), so the first application and every later
 * redo take the same path: the base class runs the subclass's apply() or revert(), which edits the
 * graph through the document, and then settles the save. Commands hold copies of the nodes,
 * connections or values they need to go back, and where indices are kept, the order of removal and
 * insertion keeps them valid. The document is held by plain pointer and must outlive its commands.
 */
#include "document/document_commands.h"

#include "document/automation_document.h"

#include <utility>

// save_after counts for undo and redo as well as the first application, so a change made with
// false never triggers a write by itself.
DocumentCommand::DocumentCommand(AutomationDocument *document, const QString &text, bool save_after)
    : document_(document), save_after_(save_after)
{
    setText(text);
}

void DocumentCommand::redo()
{
    apply();
    // The flag is cleared as it is read, so only the first redo counts as already on disk. After
    // an undo has written the earlier graph, a second redo has to save again.
    if (std::exchange(first_redo_synced_, false))
        document_->note_synced_change();
    else
        document_->save_change(save_after_);
}

void DocumentCommand::undo()
{
    revert();
    document_->save_change(save_after_);
}

// ---- AddNodeCommand ----

AddNodeCommand::AddNodeCommand(AutomationDocument *document, WorkflowNode node, int index)
    : DocumentCommand(document, QStringLiteral("Add node %1").arg(node.title)), node_(std::move(node)),
      index_(index)
{
}

void AddNodeCommand::apply()
{
    // A negative or too large index means the end, and the resolved value is kept: with 3 nodes,
    // -1 becomes 3, and a redo after an undo asks for 3 again.
    const int count = int(document()->graph().nodes.size());
    if (index_ < 0 || index_ > count)
        index_ = count;
    document()->insert_node(index_, node_);
}

void AddNodeCommand::revert()
{
    // By id: a reload since may have moved it.
    const int index = document()->node_index(node_.id);
    // The node is kept as it stood when removed, so a redo brings back that state and not the one
    // first given.
    if (index >= 0)
        node_ = document()->take_node(index);
}

// ---- DeleteNodeCommand ----

DeleteNodeCommand::DeleteNodeCommand(AutomationDocument *document, const QString &id)
    : DocumentCommand(document, QString()), id_(id), index_(document->node_index(id))
{
    if (index_ >= 0)
        node_ = document->graph().nodes[size_t(index_)];
    // The title is known only once the node has been copied, hence the empty text passed to the
    // base. An unknown id leaves index_ at -1 and the title empty.
    setText(QStringLiteral("Delete node %1").arg(node_.title));
    const auto &connections = document->graph().connections;
    for (size_t i = 0; i < connections.size(); ++i) {
        if (connections[i].source_id == id || connections[i].destination_id == id)
            connections_.emplace_back(int(i), connections[i]);
    }
}

void DeleteNodeCommand::apply()
{
    // Looked up anew at each redo: a reload since may have moved things.
    index_ = document()->node_index(id_);
    // index_ stays -1 here, which also turns the matching revert() into a no-op.
    if (index_ < 0)
        return;
    // Without this the entries gathered by the constructor or an earlier redo would be taken a
    // second time, at indices that no longer fit.
    connections_.clear();
    const auto &connections = document()->graph().connections;
    for (size_t i = 0; i < connections.size(); ++i) {
        if (connections[i].source_id == id_ || connections[i].destination_id == id_)
            connections_.emplace_back(int(i), connections[i]);
    }
    // From the back, so that the indices still to come stay right.
    for (auto it = connections_.rbegin(); it != connections_.rend(); ++it)
        document()->take_connection(it->first);
    node_ = document()->take_node(index_);
}

void DeleteNodeCommand::revert()
{
    // Nothing was removed, or a node with this id is there again; inserting would give the graph
    // two nodes with one id.
    if (index_ < 0 || document()->node_index(id_) >= 0)
        return;
    // The connections go back in ascending order, the reverse of their removal. If 1 and 3 of five
    // were taken, 3 went first; inserting at 1 and then at 3 restores all five places, as each
    // index counts the ones before it.
    document()->insert_node(index_, node_);
    for (const auto &[index, connection] : connections_)
        document()->insert_connection(index, connection);
}

// ---- MoveNodeCommand ----

MoveNodeCommand::MoveNodeCommand(AutomationDocument *document, const QString &id, const QPointF &from,
                                 const QPointF &to, int gesture)
    : DocumentCommand(document, QStringLiteral("Move node")), node_id_(id), from_(from), to_(to), gesture_(gesture)
{
}

bool MoveNodeCommand::mergeWith(const QUndoCommand *other)
{
    // The stack has already run redo() on the newer command when it asks for a merge, so only the
    // end position is taken over and nothing is applied here. Gesture 0 never merges.
    const auto *move = dynamic_cast<const MoveNodeCommand *>(other);
    if (!move || !gesture_ || move->gesture_ != gesture_ || move->node_id_ != node_id_)
        return false;
    // from_ stays at the start of the drag: steps 0 to 5 and 5 to 9 become 0 to 9, and one undo
    // returns to 0.
    to_ = move->to_;
    // A drag that ends where it began leaves nothing to undo.
    setObsolete(to_ == from_);
    return true;
}

void MoveNodeCommand::apply() { document()->set_position(node_id_, to_); }

void MoveNodeCommand::revert() { document()->set_position(node_id_, from_); }

// ---- RenameNodeCommand ----

RenameNodeCommand::RenameNodeCommand(AutomationDocument *document, const QString &id, const QString &from,
                                     const QString &to)
    : DocumentCommand(document, QStringLiteral("Rename node %1").arg(to)), node_id_(id), from_(from), to_(to)
{
}

// Without an id() of its own this command never merges, so each rename remains a separate undo
// step.
void RenameNodeCommand::apply() { document()->set_title(node_id_, to_); }

void RenameNodeCommand::revert() { document()->set_title(node_id_, from_); }

// ---- ConnectCommand ----

ConnectCommand::ConnectCommand(AutomationDocument *document, WorkflowConnection connection, int index)
    : DocumentCommand(document, QStringLiteral("Connect nodes")), connection_(std::move(connection)), index_(index)
{
}

void ConnectCommand::apply()
{
    const int count = int(document()->graph().connections.size());
    if (index_ < 0 || index_ > count)
        index_ = count;
    document()->insert_connection(index_, connection_);
}

void ConnectCommand::revert()
{
    // index_ serves only as a hint; the connection is found by equality, since its place may have
    // changed.
    const int index = document()->connection_index(connection_, index_);
    if (index >= 0)
        connection_ = document()->take_connection(index);
}

// ---- DisconnectCommand ----

DisconnectCommand::DisconnectCommand(AutomationDocument *document, int index)
    : DocumentCommand(document, QStringLiteral("Remove connection")), index_(index)
{
    // An index out of range becomes -1, which makes both apply() and revert() do nothing.
    if (index_ >= 0 && size_t(index_) < document->graph().connections.size())
        connection_ = document->graph().connections[size_t(index_)];
    else
        index_ = -1;
}

void DisconnectCommand::apply()
{
    if (index_ < 0)
        return;
    const int index = document()->connection_index(connection_, index_);
    if (index >= 0)
        connection_ = document()->take_connection(index);
}

void DisconnectCommand::revert()
{
    if (index_ >= 0)
        document()->insert_connection(index_, connection_);
}

// ---- SetCodeCommand ----

SetCodeCommand::SetCodeCommand(AutomationDocument *document, const QString &id, const QString &from,
                               const QString &to)
    : DocumentCommand(document, QStringLiteral("Edit code")), node_id_(id), from_(from), to_(to)
{
}

void SetCodeCommand::apply() { document()->set_code(node_id_, to_); }

void SetCodeCommand::revert() { document()->set_code(node_id_, from_); }

// ---- SetOutputsCommand ----

SetOutputsCommand::SetOutputsCommand(AutomationDocument *document, std::vector<Change> changes, bool save_after)
    : DocumentCommand(document, QStringLiteral("Store outputs"), save_after), changes_(std::move(changes))
{
}

void SetOutputsCommand::apply()
{
    for (const Change &change : changes_)
        document()->set_outputs(change.node_id, change.to);
}

void SetOutputsCommand::revert()
{
    // Backwards, so that a node listed twice ends at its oldest value: with changes 1 to 2 and 2
    // to 3, undo sets 2 and then 1, while forward order would leave 2.
    for (auto it = changes_.rbegin(); it != changes_.rend(); ++it)
        document()->set_outputs(it->node_id, it->from);
}

// ---- MoveNodesCommand ----

MoveNodesCommand::MoveNodesCommand(AutomationDocument *document, std::vector<Move> moves, int gesture)
    : DocumentCommand(document, QStringLiteral("Move %1 nodes").arg(moves.size())), moves_(std::move(moves)),
      gesture_(gesture)
{
}

bool MoveNodesCommand::mergeWith(const QUndoCommand *other)
{
    const auto *move = dynamic_cast<const MoveNodesCommand *>(other);
    if (!move || !gesture_ || move->gesture_ != gesture_ || move->moves_.size() != moves_.size())
        return false;
    // Both commands must list the same nodes in the same order. All ids are compared before any
    // position is touched, so a refused merge leaves this command unchanged.
    for (size_t i = 0; i < moves_.size(); ++i)
        if (move->moves_[i].node_id != moves_[i].node_id)
            return false;
    bool back_where_it_began = true;
    for (size_t i = 0; i < moves_.size(); ++i) {
        moves_[i].to = move->moves_[i].to;
        // One node that ends elsewhere is enough to keep the step in the history.
        back_where_it_began = back_where_it_began && moves_[i].to == moves_[i].from;
    }
    setObsolete(back_where_it_began);
    return true;
}

void MoveNodesCommand::apply()
{
    for (const Move &move : moves_)
        document()->set_position(move.node_id, move.to);
}

void MoveNodesCommand::revert()
{
    for (const Move &move : moves_)
        document()->set_position(move.node_id, move.from);
}

// ---- DeleteNodesCommand ----

DeleteNodesCommand::DeleteNodesCommand(AutomationDocument *document, const QStringList &ids)
    : DocumentCommand(document, QString())
{
    const AutomationGraph &graph = document->graph();
    // Walking the graph instead of ids gives ascending indices and skips unknown or repeated ids.
    for (size_t i = 0; i < graph.nodes.size(); ++i)
        if (ids.contains(graph.nodes[i].id))
            nodes_.emplace_back(int(i), graph.nodes[i]);
    for (size_t i = 0; i < graph.connections.size(); ++i) {
        const WorkflowConnection &c = graph.connections[i];
        // A connection between two of the deleted nodes meets both conditions but is recorded
        // once.
        if (ids.contains(c.source_id) || ids.contains(c.destination_id))
            connections_.emplace_back(int(i), c);
    }
    setText(nodes_.size() == 1 ? QStringLiteral("Delete node %1").arg(nodes_.front().second.title)
                               : QStringLiteral("Delete %1 nodes").arg(nodes_.size()));
}

void DeleteNodesCommand::apply()
{
    // From the back, so that the indices still to come stay right.
    for (auto it = connections_.rbegin(); it != connections_.rend(); ++it)
        document()->take_connection(it->first);
    for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it)
        it->second = document()->take_node(it->first);
}

void DeleteNodesCommand::revert()
{
    // Ascending, so each node finds those before it already in place; the nodes come back before
    // the connections that name them.
    for (const auto &[index, node] : nodes_)
        document()->insert_node(index, node);
    for (const auto &[index, connection] : connections_)
        document()->insert_connection(index, connection);
}

// ---- AddNodesCommand ----

AddNodesCommand::AddNodesCommand(AutomationDocument *document, std::vector<WorkflowNode> nodes,
                                 std::vector<WorkflowConnection> connections, const QString &text)
    : DocumentCommand(document, text), nodes_(std::move(nodes)), connections_(std::move(connections))
{
}

void AddNodesCommand::apply()
{
    // Taken afresh at each redo, because the graph's size may differ by then. With 4 nodes
    // present, a piece of 3 lands at 4, 5 and 6.
    first_node_ = int(document()->graph().nodes.size());
    for (size_t i = 0; i < nodes_.size(); ++i)
        document()->insert_node(first_node_ + int(i), nodes_[i]);
    first_connection_ = int(document()->graph().connections.size());
    for (size_t i = 0; i < connections_.size(); ++i)
        document()->insert_connection(first_connection_ + int(i), connections_[i]);
}

void AddNodesCommand::revert()
{
    // Last first, so that removing one does not shift those still to be taken. Connections go
    // before the nodes they join.
    for (int i = int(connections_.size()) - 1; i >= 0; --i)
        connections_[size_t(i)] = document()->take_connection(first_connection_ + i);
    for (int i = int(nodes_.size()) - 1; i >= 0; --i)
        nodes_[size_t(i)] = document()->take_node(first_node_ + i);
}

// ---- ReloadCommand ----

ReloadCommand::ReloadCommand(AutomationDocument *document, AutomationGraph before, AutomationGraph after, bool synced)
    : DocumentCommand(document, QStringLiteral("Reload from disk")), before_(std::move(before)), after_(std::move(after))
{
    // A member of the base class cannot stand in this constructor's initializer list, so it is set
    // here, before the push runs the first redo.
    first_redo_synced_ = synced;
}

void ReloadCommand::apply() { document()->replace_graph(after_); }

void ReloadCommand::revert() { document()->replace_graph(before_); }
