# CSV Reader: reads a CSV file into rows.
# Expects: path (text, the CSV file); delimiter (text, default ","); has_header (default true).
# Publishes: rows (a list of objects keyed by the header, or of lists without one),
#            columns (the header's names), row_count.
# Set a value below, or give an upstream output of the same name.
import csv, os

path = _node_inputs.get("path", "")
delimiter = _node_inputs.get("delimiter", ",")
has_header = _node_inputs.get("has_header", True)

if not path:
    sys.exit("CSV Reader: no file given; set 'path' in the script or give it as an input.")
if not os.path.isfile(path):
    sys.exit(f"CSV Reader: the file '{path}' does not exist.")
if not isinstance(delimiter, str) or len(delimiter) != 1:
    sys.exit("CSV Reader: 'delimiter' must be a single character.")
with open(path, newline="", encoding="utf-8-sig") as f:
    table = list(csv.reader(f, delimiter=delimiter))
columns = table[0] if has_header and table else []
body = table[1:] if has_header else table
rows = [dict(zip(columns, line)) for line in body] if has_header else body
outputs = {"rows": rows, "columns": columns, "row_count": len(rows)}
