# Email Sender: sends an email through an SMTP server.
# Expects: smtp_host (text); smtp_port (default 587); use_tls (default true: STARTTLS);
#          username and password (optional: sign in); sender; to (an address or a list);
#          subject; body (text); attachments (a list of file paths, optional).
# Publishes: sent (true), recipients, attachments (the names attached).
# Needs a reachable SMTP server: fails with a message when it is missing or refuses.
import mimetypes, os, smtplib
from email.message import EmailMessage

smtp_host = _node_inputs.get("smtp_host", "")
smtp_port = int(_node_inputs.get("smtp_port", 587))
use_tls = _node_inputs.get("use_tls", True)
username = _node_inputs.get("username", "")
password = _node_inputs.get("password", "")
sender = _node_inputs.get("sender", "")
to = _node_inputs.get("to", [])
subject = _node_inputs.get("subject", "")
body = _node_inputs.get("body", "")
attachments = _node_inputs.get("attachments", [])

recipients = [to] if isinstance(to, str) else list(to or [])
if not smtp_host:
    sys.exit("Email Sender: no SMTP server given; set 'smtp_host' (and 'smtp_port').")
if not sender or not recipients:
    sys.exit("Email Sender: give 'sender' and at least one address in 'to'.")
for path in attachments:
    if not os.path.isfile(path):
        sys.exit(f"Email Sender: the attachment '{path}' does not exist.")
message = EmailMessage()
message["From"], message["To"], message["Subject"] = sender, ", ".join(recipients), subject
message.set_content(str(body))
for path in attachments:
    kind = (mimetypes.guess_type(path)[0] or "application/octet-stream").split("/")
    with open(path, "rb") as f:
        message.add_attachment(f.read(), maintype=kind[0], subtype=kind[1], filename=os.path.basename(path))
try:
    with smtplib.SMTP(smtp_host, smtp_port, timeout=20) as server:
        if use_tls:
            server.starttls()
        if username:
            server.login(username, password)
        server.send_message(message)
except (smtplib.SMTPException, OSError) as e:
    sys.exit(f"Email Sender: could not send through {smtp_host}:{smtp_port}: {e}")
outputs = {"sent": True, "recipients": recipients, "attachments": [os.path.basename(p) for p in attachments]}
