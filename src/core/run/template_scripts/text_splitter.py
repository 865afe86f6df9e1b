# Text Splitter: splits text into parts.
# Expects: text (text); delimiter (text, default a line break) or pattern (a regular
#          expression, used instead when given); strip (default true: parts trimmed
#          and empty ones left out).
# Publishes: parts (a list of texts), count.
import re

text = _node_inputs.get("text", "")
delimiter = _node_inputs.get("delimiter", "\n")
pattern = _node_inputs.get("pattern", "")
strip = _node_inputs.get("strip", True)

if not isinstance(text, str):
    sys.exit("Text Splitter: 'text' must be text.")
if pattern:
    try:
        parts = re.split(pattern, text)
    except re.error as e:
        sys.exit(f"Text Splitter: the pattern '{pattern}' is not a valid regular expression: {e}")
else:
    if not delimiter:
        sys.exit("Text Splitter: 'delimiter' cannot be empty.")
    parts = text.split(delimiter)
if strip:
    parts = [p.strip() for p in parts if p is not None and p.strip()]
outputs = {"parts": parts, "count": len(parts)}
