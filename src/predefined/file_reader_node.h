#pragma once
// The File Reader node type: reads a text file named by its `file_path` input.

#include "predefined/base.h"

// The File Reader's Python script.
extern const char FILE_READER_CODE[];

class FileReaderNode final : public PredefinedNode {
public:
    FileReaderNode();
};
