#pragma once
// The changes of an automation document, one undoable command per kind. Each
// applies its change through the document (which emits the matching signals)
// and then saves the file; undo and redo save the same way.

#include "core/automation/automation_graph.h"
#include "core/automation/workflow_model.h"

#include <QPointF>
#include <QStringList>
#include <QUndoCommand>
#include <utility>
#include <vector>

class AutomationDocument;

// What every command shares: its document, and the save after each apply.
class DocumentCommand : public QUndoCommand {
public:
    void redo() final;
    void undo() final;

protected:
    DocumentCommand(AutomationDocument *document, const QString &text, bool save_after = true);
    virtual void apply() = 0;
    virtual void revert() = 0;
    AutomationDocument *document() const { return document_; }
    // The first redo brings about what the file holds already: it is not saved.
    bool first_redo_synced_ = false;

private:
    AutomationDocument *document_;
    bool save_after_;
};

// Adds one node at index (-1: at the end).
class AddNodeCommand final : public DocumentCommand {
public:
    AddNodeCommand(AutomationDocument *document, WorkflowNode node, int index = -1);

private:
    void apply() override;
    void revert() override;
    WorkflowNode node_;
    int index_;
};

// Removes one node and every connection at its ports; undo puts them back where they were.
class DeleteNodeCommand final : public DocumentCommand {
public:
    DeleteNodeCommand(AutomationDocument *document, const QString &id);

private:
    void apply() override;
    void revert() override;
    QString id_;
    int index_ = -1;
    WorkflowNode node_;
    std::vector<std::pair<int, WorkflowConnection>> connections_; // ascending index
};

// Moves one node; the steps of one drag (same gesture) merge.
class MoveNodeCommand final : public DocumentCommand {
public:
    MoveNodeCommand(AutomationDocument *document, const QString &id, const QPointF &from, const QPointF &to,
                    int gesture = 0);
    int id() const override { return gesture_ ? 1 : -1; }
    bool mergeWith(const QUndoCommand *other) override;

private:
    void apply() override;
    void revert() override;
    QString node_id_;
    QPointF from_;
    QPointF to_;
    int gesture_;
};

class RenameNodeCommand final : public DocumentCommand {
public:
    RenameNodeCommand(AutomationDocument *document, const QString &id, const QString &from, const QString &to);

private:
    void apply() override;
    void revert() override;
    QString node_id_;
    QString from_;
    QString to_;
};

// Adds one connection at index (-1: at the end).
class ConnectCommand final : public DocumentCommand {
public:
    ConnectCommand(AutomationDocument *document, WorkflowConnection connection, int index = -1);

private:
    void apply() override;
    void revert() override;
    WorkflowConnection connection_;
    int index_;
};

// Removes the connection at index.
class DisconnectCommand final : public DocumentCommand {
public:
    DisconnectCommand(AutomationDocument *document, int index);

private:
    void apply() override;
    void revert() override;
    int index_;
    WorkflowConnection connection_;
};

class SetCodeCommand final : public DocumentCommand {
public:
    SetCodeCommand(AutomationDocument *document, const QString &id, const QString &from, const QString &to);

private:
    void apply() override;
    void revert() override;
    QString node_id_;
    QString from_;
    QString to_;
};

// Sets the outputs of one or more nodes: the results of a run (saved at once),
// or of a test run (save_after false: they reach the file with the next save).
class SetOutputsCommand final : public DocumentCommand {
public:
    struct Change {
        QString node_id;
        JsonValue from;
        JsonValue to;
    };
    SetOutputsCommand(AutomationDocument *document, std::vector<Change> changes, bool save_after = true);

private:
    void apply() override;
    void revert() override;
    std::vector<Change> changes_;
};

// Takes in another writer's change found in the file: the whole graph before
// and after, so that undo puts back what the document held.
class ReloadCommand final : public DocumentCommand {
public:
    // synced: the file holds after already (nothing to write at the first redo).
    ReloadCommand(AutomationDocument *document, AutomationGraph before, AutomationGraph after, bool synced);

private:
    void apply() override;
    void revert() override;
    AutomationGraph before_;
    AutomationGraph after_;
};

// Moves several nodes as one step; the steps of one drag of them (same gesture) merge.
class MoveNodesCommand final : public DocumentCommand {
public:
    struct Move {
        QString node_id;
        QPointF from;
        QPointF to;
    };
    MoveNodesCommand(AutomationDocument *document, std::vector<Move> moves, int gesture = 0);
    int id() const override { return gesture_ ? 2 : -1; }
    bool mergeWith(const QUndoCommand *other) override;

private:
    void apply() override;
    void revert() override;
    std::vector<Move> moves_;
    int gesture_;
};

// Removes several nodes and every connection at their ports as one step;
// undo puts each back where it was.
class DeleteNodesCommand final : public DocumentCommand {
public:
    DeleteNodesCommand(AutomationDocument *document, const QStringList &ids);

private:
    void apply() override;
    void revert() override;
    std::vector<std::pair<int, WorkflowNode>> nodes_;               // ascending index
    std::vector<std::pair<int, WorkflowConnection>> connections_; // ascending index
};

// Appends nodes and the connections among them as one step (a paste or a duplicate).
class AddNodesCommand final : public DocumentCommand {
public:
    AddNodesCommand(AutomationDocument *document, std::vector<WorkflowNode> nodes,
                    std::vector<WorkflowConnection> connections, const QString &text);

private:
    void apply() override;
    void revert() override;
    std::vector<WorkflowNode> nodes_;
    std::vector<WorkflowConnection> connections_;
    int first_node_ = -1;
    int first_connection_ = -1;
};
