#include "predefined/file_reader_node.h"

const char FILE_READER_CODE[] = R"PY(import os

file_path = inputs.get('file_path', '')

try:
    if not file_path:
        outputs['content'] = ''
        outputs['error'] = 'No file path provided'
    elif not os.path.exists(file_path):
        outputs['content'] = ''
        outputs['error'] = f'File not found: {file_path}'
    else:
        with open(file_path, 'r', encoding='utf-8') as f:
            content = f.read()
        outputs['content'] = content
        outputs['error'] = None
        print(f'Successfully read file: {file_path}')
except Exception as e:
    outputs['content'] = ''
    outputs['error'] = f'Error reading file: {str(e)}'
    print(f'Error reading file {file_path}: {str(e)}')
)PY";

FileReaderNode::FileReaderNode()
{
    name = QStringLiteral("File Reader");
    description = QStringLiteral("Reads content from a file and outputs the text");
    code = QString::fromUtf8(FILE_READER_CODE);
    inputs = {QStringLiteral("file_path")};
    outputs = JsonObject{{QStringLiteral("content"), QString()}, {QStringLiteral("error"), JsonValue()}};
}
