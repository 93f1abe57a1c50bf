#!/usr/bin/env python3
"""Carries datagrams between one client and one server on loopback, as badly as it is told to."""

import argparse
import heapq
import itertools
import random
import select
import socket
import time

SO_RCVBUFFORCE = 33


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
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("port", type=int)
    parser.add_argument("server_port", type=int)
    parser.add_argument("--drop", type=float, default=0, help="percent of datagrams lost")
    parser.add_argument("--duplicate", type=float, default=0, help="percent of datagrams sent twice")
    parser.add_argument("--reorder", type=float, default=0, help="percent of datagrams held up to 20 ms")
    parser.add_argument("--delay", type=float, default=0, help="milliseconds added in each direction")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    front, back = open_socket(args.port), open_socket(0)
    # Each direction has its own dice, so that its fate does not depend on the timing of the other.
    dice = {front: random.Random(args.seed), back: random.Random(args.seed + 1)}
    client = None
    waiting = []
    order = itertools.count()
    print("ready", flush=True)

    while True:
        timeout = max(0, waiting[0][0] - time.monotonic()) if waiting else None
        for sock in select.select([front, back], [], [], timeout)[0]:
            datagram, source = sock.recvfrom(65536)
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
