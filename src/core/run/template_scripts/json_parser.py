# JSON Parser: parses JSON text and picks a value out of it.
# Expects: json_text (text holding JSON) or data (a value already parsed);
#          key_path (text, optional: keys and list indices joined by dots, e.g. "items.0.name").
# Publishes: data (the parsed value), value (what key_path names, or the whole value).
json_text = _node_inputs.get("json_text", "")
data = _node_inputs.get("data")
key_path = _node_inputs.get("key_path", "")

if data is None:
    if not isinstance(json_text, str) or not json_text.strip():
        sys.exit("JSON Parser: nothing to parse; give 'json_text' (JSON text) or 'data'.")
    try:
        data = json.loads(json_text)
    except ValueError as e:
        sys.exit(f"JSON Parser: 'json_text' is not valid JSON: {e}")
value = data
for part in [p for p in str(key_path).split(".") if p]:
    if isinstance(value, list) and part.lstrip("-").isdigit() and -len(value) <= int(part) < len(value):
        value = value[int(part)]
    elif isinstance(value, dict) and part in value:
        value = value[part]
    else:
        sys.exit(f"JSON Parser: '{part}' of key_path '{key_path}' is not in the data.")
outputs = {"data": data, "value": value}
