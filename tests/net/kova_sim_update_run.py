#!/usr/bin/env python3
"""kova-sim's net lines end to end, inside the namespaces of netns.py:

  netns.py -- kova_sim_update_run.py KOVA-SIM

Serves the update index (305/312/308) and a zipped 16 MiB image made from
Debian's OVMF images, runs a script of connect, index, download and
disconnect, and checks the summary and the cards' pcap."""

import json
import os
import shutil
import subprocess
import sys
import zlib

SKIP = 77
IMAGE_SIZE = 16 * 1024 * 1024
OVMF = ["/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd"]
INDEX = ("<version>305\r\n<release-date>01/02/2023\r\n<path>\\pub\\fw\\IMAGE0305.zip\r\n"
         "<version>312\r\n<release-date>07/03/2024\r\n<path>\\pub\\fw\\IMAGE0312.zip\r\n"
         "<version>308\r\n<release-date>01/01/2024\r\n<path>\\pub\\fw\\IMAGE0308.zip\r\n")
SCRIPT = """net connect dhcp update.test 10.77.2.53
net index /pub/KOVA/mb/idx/Z2/QV72LM.idx
net download /pub/fw/IMAGE0312.zip unzip usb
net disconnect
"""


def serve_update(www):
    """Writes the index and the zipped image into nginx's root; the image."""
    os.makedirs(os.path.join(www, "pub/KOVA/mb/idx/Z2"))
    os.makedirs(os.path.join(www, "pub/fw"))
    with open(os.path.join(www, "pub/KOVA/mb/idx/Z2/QV72LM.idx"), "w", newline="") as f:
        f.write(INDEX)
    # A board's flash image: the firmware and a variable store, erased to 16 MiB.
    image = b""
    for path in OVMF:
        with open(path, "rb") as f:
            image += f.read()
    image += b"\xff" * (IMAGE_SIZE - len(image))
    with open(os.path.join(www, "pub/fw/IMAGE.ROM"), "wb") as f:
        f.write(image)
    subprocess.run(["zip", "-q", "IMAGE0312.zip", "IMAGE.ROM"], cwd=os.path.join(www, "pub/fw"), check=True)
    return image


def fail(message):
    print("kova_sim_update_run: " + message, file=sys.stderr)
    return 1


def main():
    kova_sim = sys.argv[1]
    work = os.environ.get("KOVA_NET_DIR")
    card = os.environ.get("KOVA_NET_CARD")
    if not work or not card:
        print("kova_sim_update_run: skipped: run by tests/net/netns.py", file=sys.stderr)
        return SKIP
    for path in OVMF:
        if not os.path.exists(path):
            print("kova_sim_update_run: skipped: %s is missing (ovmf)" % path, file=sys.stderr)
            return SKIP
    if shutil.which("zip") is None:
        print("kova_sim_update_run: skipped: Info-ZIP zip is missing", file=sys.stderr)
        return SKIP
    image = serve_update(os.path.join(work, "www"))
    script = os.path.join(work, "update.txt")
    with open(script, "w") as f:
        f.write(SCRIPT)
    pcap = os.path.join(work, "cards.pcap")
    run = subprocess.run([kova_sim, "--script", script, "--net-card", card, "--net-pcap", pcap],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=240)
    lines = [l for l in run.stdout.splitlines() if l.startswith("{")]
    if not lines:
        return fail("no summary; stderr: " + run.stderr[-2000:])
    summary = json.loads(lines[-1])
    calls = summary.get("net_calls", [])
    print(json.dumps(calls, indent=1))
    errors = []
    if [c["call"] for c in calls] != ["connect", "index", "download", "disconnect"]:
        errors.append("calls: %s" % calls)
    else:
        connect, index, download, disconnect = calls
        station = connect.get("station", "")
        if connect["status"] != "Success" or not station.startswith("10.77.0.") or \
                not 50 <= int(station.split(".")[3]) <= 99:
            errors.append("connect: %s" % connect)
        if connect.get("router") != "10.77.0.1" or connect.get("server") != "10.77.1.10" or \
                connect.get("mask") != "255.255.255.0":
            errors.append("connect: %s" % connect)
        if index != dict(index, status="Success", entries=3, version=312, folder="\\pub\\fw", name="IMAGE0312.zip"):
            errors.append("index: %s" % index)
        crc = "0x%08x" % zlib.crc32(image)
        if download != dict(download, status="Success", size=IMAGE_SIZE, crc32=crc):
            errors.append("download: %s, expected crc %s" % (download, crc))
        if disconnect["status"] != "Success":
            errors.append("disconnect: %s" % disconnect)
    written = summary.get("files_written")
    expected = [{"volume": "USB stick", "path": "\\IMAGE.ROM", "size": IMAGE_SIZE, "crc32": "0x%08x" % zlib.crc32(image)}]
    if written != expected:
        errors.append("files_written: %s, expected %s" % (written, expected))
    if summary.get("faults") != 0:
        errors.append("faults: %s" % summary.get("faults"))
    if shutil.which("tshark"):
        def tshark(*args):
            return subprocess.run(["tshark", "-r", pcap] + list(args), stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True).stdout
        if tshark("-Y", "_ws.malformed").strip():
            errors.append("malformed frames in the pcap")
        if not tshark("-Y", "dhcp.option.dhcp == 5").strip():
            errors.append("no DHCP ACK in the pcap")
        if not tshark("-Y", "dns.flags == 0x0100 && dns.qry.name == \"update.test\"").strip():
            errors.append("no DNS query in the pcap")
        gets = tshark("-Y", "http.request.method == \"GET\"", "-T", "fields", "-e", "http.request.uri").split()
        if gets != ["/pub/KOVA/mb/idx/Z2/QV72LM.idx", "/pub/fw/IMAGE0312.zip"]:
            errors.append("GET requests in the pcap: %s" % gets)
    for e in errors:
        print("kova_sim_update_run: " + e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
