#!/usr/bin/env python3
"""Runs the boot scenarios on the simulator (kova-sim) or on the reference
firmware under QEMU, and checks what each shows: what booted, setup runs,
variables written, status codes, "BootNext" after the boot, screen text.

usage: run_scenarios.py --platform sim  --kova-sim PATH [SCENARIO...]
       run_scenarios.py --platform qemu --boot-disk IMG [--ovmf-code FD --ovmf-vars FD]
                        [--work DIR] [SCENARIO...]

Without SCENARIO, every *.scenario file beside this script runs. A
scenario file holds one setting a line ('#' starts a comment):

  option NNNN ROLE DESCRIPTION  a boot option launching the loader ROLE
                                (first, second: loaders that take the machine
                                over; broken: one that returns an error)
  order NNNN ...                "BootOrder"
  next NNNN                     "BootNext"
  timeout SECONDS               "Timeout"
  quiet-boot N                  byte 80 of "ZORVLOSetup" (0 text post screen,
                                1 logo, 2 logo at the native mode)
  press KEY                     a key pressed during the post wait
  press-in-setup KEY            a key pressed once setup shows
  expect booted ROLE|none
  expect setup-runs N
  expect written NAME           the firmware set or deleted the variable
  expect status 0xVALUE         the code was reported
  expect bootnext-after present|absent
  expect screen TEXT            the text was on the screen (QEMU only: the
                                simulator's summary carries no screen text)
  expect logo                   the board's logo was on the screen during the
                                post wait (QEMU only, from its screendump)
  expect bgrt                   the OS loader found a boot graphics table
                                with OEM ID "_KOVA_" and a valid checksum
                                (others, such as the firmware's own, may be
                                there too)

Exit status: 0 all passed, 1 a scenario failed, 77 QEMU or OVMF missing.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
GLOBAL_GUID = "8be4df61-93ca-11d2-aa0d-00e098032b8c"
QEMU_FILES = {"first": "FIRST.EFI", "second": "SECOND.EFI", "broken": "BROKEN.EFI"}
# The sample board's options whose loaders play the roles.
SIM_ROLE_OPTIONS = {"broken": "Boot0001", "first": "Boot0002", "second": "Boot0003"}
SIM_BOOTED = {"SATA SSD:\\EFI\\SAMPLEOS\\LOADER.EFI": "first", "USB stick:\\EFI\\BOOT\\BOOTX64.EFI": "second"}
QEMU_KEYS = {"F2": "f2", "F8": "f8", "Enter": "ret", "Esc": "esc", "Delete": "delete"}
SCENARIO_SECONDS = 120
OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"


class Scenario:
    def __init__(self, path):
        self.name = os.path.splitext(os.path.basename(path))[0]
        self.options, self.order, self.next, self.timeout = [], [], None, None
        self.quiet_boot = None
        self.press, self.press_in_setup, self.expect = [], [], []
        with open(path, encoding="utf-8") as f:
            for number, raw in enumerate(f, 1):
                line = raw.split("#", 1)[0].strip()
                if not line:
                    continue
                word, _, rest = line.partition(" ")
                rest = rest.strip()
                if word == "option":
                    num, role, desc = rest.split(" ", 2)
                    self.options.append((num, role, desc))
                elif word == "order":
                    self.order = rest.split()
                elif word == "next":
                    self.next = rest
                elif word == "timeout":
                    self.timeout = int(rest)
                elif word == "quiet-boot":
                    self.quiet_boot = int(rest)
                elif word == "press":
                    self.press.append(rest)
                elif word == "press-in-setup":
                    self.press_in_setup.append(rest)
                elif word == "expect":
                    kind, _, value = rest.partition(" ")
                    self.expect.append((kind, value.strip()))
                else:
                    raise ValueError(f"{path}:{number}: unknown setting {word!r}")


def check(scenario, result):
    """result: booted (role or None), setup_runs, written, status, bootnext_after, screen (text or None)."""
    failures = []
    for kind, value in scenario.expect:
        if kind == "booted":
            want = None if value == "none" else value
            if result["booted"] != want:
                failures.append(f"booted {result['booted']!r}, expected {want!r}")
        elif kind == "setup-runs":
            if result["setup_runs"] != int(value):
                failures.append(f"setup ran {result['setup_runs']} times, expected {value}")
        elif kind == "written":
            if value not in result["written"]:
                failures.append(f"{value} was not written (written: {result['written']})")
        elif kind == "status":
            if int(value, 16) not in result["status"]:
                failures.append(f"status code {value} not reported ({[hex(s) for s in result['status']]})")
        elif kind == "bootnext-after":
            if result["bootnext_after"] != value:
                failures.append(f"BootNext after the boot: {result['bootnext_after']}, expected {value}")
        elif kind == "logo":
            if result["logo"] is not None and not result["logo"]:
                failures.append("the board's logo was not on the screen during the post wait")
        elif kind == "bgrt":
            if not any(oem == "_KOVA_" and ok for oem, ok in result["bgrt"]):
                failures.append(f"no valid boot graphics table of ours (found: {result['bgrt']})")
        elif kind == "screen":
            if result["screen"] is not None and value not in result["screen"]:
                failures.append(f"screen text {value!r} not shown")
        else:
            failures.append(f"unknown expectation {kind!r}")
    return failures


# --- the simulator ---------------------------------------------------------

def ucs2_hex(name):
    return name.encode("utf-16-le").hex()


def load_option(desc, path_hex):
    path = bytes.fromhex(path_hex)
    data = (1).to_bytes(4, "little") + len(path).to_bytes(2, "little") + (desc + "\0").encode("utf-16-le") + path
    return data.hex()


def option_path(data_hex):
    data = bytes.fromhex(data_hex)
    length = int.from_bytes(data[4:6], "little")
    k = 6
    while data[k:k + 2] != b"\0\0":
        k += 2
    return data[k + 2:k + 2 + length].hex()


def read_store(path):
    entries = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            entries.append(line.split())
    return entries


def run_sim(kova_sim, scenario, work):
    seed = os.path.join(work, "seed.vars")
    subprocess.run([kova_sim, "--no-interactive", "--vars", seed], capture_output=True, check=False, timeout=60)
    entries = read_store(seed)
    by_name = {bytes.fromhex(e[2]).decode("utf-16-le"): e for e in entries if e[0] == GLOBAL_GUID}
    board_paths = {role: option_path(by_name[name][3]) for role, name in SIM_ROLE_OPTIONS.items()}
    boot_names = re.compile(r"^(Boot[0-9A-F]{4}|Key[0-9A-F]{4}|Driver[0-9A-F]{4}|BootOrder|BootNext|Timeout)$")
    kept = [e for e in entries if not (e[0] == GLOBAL_GUID and boot_names.match(bytes.fromhex(e[2]).decode("utf-16-le")))]
    lines = [" ".join(e) for e in kept]

    def add(name, data_hex):
        lines.append(f"{GLOBAL_GUID} 00000007 {ucs2_hex(name)} {data_hex}")

    for num, role, desc in scenario.options:
        add("Boot" + num.upper(), load_option(desc, board_paths[role]))
    numbers = lambda nums: b"".join(int(n, 16).to_bytes(2, "little") for n in nums).hex()
    if scenario.order:
        add("BootOrder", numbers(scenario.order))
    if scenario.next:
        add("BootNext", numbers([scenario.next]))
    if scenario.timeout is not None:
        add("Timeout", numbers([f"{scenario.timeout:x}"]))
    store = os.path.join(work, "scenario.vars")
    with open(store, "w") as f:
        f.write("\n".join(lines) + "\n")
    script = os.path.join(work, "script.txt")
    with open(script, "w") as f:
        for key in scenario.press:
            f.write(f"wait 1\n{key}\n")
        for key in scenario.press_in_setup:
            f.write(f"wait 1\n{key}\n")
    quiet = [] if scenario.quiet_boot is None else ["--quiet-boot", str(scenario.quiet_boot)]
    run = subprocess.run([kova_sim, "--no-interactive", "--vars", store, "--script", script] + quiet,
                         capture_output=True, text=True, timeout=120)
    summary = json.loads(run.stdout.strip().splitlines()[-1])
    after = {bytes.fromhex(e[2]).decode("utf-16-le") for e in read_store(store) if e[0] == GLOBAL_GUID}
    booted = summary["booted"]
    return {
        "booted": SIM_BOOTED.get(booted, booted),
        "setup_runs": summary["setup_runs"],
        "written": summary["variables_written"],
        "status": [int(s, 16) for s in summary["status_codes"]],
        "bootnext_after": "present" if "BootNext" in after else "absent",
        "screen": None,
        "logo": None,
        "bgrt": [(t["oem_id"], t["checksum_ok"]) for t in summary.get("acpi_tables", []) if t["signature"] == "BGRT"],
    }, json.dumps(summary)


# --- QEMU with the reference firmware ---------------------------------------

class Qmp:
    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.1)
        self.file = self.sock.makefile("rw")
        self.file.readline()
        self.command("qmp_capabilities")

    def command(self, name, **arguments):
        self.file.write(json.dumps({"execute": name, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            reply = json.loads(self.file.readline())
            if "return" in reply or "error" in reply:
                return reply

    def key(self, name):
        self.command("send-key", keys=[{"type": "qcode", "data": QEMU_KEYS.get(name, name.lower())}])


def trace_events(path):
    events = []
    try:
        with open(path, "rb") as f:
            for raw in f.read().decode("ascii", "replace").splitlines():
                if raw.startswith("kova "):
                    fields = dict(re.findall(r'(\w+)=("[^"]*"|\S+)', raw[5:]))
                    events.append(fields)
    except FileNotFoundError:
        pass
    return events


def screen_text(serial_path):
    try:
        with open(serial_path, "rb") as f:
            text = f.read().decode("ascii", "replace")
    except FileNotFoundError:
        return ""
    return re.sub(r"\x1b\[[0-9;=?]*[A-Za-z]", "\n", text)


def qemu_missing(ovmf_code, ovmf_vars):
    """What of QEMU, mtools and the firmware is not installed."""
    missing = [p for p in ("qemu-system-x86_64", "mcopy") if shutil.which(p) is None]
    return missing + [f for f in (ovmf_code, ovmf_vars) if not os.path.exists(f)]


def start_qemu(ovmf_code, ovmf_vars, disk, work, devices=()):
    """Boots the disk on the firmware with a fresh copy of its variables:
    the QEMU process and the paths of the trace, the serial output and the
    QMP socket, all in work. devices: more QEMU arguments (a network card
    replaces the default of none)."""
    vars_copy = os.path.join(work, "vars.fd")
    shutil.copy(ovmf_vars, vars_copy)
    trace, serial, qmp_path = (os.path.join(work, n) for n in ("trace.log", "serial.log", "qmp.sock"))
    qemu = subprocess.Popen([
        "qemu-system-x86_64", "-machine", "q35", "-accel", "tcg", "-m", "256", "-display", "none", "-no-reboot",
        "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={ovmf_code}",
        "-drive", f"if=pflash,format=raw,unit=1,file={vars_copy}",
        "-drive", f"format=raw,file={disk},if=ide",
        "-debugcon", f"file:{trace}", "-global", "isa-debugcon.iobase=0x402",
        "-serial", f"file:{serial}", "-qmp", f"unix:{qmp_path},server=on,wait=off",
    ] + (list(devices) if devices else ["-net", "none"]), stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "qemu.log"), "w"))
    return qemu, trace, serial, qmp_path


# The board logo's accent bar (0xF08000) as a JPEG decode shows it.
LOGO_ACCENT = (0xF0, 0x80, 0x00)
LOGO_ACCENT_TOLERANCE = 24
LOGO_ACCENT_PIXELS = 500


def shows_logo(ppm_path):
    """True when a binary PPM screendump holds enough pixels of the logo's accent colour."""
    try:
        with open(ppm_path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return False
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    if fields[0] != b"P6" or fields[3] != b"255":
        return False
    pixels = data[at:]
    count = 0
    for k in range(0, len(pixels) - 2, 3):
        if all(abs(pixels[k + c] - LOGO_ACCENT[c]) <= LOGO_ACCENT_TOLERANCE for c in range(3)):
            count += 1
            if count >= LOGO_ACCENT_PIXELS:
                return True
    return False


def run_qemu(args, scenario, work):
    disk = os.path.join(work, "boot.img")
    shutil.copy(args.boot_disk, disk)
    config = os.path.join(work, "SCENARIO.CFG")
    with open(config, "w") as f:
        for num, role, desc in scenario.options:
            f.write(f"option {num} {QEMU_FILES[role]} {desc}\n")
        if scenario.order:
            f.write("order " + " ".join(scenario.order) + "\n")
        if scenario.next:
            f.write(f"next {scenario.next}\n")
        if scenario.timeout is not None:
            f.write(f"timeout {scenario.timeout}\n")
        if scenario.quiet_boot is not None:
            f.write(f"quiet-boot {scenario.quiet_boot}\n")
    subprocess.run(["mcopy", "-o", "-i", disk, config, "::/EFI/KOVA/SCENARIO.CFG"], check=True)
    qemu, trace, serial, qmp_path = start_qemu(args.ovmf_code, args.ovmf_vars, disk, work)
    screenshot = os.path.join(work, "screen.ppm")
    deadline = time.time() + SCENARIO_SECONDS
    ended = "time-limit"
    try:
        qmp = Qmp(qmp_path, deadline)
        flow_at = setup_at = None
        keys_sent = setup_keys_sent = 0
        shot_taken = False
        while time.time() < deadline:
            if qemu.poll() is not None:
                # The trace is complete once QEMU is gone.
                ended = "power-off" if any(e.get("event") == "power-off" for e in trace_events(trace)) else "exited"
                break
            events = [e.get("event") for e in trace_events(trace)]
            now = time.time()
            if "power-off" in events:
                ended = "power-off"
            if flow_at is None and "boot-flow" in events:
                flow_at = now
            if flow_at is not None and not shot_taken and now - flow_at > 0.5:
                qmp.command("screendump", filename=os.path.join(work, "post-screen.ppm"))
                shot_taken = True
            # Keys go in during the wait, again while setup has not shown
            # (software emulation may be slow to poll).
            if scenario.press and flow_at is not None and "setup-enter" not in events and "booted" not in events \
                    and keys_sent < 8 and now - flow_at > 0.2 + 0.4 * keys_sent:
                for key in scenario.press:
                    qmp.key(key)
                keys_sent += 1
            if setup_at is None and "setup-enter" in events:
                setup_at = now
            if scenario.press_in_setup and setup_at is not None and "setup-exit" not in events \
                    and setup_keys_sent < 4 and now - setup_at > 1.0 + 1.5 * setup_keys_sent:
                for key in scenario.press_in_setup:
                    qmp.key(key)
                setup_keys_sent += 1
            if ended == "power-off":
                break
            time.sleep(0.1)
        if ended != "power-off" and qemu.poll() is None:
            qmp.command("screendump", filename=screenshot)
    except OSError as error:
        ended = f"qmp: {error}"
    finally:
        try:
            qemu.wait(timeout=10)
        except subprocess.TimeoutExpired:
            qemu.kill()
            qemu.wait()
    events = trace_events(trace)
    booted = next((e for e in events if e.get("event") == "booted"), None)
    role = None
    if booted:
        name = booted["file"].rsplit("\\", 1)[-1]
        role = next((r for r, f in QEMU_FILES.items() if f == name), name)
    result = {
        "booted": role,
        "setup_runs": sum(1 for e in events if e.get("event") == "setup-exit"),
        "written": [e["name"] for e in events if e.get("event") == "variable" and int(e["status"], 16) == 0],
        "status": [int(e["value"], 16) for e in events if e.get("event") == "status"],
        "bootnext_after": booted.get("bootnext") if booted else "unknown",
        "screen": screen_text(serial),
        "bgrt": [(e.get("oem"), e.get("checksum") == "ok") for e in events if e.get("event") == "bgrt"],
        "logo": shows_logo(os.path.join(work, "post-screen.ppm")),
    }
    problems = [] if ended == "power-off" else [f"the run ended without power-off ({ended}); screenshot {screenshot}"]
    problems += [f"platform error: {e}" for e in events if e.get("event") == "platform-error"]
    return result, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--platform", choices=["sim", "qemu"], required=True)
    parser.add_argument("--kova-sim")
    parser.add_argument("--boot-disk")
    parser.add_argument("--ovmf-code", default=OVMF_CODE)
    parser.add_argument("--ovmf-vars", default=OVMF_VARS)
    parser.add_argument("--work", help="folder for each scenario's trace, screen and logs (kept)")
    parser.add_argument("scenarios", nargs="*")
    args = parser.parse_args()
    paths = args.scenarios or sorted(os.path.join(HERE, n) for n in os.listdir(HERE) if n.endswith(".scenario"))
    scenarios = [Scenario(p) for p in paths]
    if args.platform == "qemu":
        missing = qemu_missing(args.ovmf_code, args.ovmf_vars)
        if missing:
            print("skipped: not installed: " + ", ".join(missing) + " (tools/install-deps.sh installs them)")
            return SKIP
        if not args.boot_disk or not os.path.exists(args.boot_disk):
            print("the QEMU boot disk is missing; build the kova-boot-disk target", file=sys.stderr)
            return 1
    elif not args.kova_sim:
        parser.error("--kova-sim is needed for the simulator")
    work_root = args.work or tempfile.mkdtemp(prefix=f"kova-{args.platform}-scenarios-")
    os.makedirs(work_root, exist_ok=True)

    def run_one(scenario):
        work = os.path.join(work_root, scenario.name)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        if args.platform == "sim":
            result, summary = run_sim(args.kova_sim, scenario, work)
            problems = []
        else:
            result, problems = run_qemu(args, scenario, work)
        return scenario, result, problems + check(scenario, result), work

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for scenario, result, problems, work in pool.map(run_one, scenarios):
            shown = {k: v for k, v in result.items() if k != "screen"}
            shown["status"] = [f"0x{s:08x}" for s in shown["status"]]
            if problems:
                failed += 1
                print(f"FAIL {scenario.name}: " + "; ".join(problems))
                print(f"     {json.dumps(shown)}\n     kept in {work}")
            else:
                print(f"ok   {scenario.name}: {json.dumps(shown)}")
    if not failed and not args.work:
        shutil.rmtree(work_root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
