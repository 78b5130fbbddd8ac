#!/usr/bin/env python3
"""Download rates of the update client and of curl from nginx, in the
namespaces of tests/net/netns.py:

  tests/net/netns.py -- benchmarks/download.py BUILD-DIR

Serves files of 16 and 64 MiB; curl (output discarded) and kova-sim's
`net download` (without unzip and USB) fetch them, best of three each. The
client's time is that of a run with the download less that of the same run
without it."""

import json
import os
import subprocess
import sys
import time

RUNS = 3


def best(command, env=None):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, env=env)
        times.append(time.perf_counter() - start)
    return min(times)


def client_download(kova_sim, work, card, path):
    script = os.path.join(work, "bench.txt")
    with open(script, "w") as f:
        f.write("net connect dhcp update.test 10.77.2.53\n" + ("net download %s\n" % path) * RUNS +
                "net disconnect\n")
    out = subprocess.run([kova_sim, "--script", script, "--net-card", card],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True).stdout
    summary = json.loads([l for l in out.splitlines() if l.startswith("{")][-1])
    downloads = [c for c in summary["net_calls"] if c["call"] == "download"]
    assert all(c["status"] == "Success" for c in downloads), downloads
    return min(c["wall_seconds"] for c in downloads)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    kova_sim = os.path.join(build, "sim", "kova-sim")
    work = os.environ.get("KOVA_NET_DIR")
    card = os.environ.get("KOVA_NET_CARD")
    if not work or not card:
        print("download.py: run by tests/net/netns.py", file=sys.stderr)
        return 77
    # curl needs an address and a route of its own in the client namespace.
    subprocess.run(["ip", "addr", "add", "10.77.0.40/24", "dev", card], check=True)
    subprocess.run(["ip", "route", "add", "10.77.1.0/24", "via", "10.77.0.1"], check=True)
    client = {}
    for mib in (16, 64):
        name = "/f%d.bin" % mib
        with open(os.path.join(work, "www") + name, "wb") as f:
            f.write(os.urandom(mib << 20))
        curl = best(["curl", "-s", "-o", "/dev/null", "http://10.77.1.10" + name])
        took = client_download(kova_sim, work, card, name)
        client[mib] = took
        size = (mib << 20) / 1e6
        print("%2d MiB: client %.0f MB/s, curl %.0f MB/s, ratio %.2f" % (mib, size / took, size / curl, curl / took))
    print("client time 64 MiB / 16 MiB: %.1f" % (client[64] / client[16]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
