#!/usr/bin/env python3
"""The update client's network road on the reference firmware under QEMU,
inside the namespaces of tests/net/netns.py:

  netns.py -- network_update_run.py --boot-disk IMG --work DIR [--kova-sim KOVA-SIM]

The client namespace's card is bridged to a tap device that QEMU's virtio
network card uses, so the firmware's own network stack (its SNP, MNP,
DHCP4, UDP4 and TCP4 drivers) gets its lease from dnsmasq and fetches the
index and the zipped 16 MiB image from nginx. The platform stand-in
connects the controllers and calls the driver's stand-in entry from a
file on the boot disk; a USB stick takes the image. With --kova-sim the
simulator first runs the same calls on the card, and both runs must show
the same size and CRC-32.

Exit code 77 (skipped) when QEMU, OVMF, its network stack, mtools, the tap
device or the fixture is missing; 1 when the run hangs or reports
otherwise.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scenarios"))
sys.path.insert(0, os.path.join(HERE, "..", "net"))

from kova_sim_update_run import IMAGE_SIZE, OVMF, SCRIPT, serve_update  # noqa: E402
from run_scenarios import OVMF_CODE, OVMF_VARS, SKIP, qemu_missing, start_qemu, trace_events  # noqa: E402

# Within ctest's 300 s: the simulator's run, the boot, the lease, the download.
SIM_SECONDS = 120
RUN_SECONDS = 170
GUEST_MAC = "52:54:00:4b:56:02"
USB_STICK_KIB = 40 * 1024
NETWORK_FILE = "::/EFI/KOVA/NETRUN.CFG"


def skip(reason):
    print("network_update_run: skipped: " + reason, file=sys.stderr)
    return SKIP


def run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL)


def bridge_card_to_tap(card, bridge, tap):
    """The card's veth and a new tap device on one bridge, all up."""
    # Whatever the simulator left on the veth would answer for the guest.
    run("ip", "addr", "flush", "dev", card)
    run("ip", "link", "add", bridge, "type", "bridge", "forward_delay", "0", "stp_state", "0")
    run("ip", "tuntap", "add", "dev", tap, "mode", "tap")
    for port in (card, tap):
        run("ip", "link", "set", port, "master", bridge)
        run("ip", "link", "set", port, "up")
    run("ip", "link", "set", bridge, "up")


def simulator_download(kova_sim, card, work):
    """The simulator's download record for the same calls on the card."""
    script = os.path.join(work, "sim-update.txt")
    with open(script, "w") as f:
        f.write(SCRIPT)
    result = subprocess.run([kova_sim, "--script", script, "--net-card", card], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, timeout=SIM_SECONDS)
    lines = [line for line in result.stdout.splitlines() if line.startswith("{")]
    if not lines:
        return None
    calls = json.loads(lines[-1]).get("net_calls", [])
    return next((c for c in calls if c.get("call") == "download"), None)


def check_trace(events, image, sim):
    """The problems the trace shows."""
    calls = [e for e in events if e.get("event") == "net-call"]
    if [e.get("call") for e in calls] != ["connect", "index", "download", "disconnect"]:
        stand_in = [e for e in events if e.get("event") == "net-stand-in"]
        return [f"calls: {calls}, stand-in: {stand_in}"]
    problems = []
    connect, index, download, disconnect = calls
    station = connect.get("station", "")
    if connect.get("status") != "Success" or not station.startswith("10.77.0.") or \
            not 50 <= int(station.split(".")[3]) <= 99:
        problems.append(f"connect: {connect}")
    if (connect.get("mask"), connect.get("router"), connect.get("server")) != \
            ("255.255.255.0", "10.77.0.1", "10.77.1.10"):
        problems.append(f"connect: {connect}")
    if (index.get("status"), index.get("entries"), index.get("version"), index.get("folder"), index.get("name")) != \
            ("Success", "3", "312", "\\pub\\fw", "IMAGE0312.zip"):
        problems.append(f"index: {index}")
    crc = "0x%08x" % zlib.crc32(image)
    if (download.get("status"), download.get("size"), download.get("crc32")) != ("Success", str(IMAGE_SIZE), crc):
        problems.append(f"download: {download}, expected size {IMAGE_SIZE} and crc {crc}")
    if sim is not None and (str(sim.get("size")), sim.get("crc32")) != (download.get("size"), download.get("crc32")):
        problems.append(f"the simulator's download {sim} differs from the firmware's {download}")
    if disconnect.get("status") != "Success":
        problems.append(f"disconnect: {disconnect}")
    return problems


def usb_stick_file(stick, work):
    """The bytes of \\IMAGE.ROM on the stick, or None."""
    out = os.path.join(work, "IMAGE.ROM")
    if subprocess.run(["mcopy", "-n", "-i", stick, "::/IMAGE.ROM", out], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        return None
    with open(out, "rb") as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--boot-disk", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--kova-sim")
    parser.add_argument("--ovmf-code", default=OVMF_CODE)
    parser.add_argument("--ovmf-vars", default=OVMF_VARS)
    args = parser.parse_args()
    card = os.environ.get("KOVA_NET_CARD")
    net_dir = os.environ.get("KOVA_NET_DIR")
    if not card or not net_dir:
        return skip("run by tests/net/netns.py")
    missing = qemu_missing(args.ovmf_code, args.ovmf_vars) + \
        [p for p in ("zip", "mkfs.vfat") if shutil.which(p, path="/usr/sbin:/sbin:" + os.environ["PATH"]) is None] + \
        [p for p in OVMF + ["/dev/net/tun"] if not os.path.exists(p)]
    if missing:
        return skip("not installed: " + ", ".join(missing) + " (tools/install-deps.sh installs them)")
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    image = serve_update(os.path.join(net_dir, "www"))
    sim = simulator_download(args.kova_sim, card, args.work) if args.kova_sim else None
    if args.kova_sim and sim is None:
        print(f"FAIL: the simulator's run gave no download record\n      kept in {args.work}")
        return 1

    prefix = card[:-2] if card.endswith("c0") else card
    bridge, tap = prefix + "br", prefix + "tp"
    try:
        bridge_card_to_tap(card, bridge, tap)
    except subprocess.CalledProcessError as e:
        return skip(f"no tap device on a bridge: {e}")

    disk = os.path.join(args.work, "boot.img")
    shutil.copy(args.boot_disk, disk)
    calls = os.path.join(args.work, "netrun.cfg")
    with open(calls, "w") as f:
        f.write(SCRIPT)
    subprocess.run(["mcopy", "-o", "-i", disk, calls, NETWORK_FILE], check=True)
    stick = os.path.join(args.work, "usb.img")
    mkfs = shutil.which("mkfs.vfat", path="/usr/sbin:/sbin:" + os.environ["PATH"])
    subprocess.run([mkfs, "-C", "-n", "KOVAUSB", stick, str(USB_STICK_KIB)], check=True, stdout=subprocess.DEVNULL)

    devices = [
        "-netdev", f"tap,id=lan,ifname={tap},script=no,downscript=no",
        "-device", f"virtio-net-pci,netdev=lan,mac={GUEST_MAC},romfile=",
        "-device", "qemu-xhci,id=xhci",
        "-drive", f"if=none,id=stick,format=raw,file={stick}",
        "-device", "usb-storage,bus=xhci.0,drive=stick",
    ]
    qemu, trace, _, _ = start_qemu(args.ovmf_code, args.ovmf_vars, disk, args.work, devices)
    started = time.time()
    try:
        while not {"net-run-end", "power-off", "platform-error"} & {e.get("event") for e in trace_events(trace)}:
            if qemu.poll() is not None or time.time() > started + RUN_SECONDS:
                print(f"FAIL: the run ended or hung before its end: {trace_events(trace)[-5:]}\n"
                      f"      kept in {args.work}")
                return 1
            time.sleep(0.5)
    finally:
        time.sleep(0.5)
        if qemu.poll() is None:
            qemu.kill()
        qemu.wait()
    seconds = time.time() - started
    stand_in = [e for e in trace_events(trace) if e.get("event") == "net-stand-in"]
    if stand_in and stand_in[0].get("cards") == "0":
        return skip("the firmware has no network stack (no DHCP4 service binding on the virtio card)")
    problems = check_trace(trace_events(trace), image, sim)
    copied = usb_stick_file(stick, args.work)
    if copied is None or zlib.crc32(copied) != zlib.crc32(image) or len(copied) != len(image):
        problems.append("the USB stick does not hold the image as \\IMAGE.ROM")
    if problems:
        print("FAIL: " + "; ".join(problems) + f"\n      kept in {args.work}")
        return 1
    shutil.rmtree(args.work, ignore_errors=True)
    print(f"ok in {seconds:.1f} s: on the firmware's own network stack the lease, the index and the "
          f"{IMAGE_SIZE}-byte image with CRC-32 0x{zlib.crc32(image):08x}" +
          (", as the simulator's run" if sim else "") + "; the USB stick holds it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
