// Registration of the predefined node types (the node types land with the editor).
#include "utils/startup.h"

void register_predefined_nodes() {}
