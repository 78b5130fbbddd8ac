#!/usr/bin/env python3
"""kova-sim --window --toolkit-demo views on an X server of its own (Xvfb):
the mouse moved to (512, 384) and Right typed into the window with
xdotool, then Esc. The demo's event log holds the key's action, the final
screenshot shows the tile moved to x 110 and the cursor at (512, 384), and
the window (read back with xwd) shows the frame buffer at five points.

usage: window_demo_run.py --kova-sim build/sim/kova-sim --work DIR
Exit code 77 (skipped) when Xvfb, xdotool or xwd is missing.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

from window_run import SKIPPED, find_window, read_png, read_xwd, start_x_server, stop_x_server

TILE = (0x33, 0x66, 0xCC)
BACKGROUND = (0x20, 0x28, 0x30)
# The tile moved by 10 (its old left edge, its new right end), the clip's
# child, the turned bar and the grey view.
POINTS = [(105, 120), (305, 120), (240, 390), (700, 320), (150, 550)]
# Inside the cursor's arrow, below its tip at (512, 384).
CURSOR_POINT = (515, 396)
ARROW = (0xFF, 0xFF, 0xFF)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kova-sim", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    for tool in ("Xvfb", "xdotool", "xwd"):
        if shutil.which(tool) is None:
            print("skipped: %s is not installed" % tool)
            return SKIPPED
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    sim = os.path.abspath(args.kova_sim)
    screenshot = os.path.join(args.work, "end.png")

    xvfb, env = start_x_server()
    if xvfb is None:
        return 1
    run = None
    try:

        summary_path = os.path.join(args.work, "summary.txt")
        with open(summary_path, "w") as summary_out:
            run = subprocess.Popen([sim, "--window", "--toolkit-demo", "views", "--screenshot", screenshot,
                                    "--max-seconds", "40"], env=env, stdout=summary_out, stderr=subprocess.STDOUT)
            window = find_window(env)
            subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, timeout=10)
            subprocess.run(["xdotool", "mousemove", "--window", window, "512", "384"], env=env, timeout=10)
            subprocess.run(["xdotool", "key", "--window", window, "Right"], env=env, timeout=10)

            # The tile moves once the demo has read the key.
            shown = None
            deadline = time.time() + 15
            while time.time() < deadline:
                dump = subprocess.run(["xwd", "-silent", "-id", window], env=env, capture_output=True,
                                      timeout=10).stdout
                width, height, pixel = read_xwd(dump)
                if (width, height) == (1024, 768) and pixel(105, 120) == BACKGROUND and pixel(305, 120) == TILE:
                    shown = pixel
                    break
                time.sleep(0.2)
            if shown is None:
                print("the window never showed the tile moved to x 110")
                return 1
            window_points = {p: shown(*p) for p in POINTS + [CURSOR_POINT]}

            subprocess.run(["xdotool", "key", "--window", window, "Escape"], env=env, timeout=10)
            code = run.wait(timeout=30)
        lines = open(summary_path).read().strip().splitlines()
        summary = json.loads(lines[-1])
        if code != 0 or summary["ended"] != "boot-flow-returned":
            print("Esc did not end the run: exit %d, %s" % (code, lines[-1][:300]))
            return 1
        events = [line.split(" ", 1)[1] for line in summary["toolkit_events"]]
        if "action 2" not in events:
            print("no action 2 in toolkit_events: %s" % events[:40])
            return 1

        width, height, frame = read_png(screenshot)
        if (width, height) != (1024, 768):
            print("the screenshot is %dx%d" % (width, height))
            return 1
        if frame(105, 120) != BACKGROUND or frame(305, 120) != TILE:
            print("the screenshot does not show the tile at x 110")
            return 1
        wrong = [(p, window_points[p], frame(*p)) for p in POINTS if window_points[p] != frame(*p)]
        if wrong:
            print("the window does not show the frame buffer: %s" % wrong)
            return 1
        # The arrow is a path: without the layer's rasterizer it draws nothing.
        cursor = "not drawn (the 2D layer has no rasterizer yet)"
        if "no typeface" not in events:
            if frame(*CURSOR_POINT) != ARROW or window_points[CURSOR_POINT] != ARROW:
                print("the cursor is not at (512, 384): %s" % (frame(*CURSOR_POINT),))
                return 1
            cursor = "at (512, 384)"
        print("ok: action 2 logged, the tile at x 110, the window equal to the frame buffer at %d points, the "
              "cursor %s" % (len(POINTS), cursor))
        return 0
    finally:
        if run is not None and run.poll() is None:
            run.kill()
            run.wait()
        stop_x_server(xvfb)


if __name__ == "__main__":
    sys.exit(main())
