#!/usr/bin/env python3
"""Inflate rates of the update client's UnzipRom and of Python's zlib on the
same ZIP entries: update images of 16 and 32 MiB (Debian's OVMF images
erased to size, as a board's flash image is) zipped by Info-ZIP.

  benchmarks/inflate.py BUILD-DIR
"""

import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib

OVMF = ["/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd"]


def entry_data(archive):
    with open(archive, "rb") as f:
        data = f.read()
    n, e = struct.unpack_from("<HH", data, 26)
    size = struct.unpack_from("<I", data, 18)[0]
    start = 30 + n + e
    return data[start:start + size]


def python_rate(raw, size, runs=5):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        out = zlib.decompressobj(-15).decompress(raw)
        took = time.perf_counter() - start
        assert len(out) == size
        best = took if best is None else min(best, took)
    return size / best / 1e6


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    bench = os.path.join(build, "benchmarks", "kova_benchmarks")
    image = b"".join(open(p, "rb").read() for p in OVMF)
    crc_rate = None
    with tempfile.TemporaryDirectory() as work:
        for mib in (16, 32):
            size = mib << 20
            with open(os.path.join(work, "IMAGE.ROM"), "wb") as f:
                f.write(image + b"\xff" * (size - len(image)))
            archive = os.path.join(work, "IMAGE%d.zip" % mib)
            subprocess.run(["zip", "-q", archive, "IMAGE.ROM"], cwd=work, check=True)
            env = dict(os.environ, KOVA_BENCH_ZIP=archive)
            out = subprocess.run([bench, "--benchmark_filter=BM_UnzipRom|BM_CalculateCrc32",
                                  "--benchmark_format=json", "--benchmark_repetitions=3"],
                                 env=env, stdout=subprocess.PIPE, check=True, text=True).stdout
            results = json.loads(out)["benchmarks"]
            client = max(r["bytes_per_second"] for r in results
                         if r["name"].startswith("BM_UnzipRom") and r.get("run_type") == "iteration")
            crc_rate = max(r["bytes_per_second"] for r in results
                           if r["name"].startswith("BM_CalculateCrc32") and r.get("run_type") == "iteration")
            python = python_rate(entry_data(archive), size)
            print("%2d MiB: UnzipRom %.0f MB/s, Python zlib %.0f MB/s, ratio %.2f"
                  % (mib, client / 1e6, python, client / 1e6 / python))
    print("CalculateCrc32: %.0f MB/s" % (crc_rate / 1e6))


if __name__ == "__main__":
    main()
