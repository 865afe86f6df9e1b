#!/usr/bin/env python3
"""Checks the folder graph of src/: every quoted include names a folder that
the including folder's library may use, and the folders form no cycle.

The layers file (written by CMake from the libraries' declared dependencies)
has one line per folder: "FOLDER: ALLOWED ALLOWED ...", paths relative to
src/. A folder may always include its own headers. Exit 1 names each
offending include; --graph prints the folder graph as the includes draw it.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_layers(path):
    layers = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            folder, _, allowed = line.partition(':')
            layers[folder.strip()] = set(allowed.split())
    return layers


def folder_of(header, folders):
    """The longest known folder that holds the header, or None (a system or test header)."""
    best = None
    for folder in folders:
        if header.startswith(folder + '/') and (best is None or len(folder) > len(best)):
            best = folder
    return best


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('--')]
    if len(args) < 2:
        print('usage: check_layers.py SRC_DIR LAYERS_FILE [STAMP] [--graph]', file=sys.stderr)
        return 2
    src, layers_file = args[0], args[1]
    stamp = args[2] if len(args) > 2 else None
    layers = read_layers(layers_file)
    folders = list(layers)
    edges = {f: set() for f in folders}
    faults = []
    for folder in folders:
        root = os.path.join(src, folder)
        for dirpath, dirnames, filenames in os.walk(root):
            # A nested folder with a layer of its own is checked as that layer.
            rel_dir = os.path.relpath(dirpath, src)
            if rel_dir != folder and rel_dir in layers:
                dirnames[:] = []
                continue
            for name in sorted(filenames):
                if not name.endswith(('.h', '.cpp')):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding='utf-8') as f:
                    text = f.read()
                for header in INCLUDE.findall(text):
                    target = folder_of(header, folders)
                    if target is None or target == folder:
                        continue
                    edges[folder].add(target)
                    if target not in layers[folder]:
                        line = text[:text.find('"' + header + '"')].count('\n') + 1
                        faults.append(f'{os.path.relpath(path, src)}:{line}: includes "{header}", '
                                      f'but {folder} may use only: {" ".join(sorted(layers[folder])) or "nothing"}')
    # A cycle in the declared graph (the includes are within it once the check above passes).
    state = {}

    def visit(node, trail):
        state[node] = 1
        for nxt in sorted(layers[node]):
            if nxt not in layers:
                faults.append(f'{layers_file}: {node} names unknown folder {nxt}')
                continue
            if state.get(nxt) == 1:
                faults.append('cycle: ' + ' -> '.join(trail + [node, nxt]))
            elif nxt not in state:
                visit(nxt, trail + [node])
        state[node] = 2

    for folder in folders:
        if folder not in state:
            visit(folder, [])
    if '--graph' in sys.argv:
        for folder in folders:
            print(f'{folder} -> {" ".join(sorted(edges[folder])) or "-"}')
    if faults:
        for fault in faults:
            print(fault, file=sys.stderr)
        return 1
    if stamp:
        with open(stamp, 'w', encoding='utf-8') as f:
            f.write('ok\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
