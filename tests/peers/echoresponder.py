#!/usr/bin/env python3
"""usage: echoresponder.py ADDRESS=MILLISECONDS...

Answers the ICMP echo requests to each loopback address after its delay. The replies carry a time to live of
99, so that a firewall rule can tell them from the kernel's own and drop those.
"""
import socket
import struct
import sys
import threading


def checksum(data):
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return struct.pack("!H", ~total & 0xFFFF)


def serve(sock, delay):
    while True:
        datagram, sender = sock.recvfrom(1500)
        echo = datagram[(datagram[0] & 0x0F) * 4:]
        if echo[0] == 8:
            reply = b"\0\0" + checksum(echo[4:]) + echo[4:]
            threading.Timer(delay, sock.sendto, (reply, sender)).start()


for argument in sys.argv[1:]:
    address, milliseconds = argument.split("=")
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    raw.setsockopt(socket.IPPROTO_IP, socket.IP_TTL, 99)
    raw.bind((address, 0))
    threading.Thread(target=serve, args=(raw, int(milliseconds) / 1000)).start()
print("ready")
