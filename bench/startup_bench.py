#!/usr/bin/env python3
"""Start-up of the vorl console on an empty folder: time and memory at :ready.

    bench/startup_bench.py [--runs N] VORL [VORL_B]

Each run starts VORL in an empty scratch working directory (so the bundled
dictionary beside the executable is read), on an empty root folder, and
measures the wall time from the start of the process to the ":ready" line
(an upper bound of START to :ready, since START comes after the process
start). While the program waits for its first query the script reads
/proc/PID/status, /proc/PID/smaps_rollup and /proc/PID/smaps:

  ready_ms    from the start of the process to ":ready"
  peak_MB     the process's peak resident memory (VmHWM)

  start_ready_ms  from the "START" line to ":ready" as the reader sees them
              (a program that does not flush START at once shows less)
  cpu_ms      processor time of all its threads up to :ready (schedstat),
              steadier than ready_ms on a busy machine
  rss_MB      resident pages of the process
  anon_MB     anonymous pages (heap, stacks): private to the process
  image_MB    resident pages of the mapped dictionary image (shared with
              every other process that maps it; clean, never written)
  dict_priv_MB  the dictionary's private pages: anon_MB minus the anon_MB
              of the same program with an empty dictionary.txt in its
              working directory, measured in the same run
  nodict_*    ready_ms and cpu_ms of that run with the empty dictionary
  copy_*      ready_ms and peak_MB of a run with a byte-identical copy of
              the dictionary.txt beside VORL in the working directory

With VORL_B the two programs run alternately (A B A B ...) and the table
gives both medians and the median of the per-pair ratios A/B.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def smaps(pid):
    out = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                out[parts[0][:-1]] = int(parts[1]) / 1024.0
    image = 0.0
    current = ""
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if parts and "-" in parts[0] and len(parts) >= 5 and not parts[0].endswith(":"):
                current = parts[5] if len(parts) >= 6 else ""
            elif parts and parts[0] == "Rss:" and current.endswith(".img"):
                image += int(parts[1]) / 1024.0
    out["image"] = image
    return out


def peak_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def cpu_ms(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e6


def run_once(vorl, cwd, root):
    t0 = time.perf_counter()
    p = subprocess.Popen([vorl, root], cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    t_start = None
    while True:
        line = p.stdout.readline()
        if not line:
            raise SystemExit(f"{vorl}: ended before :ready")
        if line.rstrip(b"\n") == b"START" and t_start is None:
            t_start = time.perf_counter()
        if line.rstrip(b"\n") == b":ready":
            break
    t1 = time.perf_counter()
    cpu = cpu_ms(p.pid)
    mem = smaps(p.pid)
    peak = peak_mb(p.pid)
    p.stdin.write(b":stop\n")
    p.stdin.close()
    p.stdout.read()
    p.wait()
    return {"ready_ms": (t1 - t0) * 1000.0, "start_ready_ms": (t1 - (t_start or t0)) * 1000.0,
            "cpu_ms": cpu, "peak_MB": peak, "rss_MB": mem.get("Rss", 0.0),
            "anon_MB": mem.get("Anonymous", 0.0), "image_MB": mem["image"]}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("vorl", nargs="+")
    args = ap.parse_args()
    progs = [os.path.abspath(v) for v in args.vorl]
    scratch = tempfile.mkdtemp(prefix="vorl_startup_")
    try:
        root = os.path.join(scratch, "root")
        bundled = os.path.join(scratch, "bundled")
        empty_dict = os.path.join(scratch, "emptydict")
        for d in (root, bundled, empty_dict):
            os.makedirs(d)
        open(os.path.join(empty_dict, "dictionary.txt"), "w").close()
        # A byte-identical copy of each program's dictionary.txt, in a
        # working directory of its own.
        copies = {}
        for i, p in enumerate(progs):
            copies[p] = os.path.join(scratch, f"copy{i}")
            os.makedirs(copies[p])
            shutil.copyfile(os.path.join(os.path.dirname(p), "dictionary.txt"),
                            os.path.join(copies[p], "dictionary.txt"))
        results = {p: [] for p in progs}
        base = {p: [] for p in progs}
        copied = {p: [] for p in progs}
        for _ in range(args.runs):
            for p in progs:
                results[p].append(run_once(p, bundled, root))
                base[p].append(run_once(p, empty_dict, root))
                copied[p].append(run_once(p, copies[p], root))
        keys = ["ready_ms", "start_ready_ms", "cpu_ms", "peak_MB", "rss_MB", "anon_MB", "image_MB",
                "dict_priv_MB", "nodict_ready_ms", "nodict_cpu_ms", "nodict_peak_MB", "copy_ready_ms",
                "copy_peak_MB"]
        for p in progs:
            for r, b, c in zip(results[p], base[p], copied[p]):
                r["dict_priv_MB"] = r["anon_MB"] - b["anon_MB"]
                r["nodict_ready_ms"] = b["ready_ms"]
                r["nodict_cpu_ms"] = b["cpu_ms"]
                r["nodict_peak_MB"] = b["peak_MB"]
                r["copy_ready_ms"] = c["ready_ms"]
                r["copy_peak_MB"] = c["peak_MB"]
        print(f"runs: {args.runs} per program, alternating; medians (min..max)")
        for i, p in enumerate(progs):
            print(f"{'AB'[i]}: {p}")
        header = f"{'figure':<14}" + "".join(f"{'AB'[i] + ' median':>22}" for i in range(len(progs)))
        if len(progs) == 2:
            header += f"{'A/B median':>12}"
        print(header)
        # dict_priv_MB can be a hair below 0 (allocator noise).
        for k in keys:
            row = f"{k:<14}"
            for p in progs:
                v = [r[k] for r in results[p]]
                row += f"{statistics.median(v):>8.1f} ({min(v):.1f}..{max(v):.1f})".rjust(22)
            if len(progs) == 2:
                ratios = [a[k] / b[k] for a, b in zip(results[progs[0]], results[progs[1]]) if b[k] > 0]
                row += f"{statistics.median(ratios):>12.2f}" if ratios else f"{'-':>12}"
            print(row)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
