#!/usr/bin/env python3
"""The toolkit demo's views scene on the reference firmware under QEMU
shows the simulator's pixels, and its truncated PNG fails cleanly.

The simulator's run gives the reference screenshot of the scene. A copy of
the boot disk with the demo application as its boot file then boots on
OVMF; once the trace says the scene is shown, a QMP screendump is compared
with the reference at the checked points (within TOLERANCE per channel).
The trace must show the truncated PNG failing and the whole one decoding
after it, both before the scene; Esc then ends the application with
power-off.

usage: toolkit_demo_run.py --kova-sim build/sim/kova-sim --boot-disk IMG --work DIR
                           [--ovmf-code FD --ovmf-vars FD]
Exit code 77 (skipped) when QEMU, mtools or OVMF is missing.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scenarios"))
sys.path.insert(0, os.path.join(HERE, "..", "sim"))

from run_scenarios import OVMF_CODE, OVMF_VARS, SKIP, Qmp, qemu_missing, start_qemu, trace_events  # noqa: E402
from window_run import read_png  # noqa: E402

WIDTH, HEIGHT = 1024, 768
# The tile, the clip's child, the mark turned with its parent and the grey
# view, with what the scene puts there (the grey within 1).
POINTS = {
    (150, 120): ((0x33, 0x66, 0xCC), 0),
    (240, 390): ((0x00, 0xC0, 0x00), 0),
    (700, 225): ((0x00, 0x00, 0x00), 0),
    (150, 550): ((76, 76, 76), 1),
}
TOLERANCE = 2
DEMO_ON_DISK = "::/EFI/KOVA/TOOLKIT.EFI"
BOOT_FILE = "::/EFI/BOOT/BOOTX64.EFI"
# Within ctest's 180 s: the simulator's run, the boot to the scene, Esc.
SIM_SECONDS = 30
SCENE_SECONDS = 90
END_SECONDS = 15


def close(a, b, within):
    return all(abs(x - y) <= within for x, y in zip(a, b))


def sim_reference(kova_sim, work):
    """The simulator's screenshot of the scene: its pixel reader, or a problem."""
    script = os.path.join(work, "sim-script.txt")
    shot = os.path.join(work, "sim.png")
    with open(script, "w") as f:
        f.write(f"wait 1\nscreenshot {shot}\nEsc\n")
    run = subprocess.run([kova_sim, "--toolkit-demo", "views", "--script", script],
                         capture_output=True, text=True, timeout=SIM_SECONDS)
    if run.returncode != 0 or not os.path.exists(shot):
        return None, f"the simulator's run failed ({run.returncode}): {run.stdout[-300:]} {run.stderr[-300:]}"
    width, height, pixel = read_png(shot)
    if (width, height) != (WIDTH, HEIGHT):
        return None, f"the simulator's screenshot is {width}x{height}"
    wrong = [(p, pixel(*p)) for p, (want, within) in POINTS.items() if not close(pixel(*p), want, within)]
    if wrong:
        return None, f"the simulator's screenshot is not the scene: {wrong}"
    return pixel, None


def read_ppm(path):
    """Width, height and a pixel reader of a binary PPM (QEMU's screendump)."""
    data = open(path, "rb").read()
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
    assert fields[0] == b"P6" and fields[3] == b"255", "8-bit binary PPM expected"
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at:]

    def pixel(x, y):
        i = (y * width + x) * 3
        return tuple(pixels[i:i + 3])

    return width, height, pixel


def demo_lines(events):
    return [e.get("line", "").strip('"') for e in events if e.get("event") == "demo"]


def check_trace(events):
    """The truncated PNG failed and the whole one decoded after it, both
    before the scene was shown, and no step failed."""
    problems = [f"demo error: {e}" for e in events if e.get("event") == "demo-error"]
    order = [e.get("event") + ":" + e.get("file", e.get("line", "").strip('"')) for e in events
             if e.get("event") in ("png-decode", "demo")]
    decodes = {e["file"]: e for e in events if e.get("event") == "png-decode"}
    truncated, whole = decodes.get("truncated"), decodes.get("whole")
    if truncated is None or truncated.get("decoded") != "no" or truncated.get("decoder") != "png":
        problems.append(f"the truncated PNG did not fail in the PNG decoder: {truncated}")
    if whole is None or whole.get("decoded") != "yes" or whole.get("size") != "64x64":
        problems.append(f"the whole PNG did not decode after the truncated one: {whole}")
    if problems:
        return problems
    if order[:2] != ["png-decode:truncated", "png-decode:whole"]:
        problems.append(f"the decodes are not first, in order, before the scene: {order[:6]}")
    for bad in ("no image", "no typeface", "scene not built", "no screen"):
        if bad in demo_lines(events):
            problems.append(f"the demo logged {bad!r}")
    return problems


def run_demo(args, reference, work):
    """Boots the demo on OVMF; the problems found."""
    disk = os.path.join(work, "boot.img")
    shutil.copy(args.boot_disk, disk)
    subprocess.run(["mcopy", "-o", "-i", disk, DEMO_ON_DISK, BOOT_FILE], check=True)
    qemu, trace, _, qmp_path = start_qemu(args.ovmf_code, args.ovmf_vars, disk, work)
    screendump = os.path.join(work, "screen.ppm")
    problems = []
    try:
        deadline = time.time() + SCENE_SECONDS
        qmp = Qmp(qmp_path, deadline)
        started = time.time()
        while "scene shown" not in demo_lines(trace_events(trace)):
            if qemu.poll() is not None or time.time() > deadline:
                return [f"the trace never said the scene was shown: {trace_events(trace)[-5:]}"]
            time.sleep(0.2)
        print(f"scene shown {time.time() - started:.1f} s after the boot")
        qmp.command("screendump", filename=screendump)
        width, height, pixel = read_ppm(screendump)
        if (width, height) != (WIDTH, HEIGHT):
            problems.append(f"the screen is {width}x{height}")
        else:
            for point in POINTS:
                if not close(pixel(*point), reference(*point), TOLERANCE):
                    problems.append(f"{point}: QEMU shows {pixel(*point)}, the simulator {reference(*point)}")
        problems += check_trace(trace_events(trace))

        # Esc ends the loop; software emulation may take a while to poll.
        pressed_at = time.time()
        sent = 0
        while qemu.poll() is None and time.time() < pressed_at + END_SECONDS:
            if "demo-end" not in [e.get("event") for e in trace_events(trace)] and \
                    time.time() >= pressed_at + 2 * sent:
                qmp.key("Esc")
                sent += 1
            time.sleep(0.2)
        events = trace_events(trace)
        ends = [e for e in events if e.get("event") == "demo-end"]
        if not ends or ends[0].get("status") != "Success" or events[-1].get("event") != "power-off":
            problems.append(f"Esc did not end the demo with power-off: {events[-3:]}")
    except OSError as error:
        problems.append(f"qmp: {error}")
    finally:
        if qemu.poll() is None:
            qemu.kill()
        qemu.wait()
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kova-sim", required=True)
    parser.add_argument("--boot-disk", required=True)
    parser.add_argument("--ovmf-code", default=OVMF_CODE)
    parser.add_argument("--ovmf-vars", default=OVMF_VARS)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    missing = qemu_missing(args.ovmf_code, args.ovmf_vars)
    if missing:
        print("skipped: not installed: " + ", ".join(missing) + " (tools/install-deps.sh installs them)")
        return SKIP
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)

    reference, problem = sim_reference(os.path.abspath(args.kova_sim), args.work)
    if problem:
        print(problem)
        return 1
    problems = run_demo(args, reference, args.work)
    if problems:
        print("FAIL: " + "; ".join(problems) + f"\n      kept in {args.work}")
        return 1
    print(f"ok: QEMU shows the simulator's pixels at {len(POINTS)} points (within {TOLERANCE}); the truncated "
          "PNG failed and the whole one decoded after it; Esc ended the demo")
    return 0


if __name__ == "__main__":
    sys.exit(main())
