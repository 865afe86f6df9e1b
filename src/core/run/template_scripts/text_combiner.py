# Text Combiner: joins several texts into one.
# Expects: texts (a list of texts), or else every text input of the node in the order
#          they arrive; separator (text, default a line break).
# Publishes: text (the combined text), count (how many parts were joined).
separator = _node_inputs.get("separator", "\n")
texts = _node_inputs.get("texts")
if texts is None:
    texts = [v for k, v in _node_inputs.items() if k != "separator" and isinstance(v, str)]
if not isinstance(texts, list):
    sys.exit("Text Combiner: 'texts' must be a list of texts.")
if not texts:
    sys.exit("Text Combiner: nothing to join; give 'texts' or text inputs.")
parts = [t if isinstance(t, str) else json.dumps(t) for t in texts]
outputs = {"text": str(separator).join(parts), "count": len(parts)}
