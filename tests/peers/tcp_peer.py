#!/usr/bin/env python3
"""One end of TCP connections on loopback. Its steps run in order, and then it closes."""

import argparse
import os
import socket
import struct
import threading
import time

STEPS = """steps:
  read:COUNT:FILE  save COUNT bytes, or with 0 all up to the other side's close, slower than they can be sent
  send:FILE        send a file
  chatter          from now on, send a byte every few milliseconds
  sip:UNTIL:FILE   save bytes very slowly, until the file UNTIL exists
  await:FILE       wait until a file exists
  reset            make the close a reset"""


def read(sock, count, path):
    left = int(count) or float("inf")
    with open(path, "wb") as file:
        while left and (data := sock.recv(min(left, 65536))):
            file.write(data)
            left -= len(data)
            time.sleep(0.002)


def send(sock, path):
    with open(path, "rb") as file:
        sock.sendall(file.read())


def chatter(sock):
    def talk():
        try:
            while sock.send(b"."):
                time.sleep(0.002)
        except OSError:
            pass

    threading.Thread(target=talk, daemon=True).start()


def sip(sock, until, path):
    with open(path, "wb") as file:
        while not os.path.exists(until):
            file.write(sock.recv(32768))
            time.sleep(0.25)


def await_file(_, path):
    while not os.path.exists(path):
        time.sleep(0.01)


def reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


ACTIONS = {"read": read, "send": send, "chatter": chatter, "sip": sip, "await": await_file, "reset": reset}


def new_socket():
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # A fixed window, so that the other side soon finds the connection full.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 131072)
    return sock


def converse(sock, steps):
    with sock:
        for step in steps:
            name, *arguments = step.split(":")
            ACTIONS[name](sock, *arguments)


def main():
    parser = argparse.ArgumentParser(description=__doc__, epilog=STEPS, formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("role", choices=["listen", "connect"])
    parser.add_argument("port", type=int)
    parser.add_argument("steps", nargs="*")
    parser.add_argument("--count", type=int, default=1, help="connections, served side by side")
    options = parser.parse_args()
    address = ("127.0.0.1", options.port)

    if options.role == "listen":
        listener = new_socket()
        listener.bind(address)
        listener.listen(128)
    threads = []
    for _ in range(options.count):
        if options.role == "listen":
            sock = listener.accept()[0]
        else:
            sock = new_socket()
            sock.connect(address)
        threads.append(threading.Thread(target=converse, args=(sock, options.steps)))
        threads[-1].start()
    for thread in threads:
        thread.join()


main()
