#!/usr/bin/env python3
"""kova-sim's PPPoE road end to end, inside the namespaces of netns.py:

  netns.py --pppoe -- kova_sim_pppoe_run.py KOVA-SIM

1. Against the crafted peer (crafted_peer.py, case session): discovery,
   LCP, PAP, IPCP, then DNS over the session through the simulator's
   bridge over KovaPppoeData; the peer refuses TCP, so the connect ends at
   http. The peer's log shows the query in a session frame built from the
   record, and the PADT of the disconnect.
2. Against pppoe-server, whose pppd cannot run on this kernel: the connect
   fails after the accepted PADS and the concentrator's PADT.
Also the crafted peer's lost first LCP request (sent again about 3 s later)
and its silence after CHAP Success (Session ends at its 40 s deadline).
The password appears nowhere in the output, the summary or the trace."""

import json
import os
import shutil
import struct
import subprocess
import sys
import time

SKIP = 77
PASSWORD = "kova-Pw-7731"  # the crafted peer's secret
HERE = os.path.dirname(os.path.abspath(__file__))
SCAPY_PYTHON = "/usr/bin/python3"


def skip(message):
    print("kova_sim_pppoe_run: skipped: " + message, file=sys.stderr)
    return SKIP


def run_kova_sim(kova_sim, work, name, card, script):
    path = os.path.join(work, name + ".txt")
    with open(path, "w") as f:
        f.write(script)
    pcap = os.path.join(work, name + ".pcap")
    run = subprocess.run([kova_sim, "--script", path, "--net-card", card, "--net-pcap", pcap, "--trace",
                          "--idle-seconds", "120"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=240)
    with open(os.path.join(work, name + ".out"), "w") as f:
        f.write(run.stdout + run.stderr)
    lines = [l for l in run.stdout.splitlines() if l.startswith("{")]
    summary = json.loads(lines[-1]) if lines else {}
    return summary, run.stdout + run.stderr, pcap


def start(args, log):
    out = open(log, "w")
    return subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def frames(log):
    out = []
    with open(log) as f:
        for line in f:
            out.append(bytes.fromhex(json.loads(line)["hex"]))
    return out


def main():
    kova_sim = sys.argv[1]
    work = os.environ.get("KOVA_NET_DIR")
    card = os.environ.get("KOVA_NET_PPPOE_CARD")
    ac = os.environ.get("KOVA_NET_AC")
    bridge = os.environ.get("KOVA_NET_AC_BRIDGE")
    if not work or not card:
        return skip("run by tests/net/netns.py --pppoe")
    if subprocess.run([SCAPY_PYTHON, "-c", "import scapy"], stderr=subprocess.DEVNULL).returncode != 0:
        return skip("python3-scapy is not installed (tools/install-deps.sh)")
    if shutil.which("pppoe-server") is None:
        return skip("pppoe-server is not installed (tools/install-deps.sh)")
    if not os.path.exists("/dev/net/tun"):
        return skip("no TUN device")
    errors = []
    script = "net connect pppoe update.test 10.79.0.53 | kova | %s\nnet disconnect\n" % PASSWORD

    # 1. The crafted peer.
    log = os.path.join(work, "crafted.log")
    peer = start(["ip", "netns", "exec", ac, SCAPY_PYTHON, os.path.join(HERE, "crafted_peer.py"), bridge, "session",
                  log], os.path.join(work, "crafted.out"))
    time.sleep(1.0)
    try:
        summary, output, _ = run_kova_sim(kova_sim, work, "crafted", card, script)
    finally:
        stop(peer)
    calls = summary.get("net_calls", [])
    print(json.dumps(calls, indent=1))
    print(json.dumps(summary.get("pppoe_session"), indent=1))
    ac_mac = subprocess.run(["ip", "-n", ac, "-br", "link", "show", bridge], stdout=subprocess.PIPE,
                            text=True).stdout.split()[2]
    if [c["call"] for c in calls] != ["connect", "disconnect"]:
        errors.append("calls: %s" % calls)
    else:
        connect = calls[0]
        expected = {"method": "pppoe", "failed_step": "http", "session_id": "2a51", "ac_mac": ac_mac}
        if connect != dict(connect, **expected):
            errors.append("connect: %s, expected %s" % (connect, expected))
        if calls[1]["status"] != "Success":
            errors.append("disconnect: %s" % calls[1])
    session = summary.get("pppoe_session") or {}
    if session.get("active") != 0 or session.get("server_mac") != ac_mac or session.get("session_id") != "2a51":
        errors.append("pppoe_session: %s" % session)
    sent = frames(log) if os.path.exists(log) else []
    queries = [f for f in sent if f[12:14] == b"\x88\x64" and f[20:22] == b"\x00\x21" and f[31] == 17 and
               struct.unpack("!H", f[44:46])[0] == 53]
    if not queries:
        errors.append("no DNS query over the session in the peer's log")
    elif queries[0][16:18] != b"\x2a\x51" or queries[0][0:6] != bytes.fromhex(ac_mac.replace(":", "")):
        errors.append("the bridge's frame: %s" % queries[0][:22].hex())
    if not any(f[12:14] == b"\x88\x63" and f[15] == 0xA7 and f[16:18] == b"\x2a\x51" for f in sent):
        errors.append("no PADT of the disconnect in the peer's log")
    if PASSWORD in output:
        errors.append("the password is in kova-sim's output or trace")
    if PASSWORD in json.dumps(summary):
        errors.append("the password is in the summary")

    # The crafted peer's other cases: a lost first LCP request is sent again
    # 3 s later; a peer silent after CHAP Success ends Session at the
    # deadline.
    for case, step, status in (("lost-first-lcp", "http", None), ("silent-after-chap", "session", "Time Out")):
        log = os.path.join(work, case + ".log")
        peer = start(["ip", "netns", "exec", ac, SCAPY_PYTHON, os.path.join(HERE, "crafted_peer.py"), bridge, case,
                      log], os.path.join(work, case + ".out"))
        time.sleep(1.0)
        try:
            summary, output, _ = run_kova_sim(kova_sim, work, case, card, script)
        finally:
            stop(peer)
        calls = summary.get("net_calls", [])
        connect = calls[0] if calls else {}
        print(case, json.dumps(connect))
        if connect.get("failed_step") != step or (status is not None and connect.get("status") != status):
            errors.append("%s: connect %s" % (case, connect))
        if case == "lost-first-lcp":
            requests = []
            with open(log) as f:
                for line in f:
                    entry = json.loads(line)
                    frame = bytes.fromhex(entry["hex"])
                    if frame[12:14] == b"\x88\x64" and frame[20:23] == b"\xc0\x21\x01":
                        requests.append(entry["t"])
            # Wall-clock seconds: the paced virtual clock may lag behind the wall.
            if len(requests) < 2 or not 2.4 <= requests[1] - requests[0] <= 6.0:
                errors.append("%s: LCP requests at %s" % (case, requests))
        elif not 39 <= connect.get("seconds", 0) <= 42:
            errors.append("%s: the session step took %s s" % (case, connect.get("seconds")))

    # 2. pppoe-server: the session it opens ends with its PADT.
    pidfile = os.path.join(work, "pppoe-server.pid")
    server = start(["ip", "netns", "exec", ac, "pppoe-server", "-F", "-I", bridge, "-S", "BIOS", "-C", "kova-ac",
                    "-L", "10.78.0.1", "-R", "10.78.0.100", "-N", "4", "-X", pidfile],
                   os.path.join(work, "pppoe-server.out"))
    time.sleep(1.0)
    try:
        summary, output, pcap = run_kova_sim(kova_sim, work, "native", card, script)
    finally:
        stop(server)
    calls = summary.get("net_calls", [])
    print(json.dumps(calls, indent=1))
    if not calls or calls[0].get("failed_step") not in ("discovery", "session") or \
            calls[0].get("method") != "pppoe":
        errors.append("native connect: %s" % (calls[:1],))
    if shutil.which("tshark"):
        def tshark(*args):
            return subprocess.run(["tshark", "-r", pcap] + list(args), stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True).stdout
        if tshark("-Y", "_ws.malformed").strip():
            errors.append("malformed frames in the pcap")
        if not tshark("-Y", "pppoed && pppoe.code == 0x65").strip():
            errors.append("no PADS in the pcap")
        if not tshark("-Y", "pppoed && pppoe.code == 0xa7").strip():
            errors.append("no PADT in the pcap")
    for e in errors:
        print("kova_sim_pppoe_run: " + e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
