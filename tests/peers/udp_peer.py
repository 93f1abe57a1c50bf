#!/usr/bin/env python3
"""One UDP socket on loopback.

usage: udp_peer.py serve PORT          send every datagram back
       udp_peer.py tell PORT WORD...   send each word as a datagram
       udp_peer.py ask PORT WORD...    the same, and wait for and print the answer to each
       udp_peer.py flood PORT COUNT SIZE
                                       send COUNT datagrams of SIZE bytes, each beginning with its number
                                       (4 bytes, big-endian), at about 200 MB/s, and print "sent"
"""

import socket
import sys
import time

role, port, *words = sys.argv[1:]
address = ("127.0.0.1", int(port))
sock = socket.socket(type=socket.SOCK_DGRAM)

if role == "serve":
    sock.bind(address)
    while True:
        sock.sendto(*sock.recvfrom(65536))

if role == "flood":
    count, size = (int(word) for word in words)
    for number in range(count):
        sock.sendto(number.to_bytes(4, "big") + bytes(size - 4), address)
        if number % 4 == 3:
            time.sleep(0.001)
    print("sent", flush=True)
    sys.exit()

for word in words:
    sock.sendto(word.encode(), address)
    if role == "ask":
        print(sock.recv(65536).decode())
