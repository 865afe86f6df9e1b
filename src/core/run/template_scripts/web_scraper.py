# Web Scraper: fetches a page and extracts the elements a CSS selector picks.
# Expects: url (text, an http(s) page) or html (text, a page already fetched);
#          selector (text: tag, .class, #id, tag.class, [attribute], and descendants
#          separated by spaces, e.g. "div.news a").
# Publishes: matches (a list of objects: tag, text, attributes), texts, count.
# Needs the network when given a url: fails with a message when it cannot be reached.
import re, urllib.error, urllib.request
from html.parser import HTMLParser

url = _node_inputs.get("url", "")
html = _node_inputs.get("html", "")
selector = str(_node_inputs.get("selector", "")).strip()

if not selector:
    sys.exit("Web Scraper: give a CSS 'selector', for example 'h2' or 'div.item a'.")
if not html:
    if not url or not str(url).startswith(("http://", "https://")):
        sys.exit("Web Scraper: give 'url' (an http:// or https:// page) or 'html'.")
    try:
        request = urllib.request.Request(url, headers={"User-Agent": "Mozilla/5.0 (automation node)"})
        with urllib.request.urlopen(request, timeout=20) as answer:
            html = answer.read().decode(answer.headers.get_content_charset() or "utf-8", errors="replace")
    except (urllib.error.URLError, OSError) as e:
        sys.exit(f"Web Scraper: could not fetch {url}: {getattr(e, 'reason', e)}")

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}

class Element:
    def __init__(self, tag, attributes, parent):
        self.tag, self.attributes, self.parent, self.children, self.text = tag, attributes, parent, [], []

class Builder(HTMLParser):
    def __init__(self):
        super().__init__()
        self.root = Element("", {}, None)
        self.current = self.root
        self.all = []
    def handle_starttag(self, tag, attrs):
        element = Element(tag, {k: (v or "") for k, v in attrs}, self.current)
        self.current.children.append(element)
        self.all.append(element)
        if tag not in VOID:
            self.current = element
    def handle_endtag(self, tag):
        node = self.current
        while node is not self.root and node.tag != tag:
            node = node.parent
        if node is not self.root:
            self.current = node.parent
    def handle_data(self, data):
        self.current.children.append(data)

def text_of(element):
    return "".join(c if isinstance(c, str) else text_of(c) for c in element.children)

def parse_simple(part):
    m = re.fullmatch(r"([a-zA-Z][\w-]*|\*)?((?:[.#][\w-]+|\[[\w-]+(?:=[^\]]*)?\])*)", part)
    if not m:
        sys.exit(f"Web Scraper: the selector part '{part}' is not understood.")
    tests = re.findall(r"([.#])([\w-]+)|\[([\w-]+)(?:=([^\]]*))?\]", m.group(2))
    return (m.group(1) or "*").lower(), tests

def matches(element, simple):
    tag, tests = simple
    if tag != "*" and element.tag != tag:
        return False
    for kind, name, attribute, wanted in tests:
        if kind == ".":
            if name not in element.attributes.get("class", "").split():
                return False
        elif kind == "#":
            if element.attributes.get("id") != name:
                return False
        elif attribute not in element.attributes or (wanted and element.attributes[attribute] != wanted.strip("'\"")):
            return False
    return True

def selected(element, chain):
    if not matches(element, chain[-1]):
        return False
    rest, node = chain[:-1], element.parent
    while rest and node is not None:
        if node.tag and matches(node, rest[-1]):
            rest = rest[:-1]
        node = node.parent
    return not rest

builder = Builder()
builder.feed(html)
chain = [parse_simple(p) for p in selector.split()]
found = [e for e in builder.all if selected(e, chain)]
items = [{"tag": e.tag, "text": " ".join(text_of(e).split()), "attributes": e.attributes} for e in found]
outputs = {"matches": items, "texts": [i["text"] for i in items], "count": len(items)}
