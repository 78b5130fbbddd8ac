#!/usr/bin/env python3
"""kova-sim --window on an X server of its own (Xvfb): the sample board's
post screen in a window, F2 typed into it with xdotool, and the setup menu
that follows (in a 1024-wide mode, so the window follows the mode change)
shown in the window as the frame buffer holds it; Enter then leaves setup
and the run ends with the boot. A second run ends when its window is
closed, as a window manager closes it.

The frame buffer to compare with comes from a scripted run that types the
same key: the menu does not depend on when the key came.

usage: window_run.py --kova-sim build/sim/kova-sim --work DIR
Exit code 77 (skipped) when Xvfb, xdotool or xwd is missing.
"""

import argparse
import ctypes
import json
import os
import select
import shutil
import struct
import subprocess
import sys
import time
import zlib

SKIPPED = 77
# Points of the setup menu screen: the corners, inside the menu's box, on
# its frame and on the post screen's first line of text.
POINTS = [(10, 10), (1013, 757), (510, 300), (395, 290), (420, 345), (200, 155)]


def read_png(path):
    """The RGB pixels of a PNG as kova-sim writes it (8-bit RGB or RGBA)."""
    data = open(path, "rb").read()
    pos, width, height, kind, idat = 8, 0, 0, 0, b""
    while pos < len(data):
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if tag == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and kind in (2, 6), "8-bit RGB(A) expected"
        elif tag == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 3 if kind == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind_of_filter, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind_of_filter == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind_of_filter == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind_of_filter == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind_of_filter == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        previous = line

    def pixel(x, y):
        row = rows[y]
        return tuple(row[x * channels:x * channels + 3])

    return width, height, pixel


def read_xwd(data):
    """Width, height and a pixel reader of an xwd dump (ZPixmap, 24/32 bpp)."""
    fields = struct.unpack(">25I", data[:100])
    header_size, pixmap_format, depth = fields[0], fields[2], fields[3]
    width, height, byte_order, bits_per_pixel, bytes_per_line = fields[4], fields[5], fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask, ncolors = fields[14], fields[15], fields[16], fields[19]
    assert pixmap_format == 2 and bits_per_pixel == 32 and depth >= 24, "a 24-bit ZPixmap expected"
    start = header_size + ncolors * 12

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    def pixel(x, y):
        at = start + y * bytes_per_line + x * 4
        value = struct.unpack("<I" if byte_order == 0 else ">I", data[at:at + 4])[0]
        return tuple((value & m) >> shift(m) for m in (red_mask, green_mask, blue_mask))

    return width, height, pixel


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


def close_window(display, window):
    """Asks the window to close (WM_DELETE_WINDOW), as a window manager
    does when its close button is pressed; False without libX11."""
    try:
        x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    except OSError:
        return False
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        return False
    event = (ctypes.c_long * 24)()  # the size of an XEvent
    message = ClientMessage.from_buffer(event)
    message.type = 33  # ClientMessage
    message.window = window
    message.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
    message.format = 32
    message.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(connection, window, 0, 0, ctypes.addressof(event))
    x11.XFlush(connection)
    x11.XCloseDisplay(connection)
    return True


def find_window(env):
    found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^kova-sim$"], env=env,
                           capture_output=True, text=True, timeout=15)
    return found.stdout.split()[0]


def start_x_server():
    """An Xvfb on a free display: (its process, the environment that reaches
    it), or (None, None) when none could start; stop it with stop_x_server.
    Xvfb picks the display number itself (-displayfd), so two tests starting
    at the same moment never race for one number."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1200x24",
                             "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,))
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not number.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], 0.1)
        if ready:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
    os.close(read_end)
    if not number.strip().isdigit():
        print("Xvfb did not start")
        stop_x_server(xvfb)
        return None, None
    env = dict(os.environ, DISPLAY=":%d" % int(number))
    env.pop("WAYLAND_DISPLAY", None)
    return xvfb, env


def stop_x_server(xvfb):
    xvfb.terminate()
    try:
        xvfb.wait(timeout=10)
    except subprocess.TimeoutExpired:
        xvfb.kill()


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

    # The frame buffer of the setup menu, from a scripted run.
    script = os.path.join(args.work, "menu.txt")
    reference = os.path.join(args.work, "menu.png")
    with open(script, "w") as out:
        out.write("wait 0.5\nF2\nwait 2\nscreenshot %s\nEnter\n" % reference)
    subprocess.run([sim, "--no-interactive", "--script", script], check=True, stdout=subprocess.DEVNULL)
    ref_width, ref_height, ref_pixel = read_png(reference)

    xvfb, env = start_x_server()
    if xvfb is None:
        return 1
    run = None
    try:

        summary_path = os.path.join(args.work, "summary.txt")
        with open(summary_path, "w") as summary_out:
            run = subprocess.Popen([sim, "--window", "--max-seconds", "40"], env=env, stdout=summary_out,
                                   stderr=subprocess.STDOUT)
            window = find_window(env)
            subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, timeout=10)
            subprocess.run(["xdotool", "key", "--window", window, "F2"], env=env, timeout=10)

            # The menu appears once firmware has read the key and switched mode.
            mismatch = "no dump taken"
            deadline = time.time() + 15
            while time.time() < deadline:
                dump = subprocess.run(["xwd", "-silent", "-id", window], env=env, capture_output=True,
                                      timeout=10).stdout
                width, height, pixel = read_xwd(dump)
                if (width, height) != (ref_width, ref_height):
                    mismatch = "window %dx%d, frame buffer %dx%d" % (width, height, ref_width, ref_height)
                else:
                    wrong = [(p, pixel(*p), ref_pixel(*p)) for p in POINTS if pixel(*p) != ref_pixel(*p)]
                    mismatch = "differ at %s" % wrong if wrong else ""
                    if not wrong:
                        break
                time.sleep(0.2)
            if mismatch:
                print("the window does not show the frame buffer: %s" % mismatch)
                return 1

            subprocess.run(["xdotool", "key", "--window", window, "Return"], env=env, timeout=10)
            code = run.wait(timeout=30)
        lines = open(summary_path).read().strip().splitlines()
        summary = json.loads(lines[-1])
        if code != 0 or summary["ended"] != "booted":
            print("the run did not end with the boot: exit %d, %s" % (code, lines[-1][:300]))
            return 1

        # Closing the window ends the run.
        run = subprocess.Popen([sim, "--window", "--max-seconds", "40"], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        window = find_window(env)
        # Setup holds the boot, whenever the close comes.
        subprocess.run(["xdotool", "key", "--window", window, "F2"], env=env, timeout=10)
        if not close_window(env["DISPLAY"], int(window)):
            print("ok (without the close: libX11 could not be loaded)")
            return 0
        output, _ = run.communicate(timeout=30)
        summary = json.loads(output.strip().splitlines()[-1])
        if run.returncode != 0 or summary["ended"] != "shutdown":
            print("closing the window did not end the run: exit %d, %s" % (run.returncode, output[-300:]))
            return 1
        print("ok: the window showed the frame buffer at %d points; closing it ended a run" % len(POINTS))
        return 0
    finally:
        if run is not None and run.poll() is None:
            run.kill()
            run.wait()
        stop_x_server(xvfb)


if __name__ == "__main__":
    sys.exit(main())
