#!/usr/bin/env python3
"""One UDP socket on loopback.

usage: udp_peer.py serve PORT          send every datagram back
       udp_peer.py tell PORT WORD...   send each word as a datagram
       udp_peer.py ask PORT WORD...    the same, and wait for and print the answer to each
"""

import socket
import sys

role, port, *words = sys.argv[1:]
address = ("127.0.0.1", int(port))
sock = socket.socket(type=socket.SOCK_DGRAM)

if role == "serve":
    sock.bind(address)
    while True:
        sock.sendto(*sock.recvfrom(65536))

for word in words:
    sock.sendto(word.encode(), address)
    if role == "ask":
        print(sock.recv(65536).decode())
