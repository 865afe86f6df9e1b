// Registration of the predefined node types, before any window is built.
#include "predefined/registry.h"

#include "predefined/file_reader_node.h"
#include "predefined/ollama_prompt_node.h"

void register_predefined_nodes()
{
    // Once per process; the registry's readers also ask, so it is filled
    // before it is first read whoever reads it first. The flag is set before
    // registering because registering reads the registry itself.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    register_predefined_node<FileReaderNode>();
    register_predefined_node<OllamaPromptNode>();
}
