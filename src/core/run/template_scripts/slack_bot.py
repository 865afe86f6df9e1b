# Slack Bot: posts a message to a Slack channel.
# Expects: text (the message); webhook_url (an incoming webhook's address), or token
#          (a bot token) with channel; api_url (default Slack's chat.postMessage).
# Publishes: ok, status.
# Needs the network: fails with a message when Slack cannot be reached or refuses.
import urllib.error, urllib.request

text = _node_inputs.get("text", "")
webhook_url = _node_inputs.get("webhook_url", "")
token = _node_inputs.get("token", "")
channel = _node_inputs.get("channel", "")
api_url = _node_inputs.get("api_url", "https://slack.com/api/chat.postMessage")

if not text:
    sys.exit("Slack Bot: no message; give 'text'.")
headers = {"Content-Type": "application/json; charset=utf-8"}
if webhook_url:
    url, payload = webhook_url, {"text": text}
elif token and channel:
    url, payload = api_url, {"channel": channel, "text": text}
    headers["Authorization"] = f"Bearer {token}"
else:
    sys.exit("Slack Bot: give 'webhook_url', or 'token' and 'channel'.")
request = urllib.request.Request(url, data=json.dumps(payload).encode("utf-8"), headers=headers, method="POST")
try:
    with urllib.request.urlopen(request, timeout=20) as answer:
        status, reply = answer.status, answer.read().decode("utf-8", errors="replace")
except urllib.error.HTTPError as e:
    sys.exit(f"Slack Bot: Slack answered {e.code}: {e.read().decode('utf-8', errors='replace')}")
except (urllib.error.URLError, OSError) as e:
    sys.exit(f"Slack Bot: could not reach {url}: {getattr(e, 'reason', e)}")
try:
    parsed = json.loads(reply)
except ValueError:
    parsed = None
if isinstance(parsed, dict) and parsed.get("ok") is False:
    sys.exit(f"Slack Bot: Slack refused the message: {parsed.get('error', reply)}")
outputs = {"ok": True, "status": status}
