# Directory Scanner: lists the files in a folder.
# Expects: directory (text, the folder); pattern (text, default "*", e.g. "*.csv");
#          recursive (default true: the folders below it too).
# Publishes: files (paths, sorted), count, total_size (bytes).
import fnmatch, os

directory = _node_inputs.get("directory", "")
pattern = _node_inputs.get("pattern", "*")
recursive = _node_inputs.get("recursive", True)

if not directory:
    sys.exit("Directory Scanner: no folder given; set 'directory' in the script or give it as an input.")
if not os.path.isdir(directory):
    sys.exit(f"Directory Scanner: the folder '{directory}' does not exist.")
files = []
for root, folders, names in os.walk(directory):
    folders.sort()
    files += [os.path.join(root, n) for n in names if fnmatch.fnmatch(n, pattern)]
    if not recursive:
        break
files.sort()
outputs = {"files": files, "count": len(files), "total_size": sum(os.path.getsize(f) for f in files)}
