#!/usr/bin/env python3
"""Runs a command inside a private client network namespace, with a LAN
namespace beside it that holds real servers.

  netns.py [--no-router] [--cards N] [--pppoe] [--keep] -- COMMAND ...

Address plan (the LAN namespace):
  veth            10.77.0.1/24   DHCP server, router and DNS (dnsmasq)
  lo              10.77.1.10     nginx            10.77.1.11  python http.server (HTTP/1.0)
                  10.77.1.12     crafted HTTP peer (the tests start it)
  veth of its own 10.77.2.53     public resolver (dnsmasq)
  lo              10.77.2.54     a UDP socket that never answers
                  10.77.2.55     crafted DNS peer (the tests start it)
The client namespace holds only the veth ends (no address, no route); the
10.77.1.x and 10.77.2.x addresses are off-link for it. Nothing is routed
or bridged to the host's interfaces.

With --pppoe, an access concentrator's namespace (u<pid>-ac) stands beside
them: a veth from the client namespace ends on a bridge there, on which the
tests start pppoe-server (one or more, by their pids).

The command sees, in its environment:
  KOVA_NET_CARD    the first client veth (KOVA_NET_CARD1 ... for more cards)
  KOVA_NET_LAN     the LAN namespace's name (run peers with ip netns exec)
  KOVA_NET_NO_ROUTER  1 with --no-router (DHCP offers no router)
  KOVA_NET_PPPOE_CARD  with --pppoe: the client veth that ends on the bridge
  KOVA_NET_AC, KOVA_NET_AC_BRIDGE  the concentrator's namespace and bridge
  KOVA_NET_DIR     the run's folder: www/ is nginx's and http.server's root,
                   dnsmasq.log and nginx's access.log are there

PppoeFixture (for tests/ppp/guest.py) makes another layout: the client's
peer veth goes to an access concentrator's namespace (u<pid>-ac, no address
of its own) instead of a LAN, on a bridge that the test puts its
concentrator on (the tap of a guest that runs one). A second bridge there
holds a veth pair into a server namespace (u<pid>-srv):
  veth            10.79.0.80/24  nginx (update.test)
                  10.79.0.53/24  DNS (dnsmasq, the .test names at 10.79.0.80)
                  route 10.78.0.0/24 (the PPP clients) via 10.79.0.1, the
                  concentrator's address on that bridge
Its environment() has KOVA_NET_CARD, KOVA_NET_CLIENT, KOVA_NET_DIR,
KOVA_NET_AC, KOVA_NET_SERVER, KOVA_NET_AC_BRIDGE (the client's side) and
KOVA_NET_SERVER_BRIDGE.

Everything is removed afterwards, also when the command fails or the run is
interrupted: the processes started here are stopped by their pids and the
namespaces deleted. Exit code 77 (skipped) when not root or when a
namespace or a server cannot be made; the reason goes to stderr.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
LAN_MAC = "02:4b:56:00:53:01"
RUN_SECONDS = 600


class Skip(Exception):
    pass


def run(args, check=True):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and result.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(args), result.stderr.strip()))
    return result


class Fixture:
    def __init__(self, cards, no_router, keep, pppoe=False):
        pid = os.getpid()
        self.client = "u%d-cl" % pid
        self.lan = "u%d-lan" % pid
        self.pppoe = pppoe
        self.ac = "u%d-ac" % pid
        self.ac_bridge = "u%dbr" % pid
        self.pppoe_card = "u%dp0" % pid
        self.public = "u%dpub" % pid
        self.cards = cards
        self.no_router = no_router
        self.keep = keep
        self.processes = []
        self.namespaces = []
        self.dir = tempfile.mkdtemp(prefix="u%d-net-" % pid)
        os.chmod(self.dir, 0o755)
        self.www = os.path.join(self.dir, "www")
        os.mkdir(self.www)
        os.chmod(self.www, 0o777)

    def lan_exec(self, *args):
        return ["ip", "netns", "exec", self.lan] + list(args)

    def setup(self):
        for tool in ("ip", "dnsmasq", "nginx", "ethtool"):
            if shutil.which(tool) is None:
                raise Skip("%s is not installed (tools/install-deps.sh)" % tool)
        for ns in (self.client, self.lan):
            result = run(["ip", "netns", "add", ns], check=False)
            if result.returncode != 0:
                raise Skip("cannot make a network namespace: %s" % result.stderr.strip())
            self.namespaces.append(ns)
        for ns in (self.client, self.lan):
            run(["ip", "-n", ns, "link", "set", "lo", "up"])
        for k in range(self.cards):
            cl = "u%dc%d" % (os.getpid(), k)
            ln = "u%dl%d" % (os.getpid(), k)
            run(["ip", "link", "add", cl, "netns", self.client, "type", "veth", "peer", "name", ln, "netns", self.lan])
            if k == 0:
                # The board's LAN controller: its path is the network boot device's prefix.
                run(["ip", "-n", self.client, "link", "set", cl, "address", LAN_MAC])
            run(["ip", "-n", self.client, "link", "set", cl, "up"])
            run(["ip", "-n", self.lan, "link", "set", ln, "up"])
            # A raw-socket receiver on veth gets the server's frames with
            # their checksums unfinished unless the sender computes them.
            run(self.lan_exec("ethtool", "-K", ln, "tx", "off"))
            run(["ip", "netns", "exec", self.client, "ethtool", "-K", cl, "tx", "off"])
            run(["ip", "-n", self.lan, "addr", "add", "10.77.%d.1/24" % (0 if k == 0 else 100 + k), "dev", ln])
        for address in ("10.77.1.10", "10.77.1.11", "10.77.1.12", "10.77.2.54", "10.77.2.55"):
            run(["ip", "-n", self.lan, "addr", "add", address + "/32", "dev", "lo"])
        # The public resolver on an interface of its own, so that dnsmasq
        # leaves the other addresses to their servers.
        # (a veth pair inside the namespace: not every kernel has dummy).
        run(["ip", "-n", self.lan, "link", "add", self.public, "type", "veth", "peer", "name", self.public + "x"])
        run(["ip", "-n", self.lan, "addr", "add", "10.77.2.53/32", "dev", self.public])
        run(["ip", "-n", self.lan, "link", "set", self.public, "up"])
        run(["ip", "-n", self.lan, "link", "set", self.public + "x", "up"])
        if self.pppoe:
            self.setup_concentrator()
        # The client never answers ARP for addresses the simulator only
        # borrows; the kernel does that on the veth itself.
        self.start_dnsmasq()
        self.start_nginx()
        self.start_http10()
        self.start_silent_udp()
        self.wait_for_port("10.77.1.10", 80)
        self.wait_for_port("10.77.1.11", 80)

    def setup_concentrator(self):
        result = run(["ip", "netns", "add", self.ac], check=False)
        if result.returncode != 0:
            raise Skip("cannot make a network namespace: %s" % result.stderr.strip())
        self.namespaces.append(self.ac)
        ac_end = "u%da0" % os.getpid()
        run(["ip", "-n", self.ac, "link", "set", "lo", "up"])
        run(["ip", "link", "add", self.pppoe_card, "netns", self.client, "type", "veth", "peer", "name", ac_end,
             "netns", self.ac])
        run(["ip", "-n", self.ac, "link", "add", self.ac_bridge, "type", "bridge"])
        run(["ip", "-n", self.ac, "link", "set", ac_end, "master", self.ac_bridge])
        for ns, link in ((self.client, self.pppoe_card), (self.ac, ac_end), (self.ac, self.ac_bridge)):
            run(["ip", "-n", ns, "link", "set", link, "up"])

    def start(self, args, name):
        log = open(os.path.join(self.dir, name + ".out"), "w")
        process = subprocess.Popen(self.lan_exec(*args), stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        self.processes.append(process)
        return process

    def start_dnsmasq(self):
        args = ["dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--no-poll",
                "--bind-interfaces", "--interface=u%dl0" % os.getpid(), "--interface=" + self.public,
                "--except-interface=u%dl1" % os.getpid(), "--except-interface=lo",
                "--dhcp-range=10.77.0.50,10.77.0.99,255.255.255.0,1h",
                "--dhcp-option=6,10.77.0.1", "--no-ping", "--log-dhcp", "--log-queries",
                "--log-facility=" + os.path.join(self.dir, "dnsmasq.log"),
                "--pid-file=" + os.path.join(self.dir, "dnsmasq.pid"),
                "--dhcp-leasefile=" + os.path.join(self.dir, "dnsmasq.leases"),
                "--user=root", "--group=root",
                "--host-record=update.test,10.77.1.10",
                "--host-record=files.update.test,10.77.1.11",
                "--host-record=real.update.test,10.77.1.10",
                "--cname=alias.update.test,real.update.test"]
        args.append("--dhcp-option=3" if self.no_router else "--dhcp-option=3,10.77.0.1")
        self.start(args, "dnsmasq")

    def start_nginx(self, listen="10.77.1.10"):
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""user root;
worker_processes 1;
daemon off;
pid %(dir)s/nginx.pid;
error_log %(dir)s/nginx-error.log;
events { worker_connections 64; }
http {
  types { application/octet-stream zip; text/plain idx; }
  default_type application/octet-stream;
  log_format conn '$connection $connection_requests "$request" $status $bytes_sent';
  access_log %(dir)s/access.log conn;
  client_body_temp_path %(dir)s/tmp;
  proxy_temp_path %(dir)s/tmp;
  fastcgi_temp_path %(dir)s/tmp;
  uwsgi_temp_path %(dir)s/tmp;
  scgi_temp_path %(dir)s/tmp;
  gzip on;
  gzip_types text/plain;
  gzip_min_length 1;
  keepalive_timeout 65;
  server {
    listen %(listen)s:80;
    server_name update.test;
    root %(www)s;
  }
}
""" % {"dir": self.dir, "www": self.www, "listen": listen})
        os.mkdir(os.path.join(self.dir, "tmp"))
        self.start(["nginx", "-p", self.dir, "-c", conf], "nginx")

    def start_http10(self):
        self.start([sys.executable, "-m", "http.server", "80", "--bind", "10.77.1.11", "--directory", self.www],
                   "http10")

    def start_silent_udp(self):
        code = ("import socket,time\n"
                "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                "s.bind(('10.77.2.54',53))\n"
                "end=time.time()+%d\n"
                "while time.time()<end:\n"
                "  s.settimeout(1)\n"
                "  try: s.recv(2048)\n"
                "  except OSError: pass\n" % RUN_SECONDS)
        self.start([sys.executable, "-c", code], "silent-udp")

    def wait_for_port(self, address, port, namespace=None):
        code = ("import socket,sys\n"
                "s=socket.socket()\n"
                "s.settimeout(0.2)\n"
                "sys.exit(s.connect_ex((%r,%d)))\n" % (address, port))
        for _ in range(50):
            if run(self.lan_exec(sys.executable, "-c", code) if namespace is None else
                   ["ip", "netns", "exec", namespace, sys.executable, "-c", code], check=False).returncode == 0:
                return
            time.sleep(0.1)
        raise Skip("the server on %s:%d did not come up (see %s)" % (address, port, self.dir))

    def environment(self):
        env = dict(os.environ)
        env["KOVA_NET_CARD"] = "u%dc0" % os.getpid()
        for k in range(1, self.cards):
            env["KOVA_NET_CARD%d" % k] = "u%dc%d" % (os.getpid(), k)
        env["KOVA_NET_LAN"] = self.lan
        env["KOVA_NET_CLIENT"] = self.client
        env["KOVA_NET_DIR"] = self.dir
        if self.no_router:
            env["KOVA_NET_NO_ROUTER"] = "1"
        if self.pppoe:
            env["KOVA_NET_PPPOE_CARD"] = self.pppoe_card
            env["KOVA_NET_AC"] = self.ac
            env["KOVA_NET_AC_BRIDGE"] = self.ac_bridge
        return env

    def teardown(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in reversed(self.processes):
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait()
        for ns in reversed(self.namespaces):
            run(["ip", "netns", "del", ns], check=False)
        if self.keep:
            print("netns: the run's folder is kept: %s" % self.dir, file=sys.stderr)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


class PppoeFixture(Fixture):
    """The client, an access concentrator's namespace between it and a
    server namespace (the layout described above)."""

    SERVER_ADDRESSES = ("10.79.0.80", "10.79.0.53")
    CLIENTS = "10.78.0.0/24"
    CONCENTRATOR = "10.79.0.1"

    def __init__(self, keep):
        Fixture.__init__(self, 1, False, keep)
        pid = os.getpid()
        self.ac = "u%d-ac" % pid
        self.server = "u%d-srv" % pid
        # The server processes run in the server namespace.
        self.lan = self.server
        self.ac_bridge = "u%dbrc" % pid
        self.server_bridge = "u%dbrs" % pid

    def ac_run(self, *args):
        return run(["ip", "-n", self.ac] + list(args))

    def setup(self):
        for tool in ("ip", "dnsmasq", "nginx", "ethtool"):
            if shutil.which(tool) is None:
                raise Skip("%s is not installed (tools/install-deps.sh)" % tool)
        for ns in (self.client, self.ac, self.server):
            result = run(["ip", "netns", "add", ns], check=False)
            if result.returncode != 0:
                raise Skip("cannot make a network namespace: %s" % result.stderr.strip())
            self.namespaces.append(ns)
            run(["ip", "-n", ns, "link", "set", "lo", "up"])
        pid = os.getpid()
        card, peer = "u%dc0" % pid, "u%dl0" % pid
        server_peer, server_end = "u%dsa" % pid, "u%dsv" % pid
        run(["ip", "link", "add", card, "netns", self.client, "type", "veth", "peer", "name", peer, "netns", self.ac])
        run(["ip", "-n", self.client, "link", "set", card, "address", LAN_MAC])
        run(["ip", "link", "add", server_peer, "netns", self.ac, "type", "veth", "peer", "name", server_end,
             "netns", self.server])
        for bridge, port in ((self.ac_bridge, peer), (self.server_bridge, server_peer)):
            result = run(["ip", "-n", self.ac, "link", "add", bridge, "type", "bridge"], check=False)
            if result.returncode != 0:
                raise Skip("cannot make a bridge: %s" % result.stderr.strip())
            self.ac_run("link", "set", port, "master", bridge)
            self.ac_run("link", "set", port, "up")
            self.ac_run("link", "set", bridge, "up")
            # A raw-socket receiver gets frames with unfinished checksums
            # unless the sender computes them.
            run(["ip", "netns", "exec", self.ac, "ethtool", "-K", port, "tx", "off"])
        run(["ip", "-n", self.client, "link", "set", card, "up"])
        run(["ip", "netns", "exec", self.client, "ethtool", "-K", card, "tx", "off"])
        for address in self.SERVER_ADDRESSES:
            run(["ip", "-n", self.server, "addr", "add", address + "/24", "dev", server_end])
        run(["ip", "-n", self.server, "link", "set", server_end, "up"])
        run(["ip", "netns", "exec", self.server, "ethtool", "-K", server_end, "tx", "off"])
        run(["ip", "-n", self.server, "route", "add", self.CLIENTS, "via", self.CONCENTRATOR])
        self.start(["dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--no-poll",
                    "--bind-interfaces", "--listen-address=10.79.0.53", "--except-interface=lo",
                    "--log-queries", "--log-facility=" + os.path.join(self.dir, "dnsmasq.log"),
                    "--pid-file=" + os.path.join(self.dir, "dnsmasq.pid"),
                    "--user=root", "--group=root",
                    "--host-record=update.test,10.79.0.80",
                    "--host-record=files.update.test,10.79.0.80",
                    "--host-record=real.update.test,10.79.0.80",
                    "--cname=alias.update.test,real.update.test"], "dnsmasq")
        self.start_nginx("10.79.0.80")
        self.wait_for_port("10.79.0.80", 80, self.server)

    def environment(self):
        env = Fixture.environment(self)
        del env["KOVA_NET_LAN"]
        env["KOVA_NET_AC"] = self.ac
        env["KOVA_NET_SERVER"] = self.server
        env["KOVA_NET_AC_BRIDGE"] = self.ac_bridge
        env["KOVA_NET_SERVER_BRIDGE"] = self.server_bridge
        return env


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--no-router", action="store_true", help="DHCP offers no router")
    parser.add_argument("--cards", type=int, default=1)
    parser.add_argument("--keep", action="store_true", help="keep the run's folder")
    parser.add_argument("--pppoe", action="store_true", help="an access concentrator's namespace beside")
    parser.add_argument("--timeout", type=float, default=RUN_SECONDS)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    if os.geteuid() != 0:
        print("netns: skipped: network namespaces need root", file=sys.stderr)
        return SKIP
    fixture = Fixture(args.cards, args.no_router, args.keep, args.pppoe)

    def stop(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    try:
        try:
            fixture.setup()
        except Skip as reason:
            print("netns: skipped: %s" % reason, file=sys.stderr)
            return SKIP
        client = subprocess.Popen(["ip", "netns", "exec", fixture.client] + command, env=fixture.environment(),
                                  start_new_session=True)
        fixture.processes.append(client)
        try:
            return client.wait(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            print("netns: the command ran longer than %d s" % args.timeout, file=sys.stderr)
            return 1
    except KeyboardInterrupt:
        return 1
    finally:
        fixture.teardown()


if __name__ == "__main__":
    sys.exit(main())
