# Data Merger: combines two lists of rows into one.
# Expects: left and right (lists of objects); key (text, optional): with a key, rows
#          with the same value of it are joined into one; without, right follows left.
# Publishes: rows (the combined rows), count.
left = _node_inputs.get("left")
right = _node_inputs.get("right")
key = _node_inputs.get("key", "")

if not isinstance(left, list) or not isinstance(right, list):
    sys.exit("Data Merger: 'left' and 'right' must both be lists of rows.")
if not key:
    rows = left + right
else:
    rows, by_key = [], {}
    for row in left + right:
        if not isinstance(row, dict) or key not in row:
            rows.append(row)
            continue
        found = by_key.get(json.dumps(row[key], sort_keys=True))
        if found is None:
            found = dict(row)
            by_key[json.dumps(row[key], sort_keys=True)] = found
            rows.append(found)
        else:
            found.update(row)
outputs = {"rows": rows, "count": len(rows)}
