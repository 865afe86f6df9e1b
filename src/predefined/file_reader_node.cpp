/*
 * Supplies a node type whose Python script reads one UTF-8 text file; the constructor only fills
 * the inherited fields with that script and its description.
 */
#include "predefined/file_reader_node.h"

// The literal ends at the first )PY", so the script must not contain that sequence. Success shows
// in `error` being None, not in `content`: an empty file gives '' with no error. A directory
// passes the exists test, but open() raises and the except branch reports it.
const char FILE_READER_CODE[] = R"PY(import os
import sys

# The path arrives as a variable of its own (a workflow run and the code
# dialog's test run both make one per input), or in the dictionary `inputs`
# where the run provides one; without either the path is empty.
if 'file_path' in globals():
    file_path = globals()['file_path']
elif isinstance(globals().get('inputs'), dict):
    file_path = globals()['inputs'].get('file_path', '')
else:
    file_path = ''
file_path = '' if file_path is None else str(file_path)

# Neither kind of run provides an `outputs` dictionary, so the script makes
# its own; one handed over by the caller is filled instead.
outputs = globals().get('outputs')
if not isinstance(outputs, dict):
    outputs = {}
outputs['content'] = ''
outputs['error'] = None

try:
    if not file_path:
        outputs['error'] = 'No file path provided'
    elif not os.path.exists(file_path):
        outputs['error'] = f'File not found: {file_path}'
    else:
        with open(file_path, 'r', encoding='utf-8') as f:
            outputs['content'] = f.read()
        outputs['error'] = None
        print(f'Successfully read file: {file_path}')
except Exception as e:
    outputs['content'] = ''
    outputs['error'] = f'Error reading file: {str(e)}'
    print(f'Error reading file {file_path}: {str(e)}')

# On standard error as well, so that the run counts the node as failed (its
# outputs still carry the error for the nodes downstream).
if outputs['error']:
    print(outputs['error'], file=sys.stderr)
)PY";

FileReaderNode::FileReaderNode()
{
    name = QStringLiteral("File Reader");
    description = QStringLiteral("Reads content from a file and outputs the text");
    code = QString::fromUtf8(FILE_READER_CODE);
    // Must match the name the script looks up in its globals and in `inputs`.
    inputs = {QStringLiteral("file_path")};
    // The same two keys the script sets, here with their values before a run.
    outputs = JsonObject{{QStringLiteral("content"), QString()}, {QStringLiteral("error"), JsonValue()}};
}
