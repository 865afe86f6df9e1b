#pragma once
// Pieces of an automation graph as clipboard text: the automation file's own
// JSON form ({"nodes": [...], "connections": [...]}), so that a copy pastes
// into another automation, another instance, or a text editor and back.

#include "core/automation/automation_graph.h"

#include <QByteArray>
#include <QPointF>
#include <QStringList>
#include <optional>

// The nodes of graph named by ids (in the graph's order) and the connections
// whose two ends are both among them.
AutomationGraph graph_piece(const AutomationGraph &graph, const QStringList &ids);

// The piece as the automation file writes it (indent 4, ASCII only).
QByteArray graph_piece_text(const AutomationGraph &piece);

// Reads a piece from clipboard text: a whole automation object, or a single
// node object. Nothing when the text is not such JSON or holds no node; why in *error.
std::optional<AutomationGraph> graph_piece_from_text(const QByteArray &text, QString *error = nullptr);

// The logical top-left corner of the box around the piece's nodes.
QPointF graph_piece_origin(const AutomationGraph &piece);

// Every node of the piece moved by shift.
void shift_graph_piece(AutomationGraph &piece, const QPointF &shift);
