#!/usr/bin/env python3
"""Carries datagrams between one client and one server on loopback, as badly as it is told to.

With --control PORT it also takes words such as "delay=300" or "drop=20" as datagrams on that port, which
change the path from then on; "count" changes nothing. It answers each datagram there with the bytes that it
has taken in from each side so far, lost ones included: "client=N server=M".
"""

import argparse
import heapq
import itertools
import random
import select
import socket
import time

SO_RCVBUFFORCE = 33
SETTINGS = ("drop", "duplicate", "reorder", "delay")


def open_socket(port):
    sock = socket.socket(type=socket.SOCK_DGRAM)
    # A deep queue, so that the relay loses only what it means to.
    try:
        sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 8 << 20)
    except PermissionError:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    sock.bind(("127.0.0.1", port))
    return sock


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("port", type=int)
    parser.add_argument("server_port", type=int)
    parser.add_argument("--drop", type=float, default=0, help="percent of datagrams lost")
    parser.add_argument("--duplicate", type=float, default=0, help="percent of datagrams sent twice")
    parser.add_argument("--reorder", type=float, default=0, help="percent of datagrams held up to 20 ms")
    parser.add_argument("--delay", type=float, default=0, help="milliseconds added in each direction")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--control", type=int, help="the port that takes changes and tells the counts")
    args = parser.parse_args()

    front, back = open_socket(args.port), open_socket(0)
    control = open_socket(args.control) if args.control else None
    # Each direction has its own dice, so that its fate does not depend on the timing of the other.
    dice = {front: random.Random(args.seed), back: random.Random(args.seed + 1)}
    taken = {front: 0, back: 0}
    client = None
    waiting = []
    order = itertools.count()
    print("ready", flush=True)

    while True:
        timeout = max(0, waiting[0][0] - time.monotonic()) if waiting else None
        for sock in select.select([s for s in (front, back, control) if s], [], [], timeout)[0]:
            datagram, source = sock.recvfrom(65536)
            if sock is control:
                for word in datagram.decode().split():
                    if word == "count":
                        continue
                    name, value = word.split("=")
                    if name not in SETTINGS:
                        raise SystemExit(f"there is no setting {name!r}")
                    setattr(args, name, float(value))
                sock.sendto(f"client={taken[front]} server={taken[back]}".encode(), source)
                continue
            taken[sock] += len(datagram)
            if sock is front:
                client = source
            route = (back, ("127.0.0.1", args.server_port)) if sock is front else (front, client)
            roll = dice[sock].uniform
            if roll(0, 100) < args.drop:
                continue
            for _ in range(2 if roll(0, 100) < args.duplicate else 1):
                delay = args.delay + (roll(1, 20) if roll(0, 100) < args.reorder else 0)
                heapq.heappush(waiting, (time.monotonic() + delay / 1000, next(order), datagram, route))
        while waiting and waiting[0][0] <= time.monotonic():
            _, _, datagram, (sock, target) = heapq.heappop(waiting)
            sock.sendto(datagram, target)


if __name__ == "__main__":
    main()
