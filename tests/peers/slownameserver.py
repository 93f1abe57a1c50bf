#!/usr/bin/env python3
"""usage: slownameserver.py FILE

A name server on loopback that holds every question until the file exists, and then knows no such name.
"""
import os
import select
import socket
import sys

server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind(("127.0.0.1", 53))
held = []
while True:
    if select.select([server], [], [], 0.05)[0]:
        held.append(server.recvfrom(512))
        print("holding", len({query[12:] for query, _ in held}), "names")
    while held and os.path.exists(sys.argv[1]):
        query, client = held.pop()
        server.sendto(query[:2] + b"\x81\x83" + query[4:], client)
