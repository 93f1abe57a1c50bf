#!/usr/bin/env python3
"""The other end of a TP connection, written from the wire format alone.

tp_peer.py server tcp|udp PORT
    Takes one connection, sends its connect string back as the first message, echoes every message the
    way it came, and prints the reason of the disconnect.
tp_peer.py client tcp|udp PORT
    Connects to an echoing server, checks its answers byte by byte, and disconnects with reason 4242.
tp_peer.py flood PORT LARGE SMALL COUNT
    Over TCP, takes one connection and sends one message of LARGE zero bytes. Once the other side has sent a
    message, it sends COUNT messages of SMALL bytes as fast as they are taken, each filled by
    flood_message(). It prints "stalled" the first time that a second goes by in which it can send nothing,
    "sent" at the end, and "disconnected" with the reason when the other side ends.
tp_peer.py exchange server|client PORT [--whole] [--late] [--receive-only]
    Over UDP, on whatever path it is given: sends the messages of exchange_sizes(), filled by
    exchange_bytes(1), while it takes the same from the other side, filled by exchange_bytes(0). It prints
    "received" once all have come whole and in order, and "disconnected" with the reason when the other
    side ends. Here it keeps to the format's own rules and nothing more: it sends a message whole while
    less than the window is unacknowledged (with --whole, always), resends only what is named in a NAK and,
    every two seconds, what has waited a second; it acknowledges every 8 KiB in order and every 750 ms, and
    names the gaps older than its NAK delay. With --late that delay stays at its start, whatever the round
    trip; with --receive-only it sends no messages.

Over UDP it plays a bad path both ways, on loopback that loses nothing. Of its own reliable PDUs it holds
some back at first and sends some out of order, and it takes no notice of the first arrival of some of the
other side's, so that each side must ask for what it misses and send again what it is asked for. It keeps
no more than its window under way, and checks that the other side keeps to the window of the format and
asks only for what it has not had.
"""

import select
import socket
import struct
import sys
import time

(CONN_REQ, CONN_RESP, DISCONN, KEEPALIVE, DATA, DATA_LONG, RTT_REQ, RTT_RESP, RDATA, RDATA_FIRST, NAK, ACK,
 PROBE, PROBE_RESP, RPROBE, RPROBE_RESP) = range(16)
SEQUENCED = (RDATA, RDATA_FIRST, RPROBE, RPROBE_RESP)

# For each type: its fixed fields, which of them counts the variable part, and the size of one unit of it.
LAYOUTS = {
    CONN_REQ: ("B", 0, 1), CONN_RESP: ("I", 0, 0), DISCONN: ("I", 0, 0), KEEPALIVE: ("", 0, 0),
    DATA: ("B", 0, 1), DATA_LONG: ("I", 0, 1), RTT_REQ: ("I", 0, 0), RTT_RESP: ("I", 0, 0),
    RDATA: ("IH", 1, 1), RDATA_FIRST: ("IHI", 1, 1), NAK: ("B", 0, 4), ACK: ("IB", 0, 0),
    PROBE: ("II", 0, 0), PROBE_RESP: ("II", 0, 0), RPROBE: ("IH", 1, 1), RPROBE_RESP: ("IH", 1, 1),
}
FRAGMENT = 1456
PATIENCE = 120
# The most reliable bytes, headers included, that the other side may send beyond what it knows arrived.
THEIR_WINDOW = 131072
OUR_WINDOW = 32768
TICK = 0.01
RESEND_AFTER = 0.5
ASK_AGAIN_AFTER = 0.05
# A PDU named in a NAK goes again, unless it went this little time ago.
ANSWERED_LATELY = 0.02


def held_back(sequence):
    """Its first sending is skipped."""
    return sequence % 7 == 3


def overtaken(sequence):
    """It goes behind the PDU after it."""
    return sequence % 5 == 1


def unnoticed(sequence):
    """Its first arrival is taken for lost."""
    return sequence % 11 == 6


def expect(actual, wanted):
    if actual != wanted:
        sys.exit(f"expected {wanted!r:.100}, got {actual!r:.100}")


def check(condition, complaint):
    if not condition:
        sys.exit(complaint)


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.udp = sock.type == socket.SOCK_DGRAM
        sock.settimeout(TICK if self.udp else PATIENCE)
        self.unread = b""
        self.sent = self.received = 0
        self.next_out = self.next_in = self.acknowledged = 0
        # Our own reliable PDUs: those not sent yet, and those under way, by number: [wire, last sending].
        self.queued = []
        self.under_way = {}
        self.held = set()
        # Theirs: those ahead of a gap, and those in order that read() has not returned; the lengths of
        # those beyond the gap that have come, and those that we took no notice of; when we asked for each.
        self.early = {}
        self.ready = []
        self.arrived = {}
        self.unnoticed = set()
        self.dropped = set()
        self.asked = {}

    def send(self, kind, *fields, body=b""):
        self.transmit(struct.pack("<B" + LAYOUTS[kind][0], kind, *fields) + body)

    def transmit(self, wire):
        self.sent += len(wire)
        self.sock.sendall(wire)

    def send_sequenced(self, kind, body, *total, at_once=True):
        self.queued.append((self.next_out, struct.pack("<BIH", kind, self.next_out, len(body)) +
                            struct.pack("<" + "I" * len(total), *total) + body))
        self.next_out += 1
        if at_once:
            self.send_what_fits()

    def send_what_fits(self):
        while self.queued and sum(len(wire) for wire, _ in self.under_way.values()) < OUR_WINDOW:
            if len(self.queued) > 1 and overtaken(self.queued[0][0]) and \
                    self.queued[1][0] == self.queued[0][0] + 1:
                self.queued[0], self.queued[1] = self.queued[1], self.queued[0]
            sequence, wire = self.queued.pop(0)
            self.under_way[sequence] = [wire, time.monotonic()]
            if held_back(sequence):
                self.held.add(sequence)
            else:
                self.transmit(wire)

    def send_message(self, message, reliable=False):
        if not reliable:
            self.send(DATA if len(message) <= 255 else DATA_LONG, len(message), body=message)
            return
        for start in range(0, len(message), FRAGMENT):
            piece = message[start:start + FRAGMENT]
            if start == 0 and len(message) > FRAGMENT:
                self.send_sequenced(RDATA_FIRST, piece, len(message), at_once=False)
            else:
                self.send_sequenced(RDATA, piece, at_once=False)
        self.send_what_fits()

    def acknowledge(self, next_expected):
        self.acknowledged = max(self.acknowledged, next_expected)
        for sequence in [s for s in self.under_way if s < next_expected]:
            del self.under_way[sequence]
        self.send_what_fits()

    def resend(self, sequence, since):
        entry = self.under_way.get(sequence)
        if entry and time.monotonic() - entry[1] >= since:
            entry[1] = time.monotonic()
            self.transmit(entry[0])

    def take_sequenced(self, pdu):
        kind, fields, body = pdu
        sequence = fields[0]
        if sequence >= self.next_in:
            self.arrived[sequence] = 1 + struct.calcsize("<" + LAYOUTS[kind][0]) + len(body)
        if unnoticed(sequence) and sequence not in self.unnoticed:
            self.unnoticed.add(sequence)
            self.dropped.add(sequence)
        elif sequence >= self.next_in:
            self.early.setdefault(sequence, pdu)
            self.dropped.discard(sequence)
        while self.next_in in self.early:
            self.ready.append(self.early.pop(self.next_in))
            del self.arrived[self.next_in]
            self.next_in += 1
        if self.early or self.dropped:
            self.ask_for_gaps()
        else:
            self.send(ACK, self.next_in, 1)
        # All that came beyond our acknowledgement was under way at once, what we took no notice of too.
        ahead = sum(self.arrived.values())
        check(ahead <= THEIR_WINDOW + FRAGMENT + 11, f"{ahead} reliable bytes were under way at once")

    def ask_for_gaps(self):
        """Names what is missing, always from the first gap on, since a NAK acknowledges all below it."""
        now = time.monotonic()
        if now - self.asked.get(self.next_in, -PATIENCE) < ASK_AGAIN_AFTER:
            return
        # We know what we took no notice of; another receiver would learn it from the next arrival.
        last = max(list(self.early) + list(self.dropped))
        missing = [s for s in range(self.next_in, last + 1) if s not in self.early][:255]
        for sequence in missing:
            self.asked[sequence] = now
        self.send(NAK, len(missing), body=struct.pack(f"<{len(missing)}I", *missing))

    def keep_up(self):
        for sequence in list(self.under_way):
            self.resend(sequence, RESEND_AFTER)
        if self.early or self.dropped:
            self.ask_for_gaps()

    def receive(self):
        deadline = time.monotonic() + PATIENCE
        while True:
            try:
                return self.sock.recv(65536)
            except socket.timeout:
                if time.monotonic() > deadline:
                    raise
                self.keep_up()

    def take(self, count, opens_pdu=False):
        while len(self.unread) < count:
            if self.udp and not opens_pdu:
                sys.exit("a PDU runs past its datagram")
            more = self.receive()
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
            if self.ready:
                return self.ready.pop(0)
            kind, fields, body = self.read_pdu()
            if kind == RTT_REQ:
                self.send(RTT_RESP, fields[0])
            elif kind == PROBE:
                self.send(PROBE_RESP, fields[0], self.received)
            elif kind == ACK:
                expect(fields[1], 1)
                self.acknowledge(fields[0])
            elif kind == NAK:
                missing = struct.unpack(f"<{fields[0]}I", body)
                # Loopback loses nothing, so only what we held back or sent late can be missing.
                check(all(s in self.held or overtaken(s) for s in missing), f"asked for what it had: {missing}")
                if missing:
                    self.acknowledge(missing[0])
                for sequence in missing:
                    self.resend(sequence, ANSWERED_LATELY)
            elif kind in SEQUENCED:
                self.take_sequenced((kind, fields, body))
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
            check(len(body) <= FRAGMENT, "a fragment is too long")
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

    for size in (1, 255, 256, 1455, 1456, 1457, 60000, 300000):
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


STALL_SECONDS = 1


def flood_message(number, size):
    """Its number in four bytes, big-endian, then the number's remainder by 251 in every byte."""
    return struct.pack(">I", number) + bytes([number % 251]) * (size - 4)


def flood(port, large, small, count):
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", port))
        listener.listen()
        print("ready", flush=True)
        sock = listener.accept()[0]
    connection = Connection(sock)
    expect(connection.read_pdu()[0], CONN_REQ)
    connection.send(CONN_RESP, 0)
    connection.send_message(bytes(large))
    connection.read()

    wire = memoryview(b"".join(struct.pack("<BI", DATA_LONG, small) + flood_message(number, small)
                               for number in range(count)))
    sock.setblocking(False)
    sent, stalled = 0, False
    while sent < len(wire):
        if select.select([], [sock], [], STALL_SECONDS)[1]:
            try:
                sent += sock.send(wire[sent:sent + 65536])
            except BlockingIOError:
                pass
        elif not stalled:
            stalled = True
            print("stalled", flush=True)
    print("sent", flush=True)
    sock.settimeout(PATIENCE)
    kind, fields, _ = connection.read()
    expect(kind, DISCONN)
    print("disconnected", fields[0], flush=True)


EXCHANGE_TOTAL = 2400 * 1000
EXCHANGE_CYCLE = (1, 1000, 1456, 1457, 10000, 65536, 300000, 1 << 20)
# The format's own timings, in seconds, and its window in bytes.
ACK_EVERY = 0.75
RESEND_CHECK_EVERY = 2
RESEND_AFTER_CHECK = 1
CONN_REQ_EVERY = 0.1
IMMEDIATE_ACK_BYTES = 8192
NAK_ENOUGH = 16
NAK_MOST = 255
RESENDS_PER_ACK = 17


def exchange_sizes():
    """The lengths of the messages that each side sends, in turn, until they reach EXCHANGE_TOTAL."""
    sizes, total = [], 0
    while total < EXCHANGE_TOTAL:
        sizes.append(EXCHANGE_CYCLE[len(sizes) % len(EXCHANGE_CYCLE)])
        total += sizes[-1]
    return sizes


def exchange_bytes(side):
    """What side 0 (the other one) or side 1 (this one) sends, end to end."""
    total = sum(exchange_sizes())
    return bytes((i * 7 + (i >> 8) + 101 * side) % 251 for i in range(total))


def milliseconds():
    return int(time.monotonic() * 1000) & 0xFFFFFFFF


class RuleFollower:
    """One end of a UDP TP connection that does what the format asks of each end, and no more."""

    def __init__(self, sock, options):
        self.sock = sock
        self.whole = "--whole" in options
        self.late = "--late" in options
        self.open = False
        self.sent = self.received = 0
        self.rtt = 100
        self.nak_delay = 0.2
        # Sending: the messages still to go, the next number, and [number, wire, last sending] of each PDU
        # not yet acknowledged.
        self.outgoing = [] if "--receive-only" in options else list(self.cut(exchange_bytes(1)))
        self.next_out = 0
        self.stored = []
        self.resend_check = None
        # Receiving.
        self.expected = list(self.cut(exchange_bytes(0)))
        self.next_in = 0
        self.early = {}
        self.assembly = None
        self.assembly_total = 0
        self.since_ack = 0
        self.ack_timer = None

    @staticmethod
    def cut(stream):
        start = 0
        for size in exchange_sizes():
            yield stream[start:start + size]
            start += size

    def transmit(self, wire):
        self.sent += len(wire)
        self.sock.send(wire)

    def send(self, kind, *fields, body=b""):
        self.transmit(struct.pack("<B" + LAYOUTS[kind][0], kind, *fields) + body)

    # Sending

    def outstanding(self):
        return sum(len(wire) for _, wire, _ in self.stored)

    def send_messages(self):
        while self.outgoing and (self.whole or self.outstanding() < THEIR_WINDOW):
            message = self.outgoing.pop(0)
            for start in range(0, len(message), FRAGMENT):
                piece = message[start:start + FRAGMENT]
                if start == 0 and len(message) > FRAGMENT:
                    header = struct.pack("<BIHI", RDATA_FIRST, self.next_out, len(piece), len(message))
                else:
                    header = struct.pack("<BIH", RDATA, self.next_out, len(piece))
                self.send_sequenced(header + piece)

    def send_sequenced(self, wire):
        if self.resend_check is None:
            self.resend_check = time.monotonic() + RESEND_CHECK_EVERY
        self.transmit(wire)
        self.stored.append([self.next_out, wire, time.monotonic()])
        self.next_out += 1

    def resend(self, entry):
        entry[2] = time.monotonic()
        self.transmit(entry[1])

    def drop_below(self, sequence):
        while self.stored and self.stored[0][0] < sequence:
            self.stored.pop(0)

    def take_ack(self, next_expected, flag):
        if not self.stored:
            return
        self.drop_below(next_expected)
        if flag == 0:
            for entry in self.stored[:RESENDS_PER_ACK]:
                self.resend(entry)

    def take_nak(self, missing):
        if not self.stored or not missing:
            return
        self.drop_below(missing[0])
        wanted = iter(missing)
        current = next(wanted)
        for entry in self.stored:
            if entry[0] > current:
                return
            if entry[0] == current:
                self.resend(entry)
                current = next(wanted, None)
                if current is None:
                    return

    def check_resends(self):
        now = time.monotonic()
        for entry in self.stored:
            if now - entry[2] < RESEND_AFTER_CHECK:
                break
            self.resend(entry)

    # Receiving

    def take_sequenced(self, kind, fields, body):
        if self.ack_timer is None:
            self.ack_timer = time.monotonic() + ACK_EVERY
        sequence = fields[0]
        if sequence < self.next_in:
            return
        if sequence > self.next_in:
            self.early.setdefault(sequence, (kind, fields, body, time.monotonic()))
        else:
            self.deliver(kind, fields, body)
            while self.next_in in self.early:
                self.deliver(*self.early.pop(self.next_in)[:3])
        self.answer(from_timer=False)

    def deliver(self, kind, fields, body):
        self.since_ack += fields[1]
        self.next_in += 1
        if kind == RPROBE:
            self.send_sequenced(struct.pack("<BIHII", RPROBE_RESP, self.next_out, 8, struct.unpack(
                "<I", body[:4])[0], self.received))
            return
        if kind == RPROBE_RESP:
            return
        if kind == RDATA_FIRST:
            self.assembly, self.assembly_total = body, fields[2]
        elif self.assembly is not None:
            self.assembly += body
        else:
            self.assembly, self.assembly_total = body, len(body)
        check(len(self.assembly) <= self.assembly_total, "a message grew past its announced length")
        if len(self.assembly) == self.assembly_total:
            check(self.expected, "a message more than was sent")
            expect(self.assembly, self.expected.pop(0))
            self.assembly = None
            if not self.expected:
                print("received", flush=True)

    def answer(self, from_timer):
        if self.since_ack >= IMMEDIATE_ACK_BYTES and not self.early:
            self.since_ack = 0
            self.send(ACK, self.next_in, 1)
            return
        now = time.monotonic()
        missing, cursor = [], self.next_in
        for sequence in sorted(self.early):
            if now - self.early[sequence][3] < self.nak_delay:
                break
            missing += range(cursor, sequence)
            if len(missing) > NAK_ENOUGH:
                break
            cursor = sequence + 1
        missing = missing[:NAK_MOST]
        if missing:
            self.send(NAK, len(missing), body=struct.pack(f"<{len(missing)}I", *missing))
        elif from_timer:
            self.send(ACK, self.next_in, 1)

    def take_rtt(self, sample):
        if abs(sample - self.rtt) > 20 and not self.late:
            self.rtt = sample
            self.nak_delay = int(max(sample, 10) * 1.5) / 1000

    # The connection

    def handle(self, datagram):
        self.received += len(datagram)
        while datagram:
            kind = datagram[0]
            check(kind in LAYOUTS, f"a PDU of type {kind}")
            layout, counter, unit = LAYOUTS[kind]
            end = 1 + struct.calcsize("<" + layout)
            fields = struct.unpack("<" + layout, datagram[1:end])
            length = fields[counter] * unit if unit else 0
            body, datagram = datagram[end:end + length], datagram[end + length:]
            check(len(body) == length, "a PDU runs past its datagram")
            if self.take(kind, fields, body):
                return True
        return False

    def take(self, kind, fields, body):
        """Gives True when the other side has ended."""
        if kind == CONN_REQ:
            self.send(CONN_RESP, 0)
            if self.open:
                # A server that is open measures the round trip with each answer; the first finds it opening.
                self.send(RTT_REQ, milliseconds())
            else:
                self.open = True
                self.send_messages()
        elif kind == CONN_RESP:
            if not self.open:
                self.open = True
                self.send(RTT_REQ, milliseconds())
                self.send_messages()
        elif kind == DISCONN:
            print("disconnected", fields[0], flush=True)
            return True
        elif kind == RTT_REQ:
            self.send(RTT_RESP, fields[0])
        elif kind == RTT_RESP:
            self.take_rtt((milliseconds() - fields[0]) & 0xFFFFFFFF)
        elif kind == PROBE:
            self.send(PROBE_RESP, fields[0], self.received)
        elif kind == ACK and self.open:
            self.take_ack(*fields)
            self.send_messages()
        elif kind == NAK and self.open:
            self.take_nak(struct.unpack(f"<{fields[0]}I", body))
            self.send_messages()
        elif kind in SEQUENCED and self.open:
            self.take_sequenced(kind, fields, body)
        return False

    def run(self, connect_request=None):
        last_heard = time.monotonic()
        next_request = time.monotonic()
        while True:
            now = time.monotonic()
            check(now - last_heard < PATIENCE, "the other side fell silent")
            if connect_request and not self.open and now >= next_request:
                self.transmit(connect_request)
                next_request = now + CONN_REQ_EVERY
            if self.resend_check is not None and now >= self.resend_check:
                self.resend_check += RESEND_CHECK_EVERY
                self.check_resends()
            if self.ack_timer is not None and now >= self.ack_timer:
                self.ack_timer += ACK_EVERY
                self.answer(from_timer=True)
            deadlines = [t for t in (self.resend_check, self.ack_timer) if t is not None]
            if connect_request and not self.open:
                deadlines.append(next_request)
            wait = max(0, min(deadlines, default=now + 1) - time.monotonic())
            if select.select([self.sock], [], [], wait)[0]:
                last_heard = time.monotonic()
                if self.handle(self.sock.recv(65536)):
                    return


def exchange(role, port, options):
    check(set(options) <= {"--whole", "--late", "--receive-only"}, f"options {options}")
    with socket.socket(type=socket.SOCK_DGRAM) as sock:
        follower = RuleFollower(sock, options)
        if role == "server":
            sock.bind(("127.0.0.1", port))
            print("ready", flush=True)
            sock.connect(sock.recvfrom(1, socket.MSG_PEEK)[1])
            follower.run()
        else:
            sock.connect(("127.0.0.1", port))
            follower.run(struct.pack("<BB", CONN_REQ, 8) + b"exchange")


if __name__ == "__main__":
    if sys.argv[1] == "flood":
        flood(*map(int, sys.argv[2:]))
        sys.exit()
    if sys.argv[1] == "exchange":
        exchange(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
        sys.exit()
    role, protocol, port_text = sys.argv[1:]
    with socket.socket(type={"tcp": socket.SOCK_STREAM, "udp": socket.SOCK_DGRAM}[protocol]) as endpoint:
        {"server": serve, "client": call}[role](endpoint, int(port_text))
