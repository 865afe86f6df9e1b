// Registration of the predefined node types, before any window is built.
#include "utils/startup.h"

#include "predefined/file_reader_node.h"
#include "predefined/registry.h"

void register_predefined_nodes()
{
    // Idempotent: tests and the application may both ask.
    static const bool registered = [] {
        register_predefined_node<FileReaderNode>();
        return true;
    }();
    Q_UNUSED(registered);
}
