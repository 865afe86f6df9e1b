# Discord Webhook: sends a message to a Discord channel through its webhook.
# Expects: webhook_url (the channel's webhook address); content (the message);
#          username (optional: the name shown as sender).
# Publishes: ok, status.
# Needs the network: fails with a message when Discord cannot be reached or refuses.
import urllib.error, urllib.request

webhook_url = _node_inputs.get("webhook_url", "")
content = _node_inputs.get("content", "")
username = _node_inputs.get("username", "")

if not webhook_url:
    sys.exit("Discord Webhook: no 'webhook_url' given (Channel settings > Integrations > Webhooks).")
if not content:
    sys.exit("Discord Webhook: no message; give 'content'.")
payload = {"content": str(content)[:2000]}
if username:
    payload["username"] = username
request = urllib.request.Request(webhook_url, data=json.dumps(payload).encode("utf-8"),
                                 headers={"Content-Type": "application/json", "User-Agent": "automation-node"},
                                 method="POST")
try:
    with urllib.request.urlopen(request, timeout=20) as answer:
        status = answer.status
except urllib.error.HTTPError as e:
    sys.exit(f"Discord Webhook: Discord answered {e.code}: {e.read().decode('utf-8', errors='replace')}")
except (urllib.error.URLError, OSError) as e:
    sys.exit(f"Discord Webhook: could not reach {webhook_url}: {getattr(e, 'reason', e)}")
outputs = {"ok": True, "status": status}
