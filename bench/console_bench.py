#!/usr/bin/env python3
"""End-to-end figures of the vorl console on generated mind-map trees.

For each tree size (default 10MB and 100MB of exports, made by tools/gen_maps
with a fixed seed and kept under --work for later runs):
  - time from start to ":ready" and the peak resident memory of vorl;
  - the answer time of each of 200 queries (dictionary words that occur in
    the tree), from writing the query line into vorl's standard input pipe
    to reading its ":end" line back (the answer lines are flushed together
    at ":end", so this is the time a pipe reader waits);
  - for the same queries, the wall time of `rg -F -l QUERY TREE`;
  - the segmenter-only baseline (bench/console_baseline: the same documents
    cut by the dictionary cut on 2 threads, no indexing).

Run by hand after building the release tree (not part of CI):
  cmake --build build --target vorl console_baseline
  bench/console_bench.py --build build [--sizes 10MB,100MB] [--work /tmp/vorl-bench]

Start-up on an existing tree, one program or two side by side (A B A B ...):
  bench/console_bench.py --ready ROOT [--runs N] VORL [VORL_B]
Each run starts VORL in its own folder (so its dictionary and compiled image
are used) with standard input at its end, and reports the medians of the
time from the "START" line to ":ready" as a pipe reader sees them, the
processor time and peak memory of the whole process, and its context
switches; with VORL_B also the median of the per-pair ratios B/A.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)


def pct(values, p):
    s = sorted(values)
    k = max(0, min(len(s) - 1, int(round(p / 100.0 * len(s) + 0.5)) - 1))
    return s[k]


def ensure_tree(work, size, seed, nq):
    root = os.path.join(work, "maps-" + size)
    queries = os.path.join(work, "queries-" + size + ".txt")
    if not (os.path.isdir(root) and os.path.exists(queries)):
        shutil.rmtree(root, ignore_errors=True)
        subprocess.run([os.path.join(TOP, "tools", "gen_maps"), "--out", root, "--size", size, "--seed", str(seed),
                        "--queries", queries, "--num-queries", str(nq)], check=True)
    with open(queries, encoding="utf-8") as f:
        qs = [line.rstrip("\n") for line in f if line.strip()]
    return root, qs


def tree_bytes(root):
    exports = total = 0
    for d, _, files in os.walk(root):
        for name in files:
            n = os.path.getsize(os.path.join(d, name))
            total += n
            if ".MIND.HTML" in os.path.join(d, name):
                exports += n
    return exports, total


def read_until(stream, marker):
    lines = []
    while True:
        line = stream.readline()
        if not line:
            raise RuntimeError("vorl ended early")
        lines.append(line)
        if line == marker:
            return lines


def run_vorl(vorl, root, queries):
    t0 = time.perf_counter()
    p = subprocess.Popen([vorl, root], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         cwd=os.path.dirname(vorl))
    header = read_until(p.stdout, b":ready\n")
    ready = time.perf_counter() - t0
    counters = {m.group(1).decode(): int(m.group(2)) for m in
                (re.match(rb"(\w+) : (\d+)\n", h) for h in header) if m}
    times, hits = [], []
    for q in queries:
        t = time.perf_counter()
        p.stdin.write(q.encode() + b"\n")
        p.stdin.flush()
        answer = read_until(p.stdout, b":end\n")
        times.append(time.perf_counter() - t)
        hits.append(sum(1 for a in answer if a.startswith(b">")))
    p.stdin.write(b":stop\n")
    p.stdin.flush()
    p.stdin.close()
    p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = status
    return ready, usage.ru_maxrss * 1024, counters, times, hits


def run_rg(root, queries):
    times = []
    for q in queries:
        t = time.perf_counter()
        subprocess.run(["rg", "-F", "-l", "--no-messages", "--", q, root], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return times


def run_baseline(baseline, root, dictionary):
    out = subprocess.run([baseline, root, dictionary, "2"], check=True, capture_output=True, text=True).stdout
    return {k: float(v) for k, v in re.findall(r"(\w+)=([\d.]+)", out)}


def ready_once(vorl, root):
    vorl = os.path.abspath(vorl)
    p = subprocess.Popen([vorl, root], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         cwd=os.path.dirname(os.path.abspath(vorl)))
    start = None
    while True:
        line = p.stdout.readline()
        if not line:
            raise RuntimeError("vorl ended before :ready")
        if line == b"START\n":
            start = time.perf_counter()
        if line == b":ready\n":
            ready = time.perf_counter() - start
            break
    p.stdout.read()
    _, _, usage = os.wait4(p.pid, 0)
    return {"ready_s": ready, "cpu_s": usage.ru_utime + usage.ru_stime, "rss_MB": usage.ru_maxrss / 1024.0,
            "vcs": usage.ru_nvcsw, "ivcs": usage.ru_nivcsw}


def ready_bench(root, programs, runs):
    results = [[] for _ in programs]
    for _ in range(runs):
        for i, vorl in enumerate(programs):
            results[i].append(ready_once(vorl, root))
    keys = ["ready_s", "cpu_s", "rss_MB", "vcs", "ivcs"]
    for vorl, rs in zip(programs, results):
        print("%-40s " % vorl + "  ".join("%s %.3f" % (k, statistics.median(r[k] for r in rs)) for k in keys))
        print("%-40s ready_s runs: %s" % ("", " ".join("%.3f" % r["ready_s"] for r in rs)))
    if len(programs) == 2:
        print("B/A median of pair ratios: " + "  ".join(
            "%s %.3f" % (k, statistics.median(b[k] / a[k] for a, b in zip(*results) if a[k] > 0)) for k in keys))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--ready":
        rp = argparse.ArgumentParser()
        rp.add_argument("--ready", required=True)
        rp.add_argument("--runs", type=int, default=7)
        rp.add_argument("vorl", nargs="+")
        a = rp.parse_args()
        ready_bench(a.ready, a.vorl, a.runs)
        return
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(TOP, "build"))
    ap.add_argument("--sizes", default="10MB,100MB")
    ap.add_argument("--work", default="/tmp/vorl-bench")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--queries", type=int, default=200)
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    vorl = os.path.join(build, "src", "console", "vorl")
    baseline = os.path.join(build, "bench", "console_baseline")
    dictionary = os.path.join(os.path.dirname(vorl), "dictionary.txt")
    for f in (vorl, baseline, dictionary):
        if not os.path.exists(f):
            sys.exit("missing " + f + " (build the vorl and console_baseline targets)")
    os.makedirs(args.work, exist_ok=True)
    dict_bytes = os.path.getsize(dictionary)

    for size in args.sizes.split(","):
        root, queries = ensure_tree(args.work, size, args.seed, args.queries)
        exports, total = tree_bytes(root)
        base = run_baseline(baseline, root, dictionary)
        ready, rss, counters, vt, hits = run_vorl(vorl, root, queries)
        rt = run_rg(root, queries)
        ratios = [r / v for r, v in zip(rt, vt)]
        text = base["text_bytes"]
        print("== tree %s: %.1f MB of exports (%.1f MB with decoys), %d files read, %d docs, "
              "%.1f MB indexed text, dictionary %.1f MB" % (
                  size, exports / 1e6, total / 1e6, counters.get("file", 0), base["docs"], text / 1e6,
                  dict_bytes / 1e6))
        alone = base["load_s"] + base["segment_s"]
        print("  ready:            %.2f s   (segmenter alone on 2 threads: dictionary load %.2f s + cut %.2f s; "
              "scan %.2f s; ready / (load + cut) = %.2f, ready / (load + scan + cut) = %.2f)" % (
                  ready, base["load_s"], base["segment_s"], base["scan_s"], ready / alone,
                  ready / (alone + base["scan_s"])))
        print("  peak RSS:         %.0f MB  (= %.2f x (indexed text + dictionary))" % (
            rss / 1e6, rss / (text + dict_bytes)))
        print("  vorl answer:      median %.2f ms, p99 %.2f ms, max %.2f ms over %d queries (median %d hits)" % (
            statistics.median(vt) * 1e3, pct(vt, 99) * 1e3, max(vt) * 1e3, len(vt), statistics.median(hits)))
        print("  rg -F -l:         median %.2f ms, p99 %.2f ms" % (statistics.median(rt) * 1e3, pct(rt, 99) * 1e3))
        print("  rg / vorl per query: min %.1fx, median %.1fx" % (min(ratios), statistics.median(ratios)))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
