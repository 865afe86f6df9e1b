#pragma once

#include <QKeySequence>
#include <QList>

// The keys of "Run this node" and "Run from here": the editor window answers
// them, the node menu shows them. Return or the keypad's Enter.
inline QList<QKeySequence> run_this_node_keys()
{
    return {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)};
}

inline QList<QKeySequence> run_from_here_keys()
{
    return {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Enter)};
}
