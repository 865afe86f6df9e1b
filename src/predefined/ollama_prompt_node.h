#pragma once
// The Ollama Prompt node type: sends a prompt to the local Ollama server and
// publishes its answer.

#include "predefined/base.h"

// The Ollama Prompt's Python script (standard library only).
extern const char OLLAMA_PROMPT_CODE[];

class OllamaPromptNode final : public PredefinedNode {
public:
    OllamaPromptNode();
};
