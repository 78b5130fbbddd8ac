#!/usr/bin/env python3
"""The update client's network road on the reference firmware under QEMU,
inside the namespaces of tests/net/netns.py:

  netns.py -- network_update_run.py --boot-disk IMG --work DIR [--kova-sim KOVA-SIM]
  netns.py --pppoe -- network_update_run.py --pppoe --boot-disk IMG --work DIR

The client namespace's card is bridged to a tap device that QEMU's virtio
network card uses, so the firmware's own network stack (its SNP, MNP,
DHCP4, UDP4 and TCP4 drivers) gets its lease from dnsmasq and fetches the
index and the zipped 16 MiB image from nginx. The platform stand-in
connects the controllers and calls the driver's stand-in entry from a
file on the boot disk; a USB stick takes the image. With --kova-sim the
simulator first runs the same calls on the card, and both runs must show
the same size and CRC-32.

With --pppoe the tap is bridged to the card that ends at the access
concentrator's namespace, where pppoe-server runs: the PPPoE connect runs
discovery through the firmware's own MNP to an accepted PADS (the trace
shows the session id and the concentrator's MAC) and fails in the session
step after the concentrator's PADT, since its pppd cannot run on this
kernel (as in the simulator's run of tests/ppp/kova_sim_pppoe_run.py).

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
# The boot, discovery and the PADT after pppd fails.
PPPOE_RUN_SECONDS = 90
PPPOE_PASSWORD = "kova-Pw-7731"
PPPOE_SCRIPT = "net connect pppoe update.test 10.79.0.53 | kova | %s\nnet disconnect\n" % PPPOE_PASSWORD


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


def check_pppoe_trace(events, concentrator_mac, trace_text):
    """The problems the trace of the PPPoE run shows."""
    calls = [e for e in events if e.get("event") == "net-call"]
    if [e.get("call") for e in calls] != ["connect", "disconnect"]:
        stand_in = [e for e in events if e.get("event") == "net-stand-in"]
        return [f"calls: {calls}, stand-in: {stand_in}"]
    problems = []
    connect = calls[0]
    # An accepted PADS names the session and the concentrator; its PADT
    # ends the call at once (not at the 40 s deadline), in the session step
    # or, when it comes before Discovery's wait saw the PADS, in discovery.
    if (connect.get("method"), connect.get("status"), connect.get("ac_mac")) != \
            ("pppoe", "Unsupported", concentrator_mac) or connect.get("failed_step") not in ("discovery", "session") \
            or connect.get("session_id") in (None, "0000"):
        problems.append(f"connect: {connect}, expected the session step to fail after a PADS from {concentrator_mac}")
    if PPPOE_PASSWORD in trace_text:
        problems.append("the password is in the trace")
    return problems


def link_mac(namespace, link):
    out = subprocess.run(["ip", "-n", namespace, "-br", "link", "show", link], stdout=subprocess.PIPE,
                         text=True, check=True).stdout
    return out.split()[2]


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def wait_for_run_end(qemu, trace, seconds, work):
    """True when the run came to its end; False (with the reason printed)
    when QEMU ended or the run hung. QEMU is stopped either way."""
    started = time.time()
    try:
        while not {"net-run-end", "power-off", "platform-error"} & {e.get("event") for e in trace_events(trace)}:
            if qemu.poll() is not None or time.time() > started + seconds:
                print(f"FAIL: the run ended or hung before its end: {trace_events(trace)[-5:]}\n"
                      f"      kept in {work}")
                return False
            time.sleep(0.5)
    finally:
        time.sleep(0.5)
        if qemu.poll() is None:
            qemu.kill()
        qemu.wait()
    return True


def no_network_stack(trace):
    stand_in = [e for e in trace_events(trace) if e.get("event") == "net-stand-in"]
    return bool(stand_in) and stand_in[0].get("cards") == "0"


def boot_disk_with_calls(boot_disk, work, script):
    disk = os.path.join(work, "boot.img")
    shutil.copy(boot_disk, disk)
    calls = os.path.join(work, "netrun.cfg")
    with open(calls, "w") as f:
        f.write(script)
    subprocess.run(["mcopy", "-o", "-i", disk, calls, NETWORK_FILE], check=True)
    return disk


def tap_devices(tap):
    return ["-netdev", f"tap,id=lan,ifname={tap},script=no,downscript=no",
            "-device", f"virtio-net-pci,netdev=lan,mac={GUEST_MAC},romfile="]


def run_pppoe(args):
    card = os.environ.get("KOVA_NET_PPPOE_CARD")
    ac = os.environ.get("KOVA_NET_AC")
    ac_bridge = os.environ.get("KOVA_NET_AC_BRIDGE")
    if not card or not ac or not ac_bridge:
        return skip("run by tests/net/netns.py --pppoe")
    missing = qemu_missing(args.ovmf_code, args.ovmf_vars) + \
        [p for p in ("pppoe-server",) if shutil.which(p, path="/usr/sbin:/sbin:" + os.environ["PATH"]) is None] + \
        [p for p in OVMF + ["/dev/net/tun"] if not os.path.exists(p)]
    if missing:
        return skip("not installed: " + ", ".join(missing) + " (tools/install-deps.sh installs them)")
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    bridge, tap = card + "br", card + "tp"
    try:
        bridge_card_to_tap(card, bridge, tap)
    except subprocess.CalledProcessError as e:
        return skip(f"no tap device on a bridge: {e}")
    disk = boot_disk_with_calls(args.boot_disk, args.work, PPPOE_SCRIPT)
    server = subprocess.Popen(["ip", "netns", "exec", ac, "pppoe-server", "-F", "-I", ac_bridge, "-S", "BIOS",
                               "-C", "kova-ac", "-L", "10.78.0.1", "-R", "10.78.0.100", "-N", "4",
                               "-X", os.path.join(args.work, "pppoe-server.pid")],
                              stdout=open(os.path.join(args.work, "pppoe-server.out"), "w"),
                              stderr=subprocess.STDOUT, start_new_session=True)
    started = time.time()
    try:
        qemu, trace, _, _ = start_qemu(args.ovmf_code, args.ovmf_vars, disk, args.work, tap_devices(tap))
        if not wait_for_run_end(qemu, trace, PPPOE_RUN_SECONDS, args.work):
            return 1
    finally:
        stop(server)
    seconds = time.time() - started
    if no_network_stack(trace):
        return skip("the firmware has no network stack (no DHCP4 service binding on the virtio card)")
    with open(trace, "rb") as f:
        trace_text = f.read().decode("ascii", "replace")
    problems = check_pppoe_trace(trace_events(trace), link_mac(ac, ac_bridge), trace_text)
    if problems:
        print("FAIL: " + "; ".join(problems) + f"\n      kept in {args.work}")
        return 1
    connect = [e for e in trace_events(trace) if e.get("event") == "net-call"][0]
    shutil.rmtree(args.work, ignore_errors=True)
    print(f"ok in {seconds:.1f} s: on the firmware's own MNP, pppoe-server's PADS for session "
          f"{connect['session_id']} from {connect['ac_mac']}, then its PADT ends the {connect['failed_step']} step")
    return 0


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
    parser.add_argument("--pppoe", action="store_true", help="the PPPoE connect against pppoe-server")
    args = parser.parse_args()
    if args.pppoe:
        return run_pppoe(args)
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

    disk = boot_disk_with_calls(args.boot_disk, args.work, SCRIPT)
    stick = os.path.join(args.work, "usb.img")
    mkfs = shutil.which("mkfs.vfat", path="/usr/sbin:/sbin:" + os.environ["PATH"])
    subprocess.run([mkfs, "-C", "-n", "KOVAUSB", stick, str(USB_STICK_KIB)], check=True, stdout=subprocess.DEVNULL)

    devices = tap_devices(tap) + [
        "-device", "qemu-xhci,id=xhci",
        "-drive", f"if=none,id=stick,format=raw,file={stick}",
        "-device", "usb-storage,bus=xhci.0,drive=stick",
    ]
    qemu, trace, _, _ = start_qemu(args.ovmf_code, args.ovmf_vars, disk, args.work, devices)
    started = time.time()
    if not wait_for_run_end(qemu, trace, RUN_SECONDS, args.work):
        return 1
    seconds = time.time() - started
    if no_network_stack(trace):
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
