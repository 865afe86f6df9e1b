# Formatter: fills a template with values.
# Expects: template (text with {name} fields, e.g. "Hello {name}!"); values (an object,
#          optional): fields are looked up there first, then among the node's inputs.
# Publishes: text (the filled template).
template = _node_inputs.get("template", "")
values = dict(_node_inputs)
values.update(_node_inputs.get("values") or {})

if not isinstance(template, str) or not template:
    sys.exit("Formatter: give a 'template', for example 'Hello {name}!'.")
try:
    text = template.format_map(values)
except KeyError as e:
    sys.exit(f"Formatter: the template's field {e} has no value; give it in 'values' or as an input.")
except (ValueError, IndexError, AttributeError) as e:
    sys.exit(f"Formatter: the template cannot be filled: {e}")
outputs = {"text": text}
