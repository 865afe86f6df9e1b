# API Caller: calls a REST API and decodes its JSON answer.
# Expects: url (text); method (text, default "GET"); params (an object, added to the
#          query); body (a value sent as JSON, optional); authentication, any of:
#          token (sent as "Authorization: Bearer ..."), api_key with api_key_header
#          (default "X-API-Key"), username and password (basic authentication).
# Publishes: status, data (the answer parsed as JSON, or its text), ok (status below 400).
# Needs the network: fails with a message when the API cannot be reached.
import base64, urllib.error, urllib.parse, urllib.request

url = _node_inputs.get("url", "")
method = str(_node_inputs.get("method", "GET")).upper()
params = _node_inputs.get("params") or {}
body = _node_inputs.get("body")
token = _node_inputs.get("token", "")
api_key = _node_inputs.get("api_key", "")
api_key_header = _node_inputs.get("api_key_header", "X-API-Key")
username = _node_inputs.get("username", "")
password = _node_inputs.get("password", "")

if not url or not str(url).startswith(("http://", "https://")):
    sys.exit("API Caller: give 'url' as an http:// or https:// address.")
if params:
    url += ("&" if "?" in url else "?") + urllib.parse.urlencode(params)
headers = {"Accept": "application/json"}
if token:
    headers["Authorization"] = f"Bearer {token}"
elif username:
    headers["Authorization"] = "Basic " + base64.b64encode(f"{username}:{password}".encode()).decode()
if api_key:
    headers[api_key_header] = api_key
data = None
if body is not None:
    data = json.dumps(body).encode("utf-8")
    headers["Content-Type"] = "application/json"
request = urllib.request.Request(url, data=data, method=method, headers=headers)
try:
    with urllib.request.urlopen(request, timeout=20) as answer:
        status, raw = answer.status, answer.read()
except urllib.error.HTTPError as e:
    status, raw = e.code, e.read()
    print(f"API Caller: {url} answered {e.code} {e.reason}", file=sys.stderr)
except (urllib.error.URLError, OSError) as e:
    sys.exit(f"API Caller: could not reach {url}: {getattr(e, 'reason', e)}")
text = raw.decode("utf-8", errors="replace")
try:
    data = json.loads(text)
except ValueError:
    data = text
outputs = {"status": status, "data": data, "ok": status < 400}
