#!/usr/bin/env python3
"""usage: breaking_relay.py PORT TARGET-PORT COUNT...

Relays HTTP requests on loopback, one connection after the other. The first connections are closed once
COUNT bytes of the answer have passed; later ones are left alone. Prints "rest" or "whole" for each
request, as it has a "Range" header or not.
"""
import select
import socket
import sys


def relay(client, server, allowed):
    while allowed > 0:
        for source in select.select([client, server], [], [])[0]:
            data = source.recv(min(65536, allowed) if source is server else 65536)
            if not data:
                return
            if source is server:
                allowed -= len(data)
            else:
                print("rest" if b"\nRange:" in data else "whole", flush=True)
            (client if source is server else server).sendall(data)


def main():
    port, target, *counts = map(int, sys.argv[1:])
    listener = socket.create_server(("127.0.0.1", port))
    while True:
        with listener.accept()[0] as client, socket.create_connection(("127.0.0.1", target)) as server:
            try:
                relay(client, server, counts.pop(0) if counts else sys.maxsize)
            except ConnectionError:
                pass


main()
