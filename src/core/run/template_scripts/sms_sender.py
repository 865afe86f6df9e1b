# SMS Sender: sends a text message through Twilio (or a service with the same API).
# Expects: account_sid and auth_token (the account's credentials); from_number and
#          to_number (in +E.164 form); body (the message); api_url (optional: the
#          service's Messages address; Twilio's by default).
# Publishes: sid (the message's id), status.
# Needs the network and an account: fails with a message when either is missing.
import base64, urllib.error, urllib.parse, urllib.request

account_sid = _node_inputs.get("account_sid", "")
auth_token = _node_inputs.get("auth_token", "")
from_number = _node_inputs.get("from_number", "")
to_number = _node_inputs.get("to_number", "")
body = _node_inputs.get("body", "")
api_url = _node_inputs.get("api_url", "")

if not account_sid or not auth_token:
    sys.exit("SMS Sender: no account; set 'account_sid' and 'auth_token'.")
if not from_number or not to_number or not body:
    sys.exit("SMS Sender: give 'from_number', 'to_number' and 'body'.")
url = api_url or f"https://api.twilio.com/2010-04-01/Accounts/{account_sid}/Messages.json"
credentials = base64.b64encode(f"{account_sid}:{auth_token}".encode()).decode()
request = urllib.request.Request(url, data=urllib.parse.urlencode({"From": from_number, "To": to_number, "Body": body}).encode(),
                                 headers={"Authorization": f"Basic {credentials}",
                                          "Content-Type": "application/x-www-form-urlencoded"}, method="POST")
try:
    with urllib.request.urlopen(request, timeout=20) as answer:
        reply = json.loads(answer.read().decode("utf-8") or "{}")
except urllib.error.HTTPError as e:
    sys.exit(f"SMS Sender: the service answered {e.code}: {e.read().decode('utf-8', errors='replace')}")
except (urllib.error.URLError, OSError) as e:
    sys.exit(f"SMS Sender: could not reach {url}: {getattr(e, 'reason', e)}")
except ValueError:
    reply = {}
outputs = {"sid": reply.get("sid", ""), "status": reply.get("status", "sent")}
