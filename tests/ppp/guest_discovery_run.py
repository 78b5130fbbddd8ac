#!/usr/bin/env python3
"""The guest's path from the client's card to pppd, with raw frames:

  guest.py -- guest_discovery_run.py

For each case of a table, in one boot: the case's pppd options, PPPoE
discovery with the guest's pppoe-server (PADI, PADO, PADR, PADS), then
pppd's first LCP Configure-Request in the session, which pppd's log shows
sent. Where the case asks for no authentication, a minimal LCP peer opens
the link and the case checks what pppd sends next (IPCP with or without VJ,
CCP, IPv6CP, Echo-Requests). A PADT ends each session. First, the guest's
way to the server namespace: a file from nginx and a name from dnsmasq."""

import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest  # noqa: E402

SKIP = 77
ETH_P_ALL = 0x0003
DISCOVERY = 0x8863
SESSION = 0x8864
PADI, PADO, PADR, PADS, PADT = 0x09, 0x07, 0x19, 0x65, 0xA7
TAG_SERVICE_NAME, TAG_AC_NAME, TAG_HOST_UNIQ, TAG_AC_COOKIE = 0x0101, 0x0102, 0x0103, 0x0104
LCP, PAP, IPCP, CCP, IPV6CP, IP = 0xC021, 0xC023, 0x8021, 0x80FD, 0x8057, 0x0021
CONFIGURE_REQUEST, CONFIGURE_ACK, CONFIGURE_NAK, ECHO_REQUEST, ECHO_REPLY = 1, 2, 3, 9, 10
AUTHENTICATE_REQUEST, AUTHENTICATE_ACK = 1, 2
IPCP_COMPRESSION, IPCP_ADDRESS, IPCP_PRIMARY_DNS = 2, 3, 129
OUR_MAGIC = b"\x4b\x4f\x56\x41"
MRU_1492 = b"\x01\x04\x05\xd4"
AUTH_PAP = b"\x03\x04\xc0\x23"
AUTH_CHAP_MD5 = b"\x03\x05\xc2\x23\x05"
BROADCAST = b"\xff" * 6
DISCOVERY_SECONDS = 15
LCP_SECONDS = 10
NETWORK_SECONDS = 5

# Each case: pppd's options, the authentication option its LCP request must
# carry (None: none), and for an opened link the protocols pppd then starts
# and whether its IPCP request asks for VJ compression.
CASES = [
    {"name": "no authentication, VJ, echo", "config": {"auth": "none", "lcp_echo_interval": 1},
     "auth": None, "network": {IPCP}, "vj": True, "echo": True},
    {"name": "novj, CCP and IPv6CP", "config": {"auth": "none", "vj": False, "ccp": True, "ipv6": True},
     "auth": None, "network": {IPCP, CCP, IPV6CP}, "vj": False, "echo": False},
    {"name": "PAP", "config": {"auth": "pap", "account": "kova", "secret": "pap-secret"}, "auth": AUTH_PAP},
    {"name": "CHAP", "config": {"auth": "chap", "account": "kova", "secret": "chap-secret"}, "auth": AUTH_CHAP_MD5},
    {"name": "PAP, IPCP and DNS over the session",
     "config": {"auth": "pap", "account": "kova", "secret": "pap-secret", "vj": False}, "auth": AUTH_PAP,
     "ip": {"account": b"kova", "secret": b"pap-secret"}},
]
IP_SECONDS = 6
DNS_QUERY_ID = 0x4b56


def fail(message):
    print("guest_discovery_run: " + message, file=sys.stderr)
    return 1


def mac_bytes(text):
    return bytes(int(part, 16) for part in text.split(":"))


def tags(*items):
    return b"".join(struct.pack("!HH", kind, len(value)) + value for kind, value in items)


def frame(destination, source, ether_type, code, session, payload):
    return destination + source + struct.pack("!HBBHH", ether_type, 0x11, code, session, len(payload)) + payload


def parse(data):
    """(destination, source, EtherType, code, session id, payload) of a
    PPPoE frame, or None."""
    if len(data) < 20:
        return None
    ether_type, version_type, code, session, length = struct.unpack("!HBBHH", data[12:20])
    if ether_type not in (DISCOVERY, SESSION) or version_type != 0x11 or 20 + length > len(data):
        return None
    return data[0:6], data[6:12], ether_type, code, session, data[20:20 + length]


def lcp_options(packet):
    """The options of a Configure-Request (code, id, length, options)."""
    found = []
    k = 4
    length = struct.unpack("!H", packet[2:4])[0]
    while k + 2 <= length:
        size = packet[k + 1]
        if size < 2:
            break
        found.append(packet[k:k + size])
        k += size
    return found


def parse_tags(payload):
    found = {}
    k = 0
    while k + 4 <= len(payload):
        kind, length = struct.unpack("!HH", payload[k:k + 4])
        found.setdefault(kind, payload[k + 4:k + 4 + length])
        k += 4 + length
    return found


class Card:
    def __init__(self, name):
        self.socket = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        self.socket.bind((name, 0))
        with open("/sys/class/net/%s/address" % name) as f:
            self.mac = mac_bytes(f.read().strip())

    def send(self, data):
        self.socket.send(data)

    def receive(self, want, seconds):
        """The first PPPoE frame to us for which want answers true."""
        end = time.time() + seconds
        while time.time() < end:
            self.socket.settimeout(max(0.01, end - time.time()))
            try:
                data, address = self.socket.recvfrom(2048)
            except socket.timeout:
                break
            if address[2] == socket.PACKET_OUTGOING:
                continue
            parsed = parse(data)
            if parsed is not None and parsed[0] == self.mac and want(parsed):
                return parsed
        return None


class Session:
    """Discovery and the session's frames for one case."""

    def __init__(self, card, guest_mac, host_uniq):
        self.card = card
        self.guest_mac = guest_mac
        self.host_uniq = host_uniq
        self.id = 0
        self.backlog = []

    def discover(self):
        """Answers None or what went wrong."""
        service = (TAG_SERVICE_NAME, guest.SERVICE_NAME.encode())
        # The concentrator may still be starting: PADI once a second.
        uniq = struct.pack("<I", self.host_uniq)
        start = time.time()
        pado = None
        while pado is None and time.time() - start < DISCOVERY_SECONDS:
            self.card.send(frame(BROADCAST, self.card.mac, DISCOVERY, PADI, 0,
                                 tags(service, (TAG_HOST_UNIQ, uniq))))
            pado = self.card.receive(lambda f: f[2] == DISCOVERY and f[3] == PADO, 1.0)
        if pado is None:
            return "no PADO in %d s" % DISCOVERY_SECONDS
        if pado[1] != self.guest_mac:
            return "the PADO came from %s, not the guest" % pado[1].hex(":")
        offer = parse_tags(pado[5])
        if offer.get(TAG_AC_NAME) != guest.AC_NAME.encode():
            return "the PADO's AC-Name is %r" % offer.get(TAG_AC_NAME)
        if offer.get(TAG_HOST_UNIQ) != uniq:
            return "the PADO's Host-Uniq is %r" % offer.get(TAG_HOST_UNIQ)
        if TAG_AC_COOKIE not in offer:
            return "the PADO has no AC-Cookie"
        uniq = struct.pack("<I", self.host_uniq + 1)
        self.card.send(frame(self.guest_mac, self.card.mac, DISCOVERY, PADR, 0,
                             tags(service, (TAG_HOST_UNIQ, uniq), (TAG_AC_COOKIE, offer[TAG_AC_COOKIE]))))
        pads = self.card.receive(lambda f: f[2] == DISCOVERY and f[3] == PADS, 5.0)
        if pads is None:
            return "no PADS"
        if pads[4] == 0 or parse_tags(pads[5]).get(TAG_HOST_UNIQ) != uniq:
            return "the PADS has session id %d and tags %r" % (pads[4], parse_tags(pads[5]))
        self.id = pads[4]
        return None

    def send(self, protocol, packet):
        self.card.send(frame(self.guest_mac, self.card.mac, SESSION, 0, self.id,
                             struct.pack("!H", protocol) + packet))

    def receive(self, protocol, code, seconds):
        """The next packet of the protocol with the code from the guest in
        this session (without the protocol field), or None; other packets
        wait in a backlog for later calls."""
        def wanted(payload):
            return struct.unpack("!HB", payload[0:3]) == (protocol, code)
        for k, payload in enumerate(self.backlog):
            if wanted(payload):
                del self.backlog[k]
                return payload[2:]
        end = time.time() + seconds
        while time.time() < end:
            f = self.card.receive(lambda f: f[2] == SESSION and f[4] == self.id and f[1] == self.guest_mac and
                                  len(f[5]) >= 6, end - time.time())
            if f is None:
                break
            if wanted(f[5]):
                return f[5][2:]
            self.backlog.append(f[5])
        return None

    def receive_ip(self, seconds):
        """The next IPv4 packet of the session (PPP protocol 0x0021)."""
        end = time.time() + seconds
        while time.time() < end:
            f = self.card.receive(lambda f: f[2] == SESSION and f[4] == self.id and len(f[5]) >= 22,
                                  end - time.time())
            if f is None:
                break
            if struct.unpack("!H", f[5][0:2])[0] == IP:
                return f[5][2:]
            self.backlog.append(f[5])
        return None

    def network_protocols(self, seconds):
        """The protocols pppd sends Configure-Requests for after LCP
        opened, each with its first request; answers the Echo-Requests on
        the way and counts them."""
        found = {}
        echoes = 0
        end = time.time() + seconds
        while time.time() < end:
            f = self.card.receive(lambda f: f[2] == SESSION and f[4] == self.id and len(f[5]) >= 6,
                                  end - time.time())
            if f is None:
                break
            protocol, code, identifier = struct.unpack("!HBB", f[5][0:4])
            if protocol == LCP and code == ECHO_REQUEST:
                echoes += 1
                self.send(LCP, struct.pack("!BBH", ECHO_REPLY, identifier, 8) + OUR_MAGIC)
            elif code == CONFIGURE_REQUEST:
                found.setdefault(protocol, f[5][2:])
        return found, echoes

    def terminate(self):
        self.card.send(frame(self.guest_mac, self.card.mac, DISCOVERY, PADT, self.id, b""))


def checksum(data):
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data[:len(data) // 2 * 2]))
    if len(data) % 2:
        total += data[-1] << 8
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def dns_query(source, server, name):
    """An IPv4 UDP packet asking the server for the name's A record."""
    question = b"".join(bytes([len(label)]) + label.encode() for label in name.split(".")) + b"\0"
    dns = struct.pack("!HHHHHH", DNS_QUERY_ID, 0x0100, 1, 0, 0, 0) + question + struct.pack("!HH", 1, 1)
    udp = struct.pack("!HHHH", 40000, 53, 8 + len(dns), 0) + dns
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0, source, server)
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return header + udp


def ip_path(session, control, mark, credentials):
    """PAP, IPCP with pppd's Nak of the address and the DNS server, then a
    DNS query to the server namespace and its answer over the session."""
    account, secret = credentials["account"], credentials["secret"]
    body = bytes([len(account)]) + account + bytes([len(secret)]) + secret
    session.send(PAP, struct.pack("!BBH", AUTHENTICATE_REQUEST, 1, 4 + len(body)) + body)
    if session.receive(PAP, AUTHENTICATE_ACK, 5) is None:
        return "no PAP Authenticate-Ack"
    if control.wait_for(r"PAP peer authentication succeeded for %s" % account.decode(), mark, 3) is None:
        return "pppd's log does not show the PAP success"
    theirs = session.receive(IPCP, CONFIGURE_REQUEST, 5)
    if theirs is None:
        return "no IPCP Configure-Request from pppd"
    session.send(IPCP, bytes([CONFIGURE_ACK]) + theirs[1:])
    wanted = {IPCP_ADDRESS: b"\0" * 4, IPCP_PRIMARY_DNS: b"\0" * 4}
    for identifier in (1, 2):
        options = b"".join(bytes([kind, 6]) + value for kind, value in wanted.items())
        session.send(IPCP, struct.pack("!BBH", CONFIGURE_REQUEST, identifier, 4 + len(options)) + options)
        if identifier == 1:
            nak = session.receive(IPCP, CONFIGURE_NAK, 5)
            if nak is None:
                return "pppd did not Nak the request for an address"
            for option in lcp_options(nak):
                if option[0] in wanted and len(option) == 6:
                    wanted[option[0]] = option[2:]
    if session.receive(IPCP, CONFIGURE_ACK, 5) is None:
        return "pppd did not acknowledge the address it offered"
    address = wanted[IPCP_ADDRESS]
    if not (address[:3] == bytes([10, 78, 0]) and 100 <= address[3] <= 103) or \
            wanted[IPCP_PRIMARY_DNS] != socket.inet_aton(guest.MS_DNS):
        return "pppd offered %s and DNS %s" % (socket.inet_ntoa(address), socket.inet_ntoa(wanted[IPCP_PRIMARY_DNS]))
    # pppd drops IP for a moment after IPCP opened: ask again each second.
    end = time.time() + IP_SECONDS
    while time.time() < end:
        session.send(IP, dns_query(address, socket.inet_aton(guest.MS_DNS), "update.test"))
        answer = session.receive_ip(1.0)
        if answer is not None:
            if answer[12:16] != socket.inet_aton(guest.MS_DNS) or answer[16:20] != address or \
                    socket.inet_aton("10.79.0.80") not in answer[28:]:
                return "a strange answer to the DNS query: %s" % answer.hex()
            print("guest_discovery_run: update.test resolved over the session from %s" % socket.inet_ntoa(address))
            return None
    return "no DNS answer over the session in %d s" % IP_SECONDS


def run_case(control, card, guest_mac, case, host_uniq):
    """Answers None or what went wrong."""
    mark = control.configure(**case["config"])
    if control.shell('[ "$(stat -c %a /etc/ppp/pap-secrets /etc/ppp/chap-secrets)" = "$(printf \'600\\n600\')" ]'):
        return "the secrets files are not of mode 600"
    session = Session(card, guest_mac, host_uniq)
    start = time.time()
    problem = session.discover()
    if problem:
        return problem
    try:
        request = session.receive(LCP, CONFIGURE_REQUEST, LCP_SECONDS)
        elapsed = time.time() - start
        if request is None:
            return "no LCP Configure-Request in session %d within %d s" % (session.id, LCP_SECONDS)
        identifier = request[1]
        line = control.wait_for(r"sent \[LCP ConfReq id=0x%x\b" % identifier, mark, 5)
        if line is None:
            return "pppd's log has no sent ConfReq id=0x%x" % identifier
        print("guest_discovery_run: %s: session %d, pppd %s (%.1f s from the first PADI)"
              % (case["name"], session.id, line.strip(), elapsed))
        options = lcp_options(request)
        auth = [o for o in options if o[0] == AUTH_PAP[0]]
        if (case["auth"] is None and auth) or (case["auth"] is not None and auth != [case["auth"]]):
            return "pppd's request asks for authentication %r" % auth
        if "network" not in case and "ip" not in case:
            return None

        # Open LCP: acknowledge pppd's request and have ours acknowledged.
        session.send(LCP, bytes([CONFIGURE_ACK]) + request[1:])
        ours = MRU_1492 + b"\x05\x06" + OUR_MAGIC
        session.send(LCP, struct.pack("!BBH", CONFIGURE_REQUEST, 1, 4 + len(ours)) + ours)
        if session.receive(LCP, CONFIGURE_ACK, 5) is None:
            return "pppd did not acknowledge our LCP request"
        if control.wait_for(r"rcvd \[LCP ConfAck id=0x%x\b" % identifier, mark, 5) is None:
            return "pppd's log has no received ConfAck"
        if "ip" in case:
            return ip_path(session, control, mark, case["ip"])
        network, echoes = session.network_protocols(NETWORK_SECONDS)
        if set(network) != case["network"]:
            return "pppd started protocols %s" % sorted("%04x" % p for p in network)
        vj = any(o[0] == IPCP_COMPRESSION for o in lcp_options(network[IPCP]))
        if vj != case["vj"]:
            return "pppd's IPCP request %s VJ compression" % ("asks for" if vj else "lacks")
        if case["echo"]:
            if echoes < 3 or control.wait_for(r"rcvd \[LCP EchoRep id=0x\w+ magic=0x%s\]" % OUR_MAGIC.hex(),
                                              mark, 1) is None:
                return "%d Echo-Requests answered in %d s with lcp-echo-interval 1" % (echoes, NETWORK_SECONDS)
            if control.wait_for(r"No response to", mark, 0) is not None:
                return "pppd missed the Echo-Replies"
        elif echoes:
            return "pppd sends Echo-Requests without lcp-echo-interval"
        return None
    finally:
        session.terminate()
        if control.wait_for(r"Connection terminated", mark, 5) is None:
            print("guest_discovery_run: %s: pppd did not log the end of the session" % case["name"], file=sys.stderr)


def main():
    if "KOVA_PPP_GUEST" not in os.environ:
        print("guest_discovery_run: skipped: run by tests/ppp/guest.py", file=sys.stderr)
        return SKIP
    control = guest.Control()
    with open(os.path.join(os.environ["KOVA_NET_DIR"], "www", "guest-check.txt"), "w") as f:
        f.write("guest-check\n")
    for what, script in (("nginx at 10.79.0.80", "wget -q -O /tmp/check http://10.79.0.80/guest-check.txt && "
                          "grep -q guest-check /tmp/check"),
                         ("update.test from 10.79.0.53", "nslookup update.test 10.79.0.53 | grep -q 10.79.0.80")):
        if control.shell(script) != 0:
            print("guest_discovery_run: the guest does not reach %s" % what, file=sys.stderr)
            return 1
    card = Card(os.environ["KOVA_NET_CARD"])
    guest_mac = mac_bytes(os.environ["KOVA_PPP_GUEST_MAC"])
    failed = 0
    for k, case in enumerate(CASES):
        problem = run_case(control, card, guest_mac, case, 1 + 2 * k)
        if problem:
            print("guest_discovery_run: %s: %s" % (case["name"], problem), file=sys.stderr)
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
