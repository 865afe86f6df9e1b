# Data Filter: keeps the rows that meet a condition.
# Expects: rows (a list of objects, e.g. from CSV Reader); field (text);
#          operator (one of == != > >= < <= contains startswith, default "==");
#          value (what the field is compared with; numbers compare as numbers).
# Publishes: rows (the rows kept), count, dropped (how many were left out).
rows = _node_inputs.get("rows")
field = _node_inputs.get("field", "")
operator = _node_inputs.get("operator", "==")
value = _node_inputs.get("value", "")

if not isinstance(rows, list):
    sys.exit("Data Filter: 'rows' must be a list of objects (for example the rows of CSV Reader).")
if not field:
    sys.exit("Data Filter: no 'field' to compare given.")

def number(x):
    try:
        return float(x)
    except (TypeError, ValueError):
        return None

def keep(row):
    if not isinstance(row, dict) or field not in row:
        return False
    left, right = row[field], value
    if operator in (">", ">=", "<", "<=", "==", "!=") and number(left) is not None and number(right) is not None:
        left, right = number(left), number(right)
    elif operator in ("==", "!="):
        left, right = str(left), str(right)
    if operator == "==": return left == right
    if operator == "!=": return left != right
    if operator == "contains": return str(right) in str(left)
    if operator == "startswith": return str(left).startswith(str(right))
    try:
        return {">": left > right, ">=": left >= right, "<": left < right, "<=": left <= right}[operator]
    except TypeError:
        return False

if operator not in ("==", "!=", ">", ">=", "<", "<=", "contains", "startswith"):
    sys.exit(f"Data Filter: unknown operator '{operator}'.")
kept = [row for row in rows if keep(row)]
outputs = {"rows": kept, "count": len(kept), "dropped": len(rows) - len(kept)}
