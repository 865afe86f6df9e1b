#pragma once
// The working Python scripts of the node templates gallery, compiled in: each
// starts with a comment saying what it expects as inputs and what it publishes.

#include <QString>

// The script of the template with this name ("CSV Reader"); empty when no
// template has that name.
QString node_template_script(const QString &template_name);
