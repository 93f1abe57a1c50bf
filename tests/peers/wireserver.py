#!/usr/bin/env python3
"""usage: wireserver.py PORT

Answers each request for /CUT/END/NAME with the bytes of a file, exactly as they stand. The k-th request for
NAME gets wires/NAME, or, when there are files wires/NAME.1 to wires/NAME.n, the k-th of them, round and
round, counted for each target with its query, so that a query keeps one caller's turns apart from
another's. A line "<pause>" in the bytes is not sent: the server waits 300 ms there instead.

CUT is "whole" for one write, or "pieces" for pieces of 1 to 20 bytes, each sent on its own. END is what
follows the bytes:

  close   a graceful close
  reset   an abortive close
  keep    nothing: the connection stays open, for the next request on it
  hold    nothing either, and later requests on the connection get no answer

For each request it prints the request line, then "range: V", "if-range: V" and "body N" for a "Range", an
"If-Range" and a body of N bytes, and "cut after N" when the client closed while N bytes of its answer had
gone out. A query is no part of the name.
"""
import os
import random
import socket
import struct
import sys
import threading
import time

PAUSE = b"<pause>\r\n"
counts = {}
counts_lock = threading.Lock()


def read_head(connection, buffer):
    while b"\r\n\r\n" not in buffer:
        try:
            data = connection.recv(65536)
        except OSError:
            data = b""
        if not data:
            return None, buffer
        buffer += data
    head, _, rest = buffer.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def read_body(connection, buffer, length):
    while len(buffer) < length:
        data = connection.recv(65536)
        if not data:
            break
        buffer += data
    return buffer[length:]


def wire_for(target, name):
    name = os.path.basename(name)
    with counts_lock:
        turn = counts.get(target, 0)
        counts[target] = turn + 1
    single = os.path.join("wires", name)
    if os.path.isfile(single):
        return single
    turns = 0
    while os.path.isfile(os.path.join("wires", "%s.%d" % (name, turns + 1))):
        turns += 1
    return os.path.join("wires", "%s.%d" % (name, turn % turns + 1)) if turns else None


def send(connection, cut, wire):
    """The number of bytes sent."""
    if cut == "pieces":
        pieces = random.Random(len(wire))
        offset = 0
        while offset < len(wire):
            size = pieces.randint(1, 20)
            connection.sendall(wire[offset:offset + size])
            offset += size
            time.sleep(0.001)
    else:
        connection.sendall(wire)
    return len(wire)


def answer(connection, cut, wire):
    """False when the client closed before the end."""
    sent = 0
    try:
        for number, part in enumerate(wire.split(PAUSE)):
            if number > 0:
                time.sleep(0.3)
            sent += send(connection, cut, part)
    except OSError:
        print("cut after %d" % sent, flush=True)
        return False
    return True


def serve(connection):
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    buffer = b""
    holding = False
    while True:
        head, buffer = read_head(connection, buffer)
        if head is None:
            break
        lines = head.split("\r\n")
        print(lines[0], flush=True)
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.lower() in ("range", "if-range"):
                print("%s: %s" % (name.lower(), value.strip()), flush=True)
            if name.lower() == "content-length":
                length = int(value)
        if length:
            print("body %d" % length, flush=True)
            buffer = read_body(connection, buffer, length)
        if holding:
            continue
        target = lines[0].split(" ")[1]
        cut, end, name = (target.split("?")[0].split("/") + ["", "", "", ""])[1:4]
        path = wire_for(target, name)
        if path:
            with open(path, "rb") as file:
                if not answer(connection, cut, file.read()):
                    break
        else:
            end = "keep"
            connection.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        if end == "hold":
            holding = True
        if end == "reset":
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            break
        if end == "close":
            connection.shutdown(socket.SHUT_WR)
            while connection.recv(65536):
                pass
            break
    connection.close()


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(sys.argv[1])))
    listener.listen(64)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection,), daemon=True).start()


main()
