#!/usr/bin/env python3
"""Carries datagrams between one client and one server on loopback, as badly as it is told to.

With --control PORT it also takes words such as "delay=300" or "drop=20" as datagrams on that port, which
change the path from then on; "count" changes nothing. It answers each datagram there with the bytes that it
has taken in from each side so far, lost ones included: "client=N server=M".

With --outage SECONDS, the path from one side (--outage-side) goes dead for that long, from the first datagram
of that side that carries a reliable TP PDU numbered --outage-from or more. It prints "outage" then, and when
the path is back, "path back" with how many datagrams that side sent meanwhile that carried a reliable PDU it
had sent before.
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
# The TP PDUs that carry a sequence number, just after their type.
SEQUENCED = (8, 9, 14, 15)
BURST_GAP = (300, 700)


def sequence_of(datagram):
    """The number of the reliable PDU that the datagram begins with, or None."""
    if len(datagram) >= 5 and datagram[0] in SEQUENCED:
        return int.from_bytes(datagram[1:5], "little")
    return None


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
    parser.add_argument("--burst", type=int, default=0,
                        help=f"datagrams lost in a row after every {BURST_GAP[0]} to {BURST_GAP[1]} that pass")
    parser.add_argument("--burst-side", choices=("client", "server", "both"), default="both",
                        help="the side whose datagrams are lost in bursts")
    parser.add_argument("--outage", type=float, default=0, help="seconds for which one direction is dead")
    parser.add_argument("--outage-side", choices=("client", "server"), default="client",
                        help="the side whose datagrams are lost")
    parser.add_argument("--outage-from", type=int, default=0, help="the reliable PDU that starts the outage")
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
    # Of each direction: how many pass before the next burst, and how many of the burst are lost so far.
    bursts = {sock: [dice[sock].randint(*BURST_GAP), 0] for sock, side in ((front, "client"), (back, "server"))
              if args.burst_side in (side, "both")}

    def in_burst(burst, roll):
        if burst[0] > 0:
            burst[0] -= 1
            return False
        burst[1] += 1
        if burst[1] == args.burst:
            burst[:] = [roll.randint(*BURST_GAP), 0]
        return True

    # The outage, while it lasts, and all that the side it silences has sent reliably.
    dead = front if args.outage_side == "client" else back
    watching = args.outage > 0
    outage = None
    seen = set()
    resent = 0
    print("ready", flush=True)

    while True:
        deadlines = ([waiting[0][0]] if waiting else []) + ([outage] if outage else [])
        timeout = max(0, min(deadlines) - time.monotonic()) if deadlines else None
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
            if sock is dead and watching:
                sequence = sequence_of(datagram)
                if outage is None and sequence is not None and sequence >= args.outage_from:
                    outage = time.monotonic() + args.outage
                    print("outage", flush=True)
                if sequence is not None:
                    resent += bool(outage) and sequence in seen
                    seen.add(sequence)
                if outage:
                    continue
            if args.burst and sock in bursts and in_burst(bursts[sock], dice[sock]):
                continue
            roll = dice[sock].uniform
            if roll(0, 100) < args.drop:
                continue
            for _ in range(2 if roll(0, 100) < args.duplicate else 1):
                delay = args.delay + (roll(1, 20) if roll(0, 100) < args.reorder else 0)
                heapq.heappush(waiting, (time.monotonic() + delay / 1000, next(order), datagram, route))
        if outage and time.monotonic() >= outage:
            outage, watching = None, False
            print("path back", resent, flush=True)
        while waiting and waiting[0][0] <= time.monotonic():
            _, _, datagram, (sock, target) = heapq.heappop(waiting)
            sock.sendto(datagram, target)


if __name__ == "__main__":
    main()
