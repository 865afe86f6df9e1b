# HTML Parser: takes a page's HTML apart.
# Expects: html (text, e.g. the body of HTTP Request).
# Publishes: title, text (the visible text), links (objects: href, text),
#            headings (objects: level, text), images (their src).
from html.parser import HTMLParser

html = _node_inputs.get("html", _node_inputs.get("body", ""))
if not isinstance(html, str) or not html.strip():
    sys.exit("HTML Parser: give the page's HTML as 'html'.")

class Parser(HTMLParser):
    def __init__(self):
        super().__init__()
        self.title, self.text, self.links, self.headings, self.images = "", [], [], [], []
        self.stack, self.link, self.heading, self.hidden = [], None, None, 0
    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag in ("script", "style"):
            self.hidden += 1
        elif tag == "a":
            self.link = {"href": attrs.get("href") or "", "text": ""}
        elif tag in ("h1", "h2", "h3", "h4", "h5", "h6"):
            self.heading = {"level": int(tag[1]), "text": ""}
        elif tag == "img" and attrs.get("src"):
            self.images.append(attrs["src"])
        self.stack.append(tag)
    def handle_endtag(self, tag):
        if tag in ("script", "style") and self.hidden:
            self.hidden -= 1
        elif tag == "a" and self.link is not None:
            self.link["text"] = " ".join(self.link["text"].split())
            self.links.append(self.link)
            self.link = None
        elif self.heading is not None and tag == f"h{self.heading['level']}":
            self.heading["text"] = " ".join(self.heading["text"].split())
            self.headings.append(self.heading)
            self.heading = None
        if tag in self.stack:
            while self.stack.pop() != tag:
                pass
    def handle_data(self, data):
        if self.hidden:
            return
        if self.stack and self.stack[-1] == "title":
            self.title += data
            return
        self.text.append(data)
        if self.link is not None:
            self.link["text"] += data
        if self.heading is not None:
            self.heading["text"] += data

parser = Parser()
parser.feed(html)
outputs = {
    "title": " ".join(parser.title.split()),
    "text": " ".join(" ".join(parser.text).split()),
    "links": parser.links,
    "headings": parser.headings,
    "images": parser.images,
}
