#!/usr/bin/env python3
"""kova-sim's PPPoE road end to end against pppd in the guest:

  guest.py -- kova_sim_guest_run.py KOVA-SIM

The guest asks for PAP; the script connects over PPPoE, reads the test
index from nginx at 10.79.0.80 through the session (update.test resolved at
10.79.0.53), downloads a 4 MiB file (its rate is printed) and disconnects.
Checks the summary, the pcap and pppd's log, and that the password is in no
output."""

import json
import os
import random
import re
import shutil
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest  # noqa: E402

SKIP = 77
ACCOUNT = "kova"
PASSWORD = "pppoe-Secret-4711"
INDEX_PATH = "/pub/KOVA/mb/idx/Z2/QV72LM.idx"
INDEX = ("<version>305\r\n<release-date>01/02/2023\r\n<path>\\pub\\fw\\IMAGE0305.zip\r\n"
         "<version>312\r\n<release-date>07/03/2024\r\n<path>\\pub\\fw\\IMAGE0312.zip\r\n"
         "<version>308\r\n<release-date>01/01/2024\r\n<path>\\pub\\fw\\IMAGE0308.zip\r\n")
DOWNLOAD_PATH = "/pub/fw/LARGE.bin"
DOWNLOAD_SIZE = 4 * 1024 * 1024
SCRIPT = """net connect pppoe update.test 10.79.0.53 | %s | %s
net index %s
net download %s
net disconnect
""" % (ACCOUNT, PASSWORD, INDEX_PATH, DOWNLOAD_PATH)


def main():
    kova_sim = sys.argv[1]
    work = os.environ.get("KOVA_NET_DIR")
    if "KOVA_PPP_GUEST" not in os.environ or not work:
        print("kova_sim_guest_run: skipped: run by tests/ppp/guest.py", file=sys.stderr)
        return SKIP
    control = guest.Control()
    mark = control.configure(auth="pap", account=ACCOUNT, secret=PASSWORD)
    folder = os.path.join(work, "www", os.path.dirname(INDEX_PATH).lstrip("/"))
    os.makedirs(folder)
    with open(os.path.join(work, "www", INDEX_PATH.lstrip("/")), "w", newline="") as f:
        f.write(INDEX)
    os.makedirs(os.path.join(work, "www", os.path.dirname(DOWNLOAD_PATH).lstrip("/")))
    # Bytes that do not compress, so the rate is the session's.
    large = random.Random(25).randbytes(DOWNLOAD_SIZE)
    with open(os.path.join(work, "www", DOWNLOAD_PATH.lstrip("/")), "wb") as f:
        f.write(large)
    script = os.path.join(work, "pppoe.txt")
    with open(script, "w") as f:
        f.write(SCRIPT)
    pcap = os.path.join(work, "pppoe.pcap")
    run = subprocess.run([kova_sim, "--script", script, "--net-card", os.environ["KOVA_NET_CARD"],
                          "--net-pcap", pcap, "--trace"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=240)
    lines = [line for line in run.stdout.splitlines() if line.startswith("{")]
    if not lines:
        print("kova_sim_guest_run: no summary; stderr: " + run.stderr[-2000:], file=sys.stderr)
        return 1
    summary = json.loads(lines[-1])
    calls = summary.get("net_calls", [])
    print(json.dumps(calls, indent=1))
    errors = []
    guest_mac = os.environ["KOVA_PPP_GUEST_MAC"]
    if [c["call"] for c in calls] != ["connect", "index", "download", "disconnect"]:
        errors.append("calls: %s" % calls)
    else:
        connect, index, download, disconnect = calls
        station = connect.get("station", "")
        if connect.get("status") != "Success" or connect.get("method") != "pppoe" or \
                not re.match(r"10\.78\.0\.10[0-3]$", station):
            errors.append("connect: %s" % connect)
        if connect.get("dns") != guest.MS_DNS or connect.get("server") != "10.79.0.80" or \
                connect.get("ac_mac", "").lower() != guest_mac or connect.get("session_id") in (None, "", "0000"):
            errors.append("connect: %s" % connect)
        if index != dict(index, status="Success", entries=3, version=312, folder="\\pub\\fw", name="IMAGE0312.zip"):
            errors.append("index: %s" % index)
        crc = "0x%08x" % zlib.crc32(large)
        if download != dict(download, status="Success", size=DOWNLOAD_SIZE, crc32=crc):
            errors.append("download: %s, expected crc %s" % (download, crc))
        elif download.get("wall_seconds"):
            print("kova_sim_guest_run: %d KiB over the session in %.2f s: %.0f KiB/s"
                  % (DOWNLOAD_SIZE // 1024, download["wall_seconds"], DOWNLOAD_SIZE / 1024 / download["wall_seconds"]))
        if disconnect.get("status") != "Success":
            errors.append("disconnect: %s" % disconnect)
        session = summary.get("pppoe_session", {})
        if session.get("active") != 0 or session.get("server_mac", "").lower() != guest_mac or \
                session.get("session_id") != connect.get("session_id"):
            errors.append("pppoe_session: %s" % session)
        if "session_id" in connect:
            number = int(connect["session_id"], 16)
            if control.wait_for(r"Session %d closed for client" % number, mark, 5) is None:
                errors.append("the concentrator did not end session %d" % number)
    if shutil.which("tshark"):
        def tshark(*args):
            return subprocess.run(["tshark", "-r", pcap] + list(args), stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True).stdout
        if tshark("-Y", "_ws.malformed").strip():
            errors.append("malformed frames in the pcap")
        card_mac = open("/sys/class/net/%s/address" % os.environ["KOVA_NET_CARD"]).read().strip()
        if not tshark("-Y", "pppoe.code == 0xa7 && eth.src == %s" % card_mac).strip():
            errors.append("no PADT from the client in the pcap")
        if not tshark("-Y", "dns.qry.name == \"update.test\" && pppoes").strip():
            errors.append("no DNS query over the session in the pcap")
    if control.wait_for(r"PAP peer authentication succeeded for %s" % ACCOUNT, mark, 0) is None:
        errors.append("pppd's log shows no PAP success")
    # The trace goes to stderr.
    for name, text in (("the summary", lines[-1]), ("the output", run.stdout), ("the trace", run.stderr)):
        if PASSWORD in text:
            errors.append("the password is in %s" % name)
    if summary.get("faults") != 0:
        errors.append("faults: %s" % summary.get("faults"))
    for e in errors:
        print("kova_sim_guest_run: " + e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
