#!/usr/bin/env python3
"""usage: chunkstream.py PORT ANNOUNCED SENT

Answers one request with a chunked body whose first chunk announces ANNOUNCED bytes, sends SENT bytes of it,
prints "sent" and keeps the connection open until the other side closes it. With CHUNKS set, each MiB of the
SENT bytes is a chunk of its own instead, and ANNOUNCED is not used.
"""
import os
import socket
import sys

port, announced, sent = (int(argument) for argument in sys.argv[1:4])
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(1)
connection, _ = listener.accept()
request = b""
while b"\r\n\r\n" not in request:
    request += connection.recv(65536)
chunks = bool(os.environ.get("CHUNKS"))
if os.environ.get("PLAIN"):
    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % announced)
elif chunks:
    connection.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
else:
    connection.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n%x\r\n" % announced)
block = os.urandom(1 << 20)
for offset in range(0, sent, len(block)):
    piece = block[: min(len(block), sent - offset)]
    connection.sendall(b"%x\r\n%s\r\n" % (len(piece), piece) if chunks else piece)
print("sent", flush=True)
while connection.recv(65536):
    pass
