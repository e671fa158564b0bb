# stub_engine.py PORTFILE: an LLM engine stand-in on 127.0.0.1 that answers every request at
# once: /api/chat with the facilitator's JSON reply, anything else with {}.
import http.server, json, sys

REPLY = json.dumps({"message": {"role": "assistant",
                                "content": json.dumps({"fields": {}, "reply": "ok"})}}).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        body = REPLY if self.path == "/api/chat" else b"{}"
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1], "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
