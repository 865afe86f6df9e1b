# Sentiment Analysis: tells whether a text sounds positive, negative or neutral.
# A word list with negations ("not good"); no model or network needed.
# Expects: text (text).
# Publishes: sentiment ("positive", "negative" or "neutral"), score (from -1 to 1),
#            positive_words, negative_words (the words that counted).
import re

text = _node_inputs.get("text", "")
if not isinstance(text, str) or not text.strip():
    sys.exit("Sentiment Analysis: give the text to analyse as 'text'.")

POSITIVE = set("""good great excellent amazing awesome love loved lovely like liked happy glad pleased
wonderful fantastic nice best better perfect enjoy enjoyed fast easy helpful recommend beautiful
brilliant superb positive success successful win works worked thanks thank delighted""".split())
NEGATIVE = set("""bad terrible awful horrible hate hated dislike poor worst worse sad angry annoyed
slow broken bug bugs crash crashed fail failed failure problem problems wrong ugly useless
disappointed disappointing negative error errors difficult hard refund never""".split())
NEGATIONS = {"not", "no", "never", "hardly", "isn't", "wasn't", "don't", "doesn't", "didn't", "can't", "won't"}

positive, negative = [], []
# A negation turns the next two words around, never past a punctuation mark.
for clause in re.split(r"[.,;:!?]+", text.lower()):
    words = re.findall(r"[a-z']+", clause)
    for i, word in enumerate(words):
        negated = any(w in NEGATIONS for w in words[max(0, i - 2):i])
        if word in POSITIVE:
            (negative if negated else positive).append(word)
        elif word in NEGATIVE and word not in NEGATIONS:
            (positive if negated else negative).append(word)
total = len(positive) + len(negative)
score = 0.0 if total == 0 else round((len(positive) - len(negative)) / total, 3)
sentiment = "positive" if score > 0.1 else "negative" if score < -0.1 else "neutral"
outputs = {"sentiment": sentiment, "score": score, "positive_words": positive, "negative_words": negative}
