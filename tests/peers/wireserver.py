#!/usr/bin/env python3
"""usage: wireserver.py PORT

Answers each request for /CUT/END/NAME with the bytes of the file wires/NAME, exactly as they stand, and
prints the request line. CUT is "whole" for one write, or "pieces" for pieces of 1 to 20 bytes, each sent on
its own. END is what follows the bytes:

  close   a graceful close
  reset   an abortive close
  keep    nothing: the connection stays open, for the next request on it

A query is no part of the name. A name that is no file gets a 404 with a length.
"""
import os
import random
import socket
import struct
import sys
import threading
import time


def read_head(connection, buffer):
    while b"\r\n\r\n" not in buffer:
        data = connection.recv(65536)
        if not data:
            return None, buffer
        buffer += data
    head, _, rest = buffer.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def answer(connection, cut, wire):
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


def serve(connection):
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    buffer = b""
    while True:
        head, buffer = read_head(connection, buffer)
        if head is None:
            break
        line = head.split("\r\n")[0]
        print(line, flush=True)
        target = line.split(" ")[1].split("?")[0]
        parts = target.split("/")
        cut, end, name = (parts + ["", "", "", ""])[1:4]
        path = os.path.join("wires", os.path.basename(name))
        if os.path.isfile(path):
            with open(path, "rb") as file:
                answer(connection, cut, file.read())
        else:
            end = "keep"
            connection.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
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
