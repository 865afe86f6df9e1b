# HTTP Request: makes an HTTP or HTTPS request.
# Expects: url (text); method (text, default "GET"); headers (an object of header names
#          and values, optional); body (text, or a value sent as JSON, optional).
# Publishes: status (the HTTP status code), headers (the answer's), body (its text),
#            json (the body parsed, when it is JSON; else null).
# Needs the network: fails with a message when the server cannot be reached.
import urllib.error, urllib.request

url = _node_inputs.get("url", "")
method = str(_node_inputs.get("method", "GET")).upper()
headers = dict(_node_inputs.get("headers") or {})
body = _node_inputs.get("body")

if not url or not str(url).startswith(("http://", "https://")):
    sys.exit("HTTP Request: give 'url' as an http:// or https:// address.")
data = None
if body is not None:
    if isinstance(body, str):
        data = body.encode("utf-8")
    else:
        data = json.dumps(body).encode("utf-8")
        headers.setdefault("Content-Type", "application/json")
request = urllib.request.Request(url, data=data, method=method, headers={str(k): str(v) for k, v in headers.items()})
try:
    with urllib.request.urlopen(request, timeout=20) as answer:
        status, answer_headers, raw = answer.status, dict(answer.headers), answer.read()
except urllib.error.HTTPError as e:
    status, answer_headers, raw = e.code, dict(e.headers), e.read()
    print(f"HTTP Request: {url} answered {e.code} {e.reason}", file=sys.stderr)
except (urllib.error.URLError, OSError) as e:
    sys.exit(f"HTTP Request: could not reach {url}: {getattr(e, 'reason', e)}")
text = raw.decode("utf-8", errors="replace")
try:
    parsed = json.loads(text)
except ValueError:
    parsed = None
outputs = {"status": status, "headers": answer_headers, "body": text, "json": parsed}
