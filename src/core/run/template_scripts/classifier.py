# Classifier: puts a text into one of the classes it was trained on.
# Trained on the examples given (naive Bayes over words); no network needed.
# Expects: text (text to classify); examples (an object mapping each label to a list of
#          example texts, or a list of objects with "text" and "label").
# Publishes: label (the likeliest class), scores (each label's probability).
import math, re

text = _node_inputs.get("text", "")
examples = _node_inputs.get("examples")

if not isinstance(text, str) or not text.strip():
    sys.exit("Classifier: give the text to classify as 'text'.")
if isinstance(examples, list):
    grouped = {}
    for e in examples:
        if isinstance(e, dict) and "text" in e and "label" in e:
            grouped.setdefault(str(e["label"]), []).append(str(e["text"]))
    examples = grouped
if not isinstance(examples, dict) or len(examples) < 2 or not all(isinstance(v, list) and v for v in examples.values()):
    sys.exit("Classifier: needs training examples: 'examples' mapping at least two labels to lists of texts.")

def words(t):
    return re.findall(r"\w+", str(t).lower())

counts = {label: {} for label in examples}
totals = {}
vocabulary = set()
for label, texts in examples.items():
    for t in texts:
        for w in words(t):
            counts[label][w] = counts[label].get(w, 0) + 1
            vocabulary.add(w)
    totals[label] = sum(counts[label].values())
all_examples = sum(len(v) for v in examples.values())
log_scores = {}
for label in examples:
    s = math.log(len(examples[label]) / all_examples)
    for w in words(text):
        s += math.log((counts[label].get(w, 0) + 1) / (totals[label] + len(vocabulary)))
    log_scores[label] = s
top = max(log_scores.values())
exps = {label: math.exp(s - top) for label, s in log_scores.items()}
norm = sum(exps.values())
scores = {label: round(v / norm, 4) for label, v in exps.items()}
outputs = {"label": max(scores, key=scores.get), "scores": scores}
