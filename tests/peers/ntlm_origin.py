#!/usr/bin/env python3
"""usage: ntlm_origin.py PORT [USER PASSWORD]

A web server on loopback that asks every request for NTLM, and checks the answer with winbind's helper for
the user CORP\\alice with the password "secret" unless others are given. A request that passes gets "200"
and "hello". It prints a line for each request: the NTLM message type that it carried (1 negotiation,
3 authentication) or "none", and "passed" or "refused" after an authentication.
"""
import base64
import http.server
import subprocess
import sys

port = int(sys.argv[1])
user, password = (sys.argv[2], sys.argv[3]) if len(sys.argv) > 3 else ("alice", "secret")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    helper = None

    def do_GET(self):
        value = self.headers.get("Authorization", "")
        scheme, _, token = value.partition(" ")
        if scheme != "NTLM" or not token:
            self.report("none")
            return self.challenge("NTLM")
        kind = base64.b64decode(token)[8]
        self.report(str(kind))
        if kind == 1:
            self.stop_helper()
            self.helper = subprocess.Popen(
                ["ntlm_auth", "--helper-protocol=squid-2.5-ntlmssp", f"--username={user}", "--domain=CORP",
                 f"--password={password}"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            answer = self.ask(f"YR {token}")
            return self.challenge("NTLM " + answer[3:]) if answer.startswith("TT ") else self.challenge("NTLM")
        answer = self.ask(f"KK {token}") if self.helper else "NA"
        self.stop_helper()
        if answer.startswith("AF "):
            self.report("passed")
            return self.send("200 OK", b"hello", [])
        self.report("refused")
        self.challenge("NTLM")

    def ask(self, line):
        self.helper.stdin.write(line + "\n")
        self.helper.stdin.flush()
        return self.helper.stdout.readline().strip()

    def stop_helper(self):
        if self.helper:
            self.helper.stdin.close()
            self.helper.wait()
            self.helper = None

    def challenge(self, value):
        self.send("401 Unauthorized", b"who", [("WWW-Authenticate", value)])

    def send(self, status, body, headers):
        self.wfile.write(f"HTTP/1.1 {status}\r\n".encode())
        for name, value in headers + [("Content-Length", str(len(body)))]:
            self.wfile.write(f"{name}: {value}\r\n".encode())
        self.wfile.write(b"\r\n" + body)

    def report(self, text):
        sys.stdout.write(text + "\n")
        sys.stdout.flush()

    def finish(self):
        self.stop_helper()
        super().finish()

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
