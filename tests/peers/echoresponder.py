#!/usr/bin/env python3
"""usage: echoresponder.py ADDRESS=MILLISECONDS[+BURST]...

Answers the ICMP echo requests to each loopback address after its delay. The replies carry a time to live of
99, so that a firewall rule can tell them from the kernel's own and drop those.

While a file named "flood" is in the working folder, other programs' ICMP comes too, which every raw ICMP socket
of the machine sees:
- 400 echo requests a second to 127.0.9.9, whose kernel answers each; every other one carries a kilobyte, more
  than a pinger may read at once;
- for an address with a BURST, that many echo replies of another program, queued at once LEAD_MS before each
  reply unless another address's reply is due before it; from then until the reply, more of them whenever a
  pinger has read nearly all, so that it is still reading when the reply comes, with little ahead of it.
The foreign packets carry an identifier that no process of the sandbox has.
"""
import math
import os
import socket
import struct
import sys
import threading
import time

FOREIGN_IDENTIFIER = 0xFFFF
NOWHERE = "127.0.9.9"
FLOOD_PER_SECOND = 400
LEAD_MS = 30
# A pinger is kept this far behind: what it reads in that time lies ahead of the reply.
HELD_SECONDS = 0.0004
BIGGEST_TOP_UP = 8


def checksum(data):
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return struct.pack("!H", ~total & 0xFFFF)


def foreign(kind, sequence, payload):
    echo = struct.pack("!BBHHH", kind, 0, 0, FOREIGN_IDENTIFIER, sequence & 0xFFFF) + bytes(payload)
    return echo[:2] + checksum(echo) + echo[4:]


def flooding():
    return os.path.exists("flood")


def flood():
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    own.add(os.fstat(raw.fileno()).st_ino)
    sent = 0
    while True:
        while not flooding():
            time.sleep(0.01)
        start = time.monotonic() - sent / FLOOD_PER_SECOND
        while flooding():
            raw.sendto(foreign(8, sent, 1024 if sent % 2 else 32), (NOWHERE, 0))
            sent += 1
            # Late packets are caught up at once, so that the rate holds on a loaded machine.
            time.sleep(max(0.0, start + sent / FLOOD_PER_SECOND - time.monotonic()))


def queued_bytes():
    """The most that any other process's raw ICMP socket holds."""
    most = 0
    with open("/proc/net/raw") as table:
        next(table)
        for line in table:
            fields = line.split()
            if fields[1].endswith(":0001") and int(fields[9]) not in own:
                most = max(most, int(fields[4].split(":")[1], 16))
    return most


def keep_reading(sock, until):
    """Tops up the pingers' queues until the time, by as much as each reads in HELD_SECONDS."""
    packet = foreign(0, 0, 36)
    seconds_per_byte = None
    last = None
    while time.monotonic() < until:
        now, queued = time.monotonic(), queued_bytes()
        if last:
            read = last[1] + last[2] - queued
            if read > 0:
                # The slower of the last rates, so that a fast moment does not lead to a long queue.
                latest = (now - last[0]) / read
                seconds_per_byte = latest if not seconds_per_byte else max(latest, (latest + seconds_per_byte) / 2)
        top_up = 0
        if seconds_per_byte and queued * seconds_per_byte < HELD_SECONDS / 2:
            wanted = HELD_SECONDS / seconds_per_byte - queued
            top_up = min(BIGGEST_TOP_UP, max(1, math.ceil(wanted / packet_size)))
        elif not seconds_per_byte and queued == 0:
            top_up = 1
        for _ in range(top_up):
            sock.sendto(packet, (NOWHERE, 0))
        last = (now, queued, top_up * packet_size)


def serve(sock, delay, burst):
    while True:
        datagram, sender = sock.recvfrom(1500)
        echo = datagram[(datagram[0] & 0x0F) * 4:]
        if echo[0] != 8:
            continue
        reply = b"\0\0" + checksum(echo[4:]) + echo[4:]
        due = time.monotonic() + delay
        with lock:
            pending[sock] = due

        def answer(reply=reply, sender=sender, due=due, bursting=burst and flooding()):
            if bursting:
                # A burst would lie ahead of another server's reply that is due before it has been read.
                with lock:
                    clear = not any(time.monotonic() < other <= due for key, other in pending.items()
                                    if key is not sock)
                for i in range(burst if clear else 0):
                    sock.sendto(foreign(0, i, 36), (NOWHERE, 0))
                keep_reading(sock, due)
            time.sleep(max(0.0, due - time.monotonic()))
            sock.sendto(reply, sender)
            with lock:
                pending.pop(sock, None)

        threading.Timer(max(0.0, delay - (LEAD_MS / 1000 if burst else 0)), answer).start()


# The time at which each address's reply is due.
pending = {}
lock = threading.Lock()

# What one foreign reply takes of a socket's queue.
own = set()
probe = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
probe.bind(("127.0.9.8", 0))
own.add(os.fstat(probe.fileno()).st_ino)
probe.sendto(foreign(0, 0, 36), ("127.0.9.8", 0))
time.sleep(0.05)
with open("/proc/net/raw") as table:
    packet_size = max(int(line.split()[4].split(":")[1], 16) for line in list(table)[1:]
                      if int(line.split()[9]) == os.fstat(probe.fileno()).st_ino)
probe.close()

for argument in sys.argv[1:]:
    address, timing = argument.split("=")
    milliseconds, _, burst = timing.partition("+")
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    raw.setsockopt(socket.IPPROTO_IP, socket.IP_TTL, 99)
    raw.bind((address, 0))
    own.add(os.fstat(raw.fileno()).st_ino)
    threading.Thread(target=serve, args=(raw, int(milliseconds) / 1000, int(burst or 0))).start()
threading.Thread(target=flood).start()
print("ready", flush=True)
