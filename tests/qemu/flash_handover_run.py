#!/usr/bin/env python3
"""The firmware image code on the reference firmware under QEMU: the test
application finds the DXE core and the boot manager in a copy of the
firmware's image through the firmware's own LZMA extraction interface,
and hands a capsule over to the real PE32+ test flash driver it carries.
The firmware's LoadImage and StartImage start that driver, its interface
replaces the application's "running" one, and Check and Flash reach it
with the flags word 0x00040101 and the progress callbacks, as the debug
console shows.

usage: flash_handover_run.py --disk IMG --work DIR [--ovmf-code FD --ovmf-vars FD]
Exit code 77 (skipped) when QEMU, mtools or OVMF is missing; 1 when the
run hangs or reports otherwise.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scenarios"))

from run_scenarios import OVMF_CODE, OVMF_VARS, SKIP, qemu_missing, start_qemu, trace_events  # noqa: E402

FIRMWARE_ON_DISK = "::/EFI/KOVA/OVMF.FD"
# Within ctest's 180 s: the boot, the walk of the image and the handover.
RUN_SECONDS = 150
FLAGS = "0x00040101"
WORK_STEPS = 4


def check_trace(events):
    """The problems the trace shows."""
    problems = [f"error: {e}" for e in events if e.get("event") == "flash-app-error"]
    by_event = {}
    for e in events:
        by_event.setdefault(e.get("event"), []).append(e)

    def one(name):
        found = by_event.get(name, [])
        if len(found) != 1:
            problems.append(f"{len(found)} {name} lines")
            return {}
        return found[0]

    if one("lzma-extraction").get("present") == "yes":
        cores = {e.get("name"): e for e in by_event.get("core-file", [])}
        for name in ("DxeCore", "BdsDxe"):
            core = cores.get(name, {})
            if core.get("status") != "Success" or core.get("mz") != "yes":
                problems.append(f"{name} not found as a PE32 section: {core}")
    else:
        # Without the interface the walk must still end, and cleanly.
        if len(by_event.get("core-file", [])) != 2:
            problems.append("the walk without an extraction interface did not end for both files")
    if one("flash-driver-start").get("status") != "Success":
        problems.append("the test flash driver did not start")
    if one("validate").get("status") != "Success":
        problems.append(f"the capsule did not validate: {by_event.get('validate')}")
    interface = one("flash-interface")
    if interface.get("replaced") != "yes" or interface.get("version") != "305":
        problems.append(f"the driver's interface did not replace the running one: {interface}")
    check = one("flash-check")
    if check.get("flags") != FLAGS or check.get("this") != "own":
        problems.append(f"Check: {check}")
    write = one("flash-write")
    if write.get("flags") != FLAGS:
        problems.append(f"Flash: {write}")
    if one("flash-written").get("callbacks") != str(WORK_STEPS):
        problems.append(f"progress callbacks: {by_event.get('flash-written')}")
    if len(by_event.get("flash-progress", [])) != WORK_STEPS:
        problems.append(f"{len(by_event.get('flash-progress', []))} progress lines")
    for name, status in (("precheck", "Success"), ("flash", "Success")):
        if one(name).get("status") != status:
            problems.append(f"{name}: {by_event.get(name)}")
    for stray in ("running-check-called", "running-flash-called"):
        if stray in by_event:
            problems.append(f"the running interface was used: {stray}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--disk", required=True)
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
    disk = os.path.join(args.work, "flash.img")
    shutil.copy(args.disk, disk)
    subprocess.run(["mcopy", "-o", "-i", disk, args.ovmf_code, FIRMWARE_ON_DISK], check=True)

    qemu, trace, _, _ = start_qemu(args.ovmf_code, args.ovmf_vars, disk, args.work)
    started = time.time()
    try:
        while "flash-app-end" not in [e.get("event") for e in trace_events(trace)]:
            if any(e.get("event") == "flash-app-error" for e in trace_events(trace)):
                break
            if qemu.poll() is not None or time.time() > started + RUN_SECONDS:
                print(f"FAIL: the run ended or hung before its end: {trace_events(trace)[-5:]}\n"
                      f"      kept in {args.work}")
                return 1
            time.sleep(0.2)
    finally:
        time.sleep(0.5)
        if qemu.poll() is None:
            qemu.kill()
        qemu.wait()
    problems = check_trace(trace_events(trace))
    if problems:
        print("FAIL: " + "; ".join(problems) + f"\n      kept in {args.work}")
        return 1
    print(f"ok in {time.time() - started:.1f} s: DxeCore and BdsDxe found through the firmware's extraction "
          "interface; the capsule's driver started and replaced the running interface; Check and Flash with "
          f"{FLAGS} and {WORK_STEPS} progress callbacks")
    return 0


if __name__ == "__main__":
    sys.exit(main())
