#!/usr/bin/env python3
"""usage: mirrorserver.py PORT

Answers each HTTP request with "PORT#NUMBER METHOD PATH BODY", where NUMBER counts the requests of the
connection, and prints the same. Some paths do more:

  /drop/N   the first N requests for it get no answer, and their connection is closed
  /close    the answer says "Connection: close", but the connection stays open
  /endless  the answer has no length, and the connection stays open
  /to/PORT  redirects to that port
  /missing  the status is 404

"closed" is printed when the client ends a connection.
"""
import collections
import http.server
import sys

port = int(sys.argv[1])
seen = collections.Counter()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    number = 0

    def do_GET(self):
        self.number += 1
        seen[self.path] += 1
        body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
        text = f"{port}#{self.number} {self.command} {self.path} {body}"
        action, _, argument = self.path[1:].partition("/")
        if action == "drop" and seen[self.path] <= int(argument):
            self.close_connection = True
        else:
            self.answer(action, argument, text)
        sys.stdout.write(text + "\n")

    do_POST = do_GET

    def answer(self, action, argument, text):
        status = {"missing": 404, "to": 302}.get(action, 200)
        head = {"close": "Connection: close\r\n", "to": f"Location: http://127.0.0.1:{argument}/moved\r\n"}.get(action, "")
        if action != "endless":
            head += f"Content-Length: {len(text)}\r\n"
        self.wfile.write(f"HTTP/1.1 {status} X\r\n{head}\r\n{text}".encode())

    def handle(self):
        try:
            super().handle()
        except ConnectionError:
            pass
        if self.number:
            sys.stdout.write("closed\n")


http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
