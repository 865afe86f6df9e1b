# File Mover: moves, copies or renames a file or folder.
# Expects: source (text); destination (text: a new path, or an existing folder to put it in);
#          operation ("move", the default, "copy" or "rename"); overwrite (default false).
# Publishes: source, destination (the path it has now), operation.
import os, shutil

source = _node_inputs.get("source", "")
destination = _node_inputs.get("destination", "")
operation = _node_inputs.get("operation", "move")
overwrite = _node_inputs.get("overwrite", False)

if not source or not destination:
    sys.exit("File Mover: give both 'source' and 'destination'.")
if not os.path.exists(source):
    sys.exit(f"File Mover: '{source}' does not exist.")
if operation not in ("move", "copy", "rename"):
    sys.exit(f"File Mover: unknown operation '{operation}'; use 'move', 'copy' or 'rename'.")
target = destination
if operation == "rename":
    target = os.path.join(os.path.dirname(os.path.abspath(source)), os.path.basename(destination))
elif os.path.isdir(destination):
    target = os.path.join(destination, os.path.basename(source))
if os.path.exists(target) and not overwrite:
    sys.exit(f"File Mover: '{target}' already exists; set 'overwrite' to true to replace it.")
if operation == "copy":
    if os.path.isdir(source):
        shutil.copytree(source, target, dirs_exist_ok=bool(overwrite))
    else:
        shutil.copy2(source, target)
else:
    shutil.move(source, target)
outputs = {"source": os.path.abspath(source), "destination": os.path.abspath(target), "operation": operation}
