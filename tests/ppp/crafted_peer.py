#!/usr/bin/python3
"""A crafted access concentrator and PPP peer on one interface (run in the
concentrator's namespace of netns.py --pppoe):

  crafted_peer.py IFACE CASE LOG

plays the named CASE (below) against the PPPoE client and appends every
frame the client sent to LOG, one JSON object a line: {"t": seconds since
start, "hex": the frame}. Frames are built and read with scapy. Stopped by
its pid (SIGTERM).

Cases:
  session         discovery, LCP (MRU 1492, PAP, a magic number), PAP with
                  the secret "kova-Pw-7731", IPCP (the client gets 10.78.0.100
                  and the DNS servers 10.79.0.53 and 10.79.0.54); over
                  the session it answers DNS queries for update.test with
                  10.79.0.80 and refuses TCP connections with a reset
  lost-first-lcp  as session, but the client's first LCP Configure-Request
                  is lost
  silent-after-chap  LCP asks for CHAP-MD5; Success, then nothing more
"""

import json
import os
import signal
import socket
import struct
import sys
import time

from scapy.layers.dns import DNS, DNSRR
from scapy.layers.inet import IP, TCP, UDP
from scapy.layers.l2 import Ether
from scapy.packet import Raw

AC_NAME = b"kova-crafted"
COOKIE = bytes(range(20))
SESSION = 0x2A51
SECRET = b"kova-Pw-7731"
ASSIGNED = bytes([10, 78, 0, 100])
DNS1 = bytes([10, 79, 0, 53])
DNS2 = bytes([10, 79, 0, 54])
SERVER = "10.79.0.80"
LCP, PAP, CHAP, IPCP, IPV4 = 0xC021, 0xC023, 0xC223, 0x8021, 0x0021


def tags(*pairs):
    return b"".join(struct.pack("!HH", t, len(v)) + v for t, v in pairs)


def tag(payload, wanted):
    at = 0
    while at + 4 <= len(payload):
        t, l = struct.unpack("!HH", payload[at:at + 4])
        if t == wanted:
            return payload[at + 4:at + 4 + l]
        at += 4 + l
    return None


class Peer:
    def __init__(self, iface, case, log):
        self.case = case
        self.log = open(log, "a")
        self.start = time.time()
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
        self.sock.bind((iface, 0))
        self.mac = self.sock.getsockname()[4]
        self.client = None
        self.id = 100
        self.lcp_requests = 0
        self.ours_acked = False
        self.theirs_acked = False
        self.auth_started = False
        self.ipcp_started = False
        self.ipcp_acked = False

    def send(self, frame):
        self.sock.send(bytes(frame))

    def discovery(self, code, session, payload):
        return Ether(dst=self.client, src=self.mac, type=0x8863) / Raw(
            struct.pack("!BBHH", 0x11, code, session, len(payload)) + payload)

    def ppp(self, protocol, code, ident, data):
        body = struct.pack("!HBBH", protocol, code, ident, 4 + len(data)) + data
        return Ether(dst=self.client, src=self.mac, type=0x8864) / Raw(
            struct.pack("!BBHH", 0x11, 0, SESSION, len(body)) + body)

    def ip(self, packet):
        body = struct.pack("!H", IPV4) + bytes(packet)
        return Ether(dst=self.client, src=self.mac, type=0x8864) / Raw(
            struct.pack("!BBHH", 0x11, 0, SESSION, len(body)) + body)

    def next_id(self):
        self.id = (self.id + 1) & 0xFF
        return self.id

    def run(self):
        while True:
            frame = self.sock.recv(2048)
            if len(frame) < 20 or frame[6:12] == self.mac:
                continue
            ether_type = struct.unpack("!H", frame[12:14])[0]
            if ether_type not in (0x8863, 0x8864):
                continue
            self.log.write(json.dumps({"t": round(time.time() - self.start, 4), "hex": frame.hex()}) + "\n")
            self.log.flush()
            self.client = frame[6:12]
            length = struct.unpack("!H", frame[18:20])[0]
            payload = frame[20:20 + length]
            if ether_type == 0x8863:
                self.on_discovery(frame[15], payload)
            elif length >= 2:
                self.on_session(payload)

    def on_discovery(self, code, payload):
        service = tag(payload, 0x0101) or b""
        host_uniq = tag(payload, 0x0103) or b""
        if code == 0x09:
            self.send(self.discovery(0x07, 0, tags((0x0101, service), (0x0102, AC_NAME), (0x0103, host_uniq),
                                                   (0x0104, COOKIE))))
        elif code == 0x19 and tag(payload, 0x0104) == COOKIE:
            self.send(self.discovery(0x65, SESSION, tags((0x0101, service), (0x0103, host_uniq))))

    def lcp_options(self):
        auth = b"\x03\x05\xc2\x23\x05" if self.case == "silent-after-chap" else b"\x03\x04\xc0\x23"
        return b"\x01\x04\x05\xd4" + auth + b"\x05\x06\x5a\x5a\x5a\x5a"

    def on_session(self, payload):
        protocol = struct.unpack("!H", payload[:2])[0]
        if protocol == IPV4:
            self.on_ip(payload[2:])
            return
        if len(payload) < 6:
            return
        code, ident, length = struct.unpack("!BBH", payload[2:6])
        data = payload[6:2 + length]
        if protocol == LCP and code == 1:
            self.lcp_requests += 1
            if self.case == "lost-first-lcp" and self.lcp_requests == 1:
                return
            self.send(self.ppp(LCP, 2, ident, data))
            self.ours_acked = True
            if not self.theirs_acked:
                self.send(self.ppp(LCP, 1, self.next_id(), self.lcp_options()))
        elif protocol == LCP and code == 2:
            self.theirs_acked = True
        elif protocol == LCP and code == 9 and len(data) >= 4:
            self.send(self.ppp(LCP, 10, ident, b"\x5a\x5a\x5a\x5a" + data[4:]))
        elif protocol == LCP and code == 5:
            self.send(self.ppp(LCP, 6, ident, b""))
        elif protocol == PAP and code == 1:
            n = data[0]
            password = data[2 + n:2 + n + data[1 + n]]
            ok = password == SECRET
            self.send(self.ppp(PAP, 2 if ok else 3, ident, b"\x00"))
            if ok:
                self.start_ipcp()
        elif protocol == CHAP and code == 2:
            self.send(self.ppp(CHAP, 3, ident, b"Welcome"))
        elif protocol == IPCP and code == 1:
            nak = b""
            at = 0
            while at + 6 <= len(data):
                want = {3: ASSIGNED, 129: DNS1, 131: DNS2}.get(data[at], data[at + 2:at + 6])
                if data[at + 2:at + 6] != want:
                    nak += bytes([data[at], 6]) + want
                at += data[at + 1] if data[at + 1] >= 2 else 6
            self.send(self.ppp(IPCP, 3 if nak else 2, ident, nak or data))
            if self.ipcp_started and not self.ipcp_acked:
                self.send(self.ppp(IPCP, 1, self.next_id(), b"\x03\x06\x0a\x4e\x00\x01"))
        elif protocol == IPCP and code == 2:
            self.ipcp_acked = True
        if protocol == LCP and self.ours_acked and self.theirs_acked and not self.auth_started:
            self.auth_started = True
            if self.case == "silent-after-chap":
                self.send(self.ppp(CHAP, 1, 7, b"\x10" + bytes(16) + b"ac"))

    def start_ipcp(self):
        self.ipcp_started = True
        self.send(self.ppp(IPCP, 1, self.next_id(), b"\x03\x06\x0a\x4e\x00\x01"))

    def on_ip(self, data):
        packet = IP(data)
        if packet.haslayer(UDP) and packet[UDP].dport == 53 and packet.haslayer(DNS):
            query = packet[DNS]
            name = query.qd.qname if query.qd is not None else b""
            answer = DNS(id=query.id, qr=1, aa=1, rd=query.rd, ra=1, qd=query.qd)
            if name.rstrip(b".") == b"update.test":
                answer.an = DNSRR(rrname=name, type="A", ttl=60, rdata=SERVER)
            else:
                answer.rcode = 3
            reply = IP(src=packet.dst, dst=packet.src) / UDP(sport=53, dport=packet[UDP].sport) / answer
            self.send(self.ip(reply))
        elif packet.haslayer(TCP) and packet[TCP].flags & 0x02:
            syn = packet[TCP]
            reset = IP(src=packet.dst, dst=packet.src) / TCP(sport=syn.dport, dport=syn.sport, flags="RA", seq=0,
                                                             ack=syn.seq + 1)
            self.send(self.ip(reset))


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    Peer(sys.argv[1], sys.argv[2], sys.argv[3]).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
