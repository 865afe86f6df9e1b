# File Reader: reads a file whole.
# Expects: path (text, the file); mode ("text", the default, or "binary");
#          encoding (text, default "utf-8", for text mode).
# Publishes: content (the text, or base64 of the bytes in binary mode), size (bytes), path.
import base64, os

path = _node_inputs.get("path", "")
mode = _node_inputs.get("mode", "text")
encoding = _node_inputs.get("encoding", "utf-8")

if not path:
    sys.exit("File Reader: no file given; set 'path' in the script or give it as an input.")
if not os.path.isfile(path):
    sys.exit(f"File Reader: the file '{path}' does not exist.")
with open(path, "rb") as f:
    raw = f.read()
if mode == "binary":
    content = base64.b64encode(raw).decode("ascii")
elif mode == "text":
    try:
        content = raw.decode(encoding)
    except (UnicodeDecodeError, LookupError) as e:
        sys.exit(f"File Reader: '{path}' cannot be read as {encoding} text ({e}); try mode 'binary'.")
else:
    sys.exit(f"File Reader: unknown mode '{mode}'; use 'text' or 'binary'.")
outputs = {"content": content, "size": len(raw), "path": os.path.abspath(path)}
