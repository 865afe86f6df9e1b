# Regex Matcher: finds the matches of a regular expression in text.
# Expects: text (text); pattern (a regular expression); ignore_case (default false).
# Publishes: matches (the whole matches), groups (for each match its groups, named
#            groups as an object), count, first (the first match, or null).
import re

text = _node_inputs.get("text", "")
pattern = _node_inputs.get("pattern", "")
ignore_case = _node_inputs.get("ignore_case", False)

if not pattern:
    sys.exit("Regex Matcher: give a regular expression as 'pattern'.")
if not isinstance(text, str):
    sys.exit("Regex Matcher: 'text' must be text.")
try:
    expression = re.compile(pattern, re.IGNORECASE if ignore_case else 0)
except re.error as e:
    sys.exit(f"Regex Matcher: '{pattern}' is not a valid regular expression: {e}")
found = list(expression.finditer(text))
groups = [m.groupdict() if expression.groupindex else list(m.groups()) for m in found]
matches = [m.group(0) for m in found]
outputs = {"matches": matches, "groups": groups, "count": len(matches), "first": matches[0] if matches else None}
