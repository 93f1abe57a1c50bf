#!/usr/bin/env python3
"""The other end of a TP connection, written from the wire format alone.

tp_peer.py server tcp|udp PORT
    Takes one connection, sends its connect string back as the first message, echoes every message the
    way it came, and prints the reason of the disconnect.
tp_peer.py client tcp|udp PORT
    Connects to an echoing server, checks its answers byte by byte, and disconnects with reason 4242.
"""

import socket
import struct
import sys

(CONN_REQ, CONN_RESP, DISCONN, KEEPALIVE, DATA, DATA_LONG, RTT_REQ, RTT_RESP, RDATA, RDATA_FIRST, NAK, ACK,
 PROBE, PROBE_RESP, RPROBE, RPROBE_RESP) = range(16)

# For each type: its fixed fields, which of them counts the variable part, and the size of one unit of it.
LAYOUTS = {
    CONN_REQ: ("B", 0, 1), CONN_RESP: ("I", 0, 0), DISCONN: ("I", 0, 0), KEEPALIVE: ("", 0, 0),
    DATA: ("B", 0, 1), DATA_LONG: ("I", 0, 1), RTT_REQ: ("I", 0, 0), RTT_RESP: ("I", 0, 0),
    RDATA: ("IH", 1, 1), RDATA_FIRST: ("IHI", 1, 1), NAK: ("B", 0, 4), ACK: ("IB", 0, 0),
    PROBE: ("II", 0, 0), PROBE_RESP: ("II", 0, 0), RPROBE: ("IH", 1, 1), RPROBE_RESP: ("IH", 1, 1),
}
FRAGMENT = 1456
PATIENCE = 120


def expect(actual, wanted):
    if actual != wanted:
        sys.exit(f"expected {wanted!r:.100}, got {actual!r:.100}")


class Connection:
    """Loopback loses nothing at these sizes, so reliable PDUs are acknowledged but never resent."""

    def __init__(self, sock):
        sock.settimeout(PATIENCE)
        self.sock = sock
        self.udp = sock.type == socket.SOCK_DGRAM
        self.unread = b""
        self.sent = self.received = 0
        self.next_out = self.next_in = self.acknowledged = 0

    def send(self, kind, *fields, body=b""):
        wire = struct.pack("<B" + LAYOUTS[kind][0], kind, *fields) + body
        self.sent += len(wire)
        self.sock.sendall(wire)

    def send_sequenced(self, kind, body, *total):
        self.send(kind, self.next_out, len(body), *total, body=body)
        self.next_out += 1

    def send_message(self, message, reliable=False):
        if not reliable:
            self.send(DATA if len(message) <= 255 else DATA_LONG, len(message), body=message)
            return
        for start in range(0, len(message), FRAGMENT):
            piece = message[start:start + FRAGMENT]
            if start == 0 and len(message) > FRAGMENT:
                self.send_sequenced(RDATA_FIRST, piece, len(message))
            else:
                self.send_sequenced(RDATA, piece)

    def take(self, count, opens_pdu=False):
        while len(self.unread) < count:
            if self.udp and not opens_pdu:
                sys.exit("a PDU runs past its datagram")
            more = self.sock.recv(65536)
            if not more:
                sys.exit("closed without a disconnect PDU")
            self.received += len(more)
            self.unread += more
        taken, self.unread = self.unread[:count], self.unread[count:]
        return taken

    def read_pdu(self):
        kind = self.take(1, opens_pdu=True)[0]
        layout, counter, unit = LAYOUTS[kind]
        fields = struct.unpack("<" + layout, self.take(struct.calcsize("<" + layout)))
        return kind, fields, self.take(fields[counter] * unit if unit else 0)

    def read(self, wanted=None):
        """Keeps the connection going, and returns the next PDU that is more than upkeep."""
        while True:
            kind, fields, body = self.read_pdu()
            if kind == RTT_REQ:
                self.send(RTT_RESP, fields[0])
            elif kind == PROBE:
                self.send(PROBE_RESP, fields[0], self.received)
            elif kind == ACK:
                expect(fields[1], 1)
                self.acknowledged = fields[0]
            elif kind in (RDATA, RDATA_FIRST, RPROBE_RESP):
                if fields[0] >= self.next_in:
                    expect(fields[0], self.next_in)
                    self.next_in += 1
                    self.send(ACK, self.next_in, 1)
                    return kind, fields, body
            elif kind not in (KEEPALIVE, CONN_REQ, CONN_RESP):
                return kind, fields, body
            if kind == wanted:
                return kind, fields, body

    def complete_message(self, kind, fields, body):
        """Returns the message that this PDU begins, and whether it came reliably."""
        if kind == RDATA_FIRST:
            expect(len(body), FRAGMENT)
            while len(body) < fields[2]:
                next_kind, _, piece = self.read()
                expect((next_kind, len(piece)), (RDATA, min(FRAGMENT, fields[2] - len(body))))
                body += piece
        elif kind == RDATA:
            expect(len(body) <= FRAGMENT, True)
        else:
            expect(kind, DATA if len(body) <= 255 else DATA_LONG)
        return body, kind in (RDATA, RDATA_FIRST)


def serve(sock, port):
    sock.bind(("127.0.0.1", port))
    if sock.type == socket.SOCK_STREAM:
        sock.listen()
    print("ready", flush=True)
    if sock.type == socket.SOCK_STREAM:
        sock = sock.accept()[0]
    else:
        sock.connect(sock.recvfrom(1, socket.MSG_PEEK)[1])
    connection = Connection(sock)

    kind, _, connect_string = connection.read_pdu()
    expect(kind, CONN_REQ)
    connection.send(CONN_RESP, 0)
    connection.send_message(connect_string)
    while True:
        kind, fields, body = connection.read()
        if kind == DISCONN:
            print("disconnected", fields[0], flush=True)
            return
        connection.send_message(*connection.complete_message(kind, fields, body))


def call(sock, port):
    sock.connect(("127.0.0.1", port))
    connection = Connection(sock)
    connection.send(CONN_REQ, 6, body=b"python")
    expect(connection.read_pdu(), (CONN_RESP, (0,), b""))

    connection.send(KEEPALIVE)
    connection.send(RTT_REQ, 0xA1B2C3D4)
    expect(connection.read(), (RTT_RESP, (0xA1B2C3D4,), b""))
    connection.send(PROBE, 77, connection.sent)
    sent = connection.sent
    expect(connection.read(), (PROBE_RESP, (77, sent), b""))

    for size in (1, 255, 256, 1455, 1456, 1457, 60000):
        message = bytes((size + i * 7) % 251 for i in range(size))
        connection.send_message(message, reliable=connection.udp and size > 255)
        expect(connection.complete_message(*connection.read())[0], message)

    if connection.udp:
        connection.send_sequenced(RPROBE, struct.pack("<II", 88, connection.sent))
        kind, _, body = connection.read()
        expect((kind, len(body), body[:4]), (RPROBE_RESP, 8, struct.pack("<I", 88)))
        while connection.acknowledged != connection.next_out:
            expect(connection.read(wanted=ACK)[0], ACK)

    connection.send(DISCONN, 4242)
    print("done", flush=True)


if __name__ == "__main__":
    role, protocol, port_text = sys.argv[1:]
    with socket.socket(type={"tcp": socket.SOCK_STREAM, "udp": socket.SOCK_DGRAM}[protocol]) as endpoint:
        {"server": serve, "client": call}[role](endpoint, int(port_text))
