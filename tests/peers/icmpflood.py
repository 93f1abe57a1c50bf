#!/usr/bin/env python3
"""usage: icmpflood.py PER-SECOND [ADDRESS]

Sends that many ICMP echo requests a second, evenly spread, to a loopback address (127.0.9.9 by default),
whose kernel answers each. Every raw ICMP socket of the machine sees both. Every other request carries a
kilobyte, more than a pinger may read at once. The identifier is one that no process of the sandbox has.
"""
import socket
import struct
import sys
import time

IDENTIFIER = 0xFFFF


def checksum(data):
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


rate = int(sys.argv[1])
address = sys.argv[2] if len(sys.argv) > 2 else "127.0.9.9"
raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
print("flooding", flush=True)
start = time.monotonic()
sent = 0
while True:
    sequence = sent & 0xFFFF
    echo = struct.pack("!BBHHH", 8, 0, 0, IDENTIFIER, sequence) + bytes(1024 if sent % 2 else 32)
    raw.sendto(echo[:2] + struct.pack("!H", checksum(echo)) + echo[4:], (address, 0))
    sent += 1
    # Late packets are caught up at once, so that the rate holds on a loaded machine.
    time.sleep(max(0.0, start + sent / rate - time.monotonic()))
