# A local stand-in for the services the node templates talk to: an HTTP server
# (echo, pages, an Ollama-like /api/generate, chat webhooks) and a minimal SMTP
# server that writes each message it receives to the file named as argument.
# Prints "HTTP_PORT SMTP_PORT" once both listen, then serves until killed.
import base64, json, socket, socketserver, sys, threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAIL_FILE = sys.argv[1]
PAGE = b"""<html><head><title>Fixture page</title></head><body>
<h1>News</h1><div class="item"><a href="/one">First story</a></div>
<div class="item"><a href="/two">Second story</a></div><p id="foot">Bye</p></body></html>"""


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, kind="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", errors="replace") if length else ""
        if self.path == "/page":
            return self.answer(200, PAGE, "text/html; charset=utf-8")
        if self.path == "/missing":
            return self.answer(404, {"error": "not here"})
        if self.path == "/discord":
            self.send_response(204)
            self.end_headers()
            return
        if self.path == "/slack-refuses":
            return self.answer(200, {"ok": False, "error": "channel_not_found"})
        if self.path == "/sms":
            expected = "Basic " + base64.b64encode(b"AC1:tok").decode()
            if self.headers.get("Authorization") != expected or "Body=" not in body:
                return self.answer(401, {"message": "Authenticate"})
            return self.answer(201, {"sid": "SM1", "status": "queued"})
        if self.path == "/api/generate":
            request = json.loads(body or "{}")
            model = request.get("model", "")
            if model == "missing":
                return self.answer(404, {"error": f"model '{model}' not found"})
            if model.startswith("image"):
                return self.answer(200, {"model": model, "image": base64.b64encode(b"\x89PNG fixture").decode()})
            return self.answer(200, {"model": model, "response": "echo: " + request.get("prompt", ""), "done": True})
        self.answer(200, {"method": self.command, "path": self.path, "headers": dict(self.headers), "body": body})

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = handle_any


class Smtp(socketserver.StreamRequestHandler):
    def handle(self):
        self.wfile.write(b"220 fixture ESMTP\r\n")
        while True:
            line = self.rfile.readline()
            if not line:
                return
            command = line.strip().upper()
            if command.startswith((b"EHLO", b"HELO")):
                self.wfile.write(b"250 fixture\r\n")
            elif command == b"DATA":
                self.wfile.write(b"354 go on\r\n")
                message = []
                while True:
                    data_line = self.rfile.readline()
                    if not data_line or data_line in (b".\r\n", b".\n"):
                        break
                    message.append(data_line)
                with open(MAIL_FILE, "wb") as f:
                    f.write(b"".join(message))
                self.wfile.write(b"250 queued\r\n")
            elif command == b"QUIT":
                self.wfile.write(b"221 bye\r\n")
                return
            else:
                self.wfile.write(b"250 ok\r\n")


http = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
smtp = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Smtp)
smtp.daemon_threads = True
threading.Thread(target=smtp.serve_forever, daemon=True).start()
print(http.server_address[1], smtp.server_address[1], flush=True)
http.serve_forever()
