# File Writer: writes data to a file, replacing it whole.
# Expects: path (text, the file to write); content (the data);
#          format ("text", the default, "json", or "csv" for a list of objects or lists).
# Publishes: path (the file written), bytes_written.
import csv, io, os, tempfile

path = _node_inputs.get("path", "")
content = _node_inputs.get("content")
fmt = _node_inputs.get("format", "text")

if not path:
    sys.exit("File Writer: no file given; set 'path' in the script or give it as an input.")
if content is None:
    sys.exit("File Writer: nothing to write; give 'content'.")
folder = os.path.dirname(os.path.abspath(path))
if not os.path.isdir(folder):
    sys.exit(f"File Writer: the folder '{folder}' does not exist.")
if fmt == "text":
    text = content if isinstance(content, str) else json.dumps(content)
elif fmt == "json":
    text = json.dumps(content, indent=2) + "\n"
elif fmt == "csv":
    if not isinstance(content, list):
        sys.exit("File Writer: the csv format needs a list of rows.")
    buffer = io.StringIO()
    if content and all(isinstance(r, dict) for r in content):
        names = list(dict.fromkeys(k for r in content for k in r))
        writer = csv.DictWriter(buffer, fieldnames=names)
        writer.writeheader()
        writer.writerows(content)
    else:
        csv.writer(buffer).writerows(r if isinstance(r, list) else [r] for r in content)
    text = buffer.getvalue()
else:
    sys.exit(f"File Writer: unknown format '{fmt}'; use 'text', 'json' or 'csv'.")
data = text.encode("utf-8")
# Written beside the file and moved over it, so a failure never leaves half a file.
handle, temporary = tempfile.mkstemp(dir=folder, prefix=".writing-")
with os.fdopen(handle, "wb") as f:
    f.write(data)
os.replace(temporary, path)
outputs = {"path": os.path.abspath(path), "bytes_written": len(data)}
