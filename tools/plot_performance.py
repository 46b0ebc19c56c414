#!/usr/bin/env python3
"""Draws the figures of docs/performance.md from the measurements they show.

    tools/plot_performance.py --counts COUNTS... --bench BENCH.json --out DIR

COUNTS are the output of tools/arm_counts_by_range.sh ("label range job library all" lines),
one file per DLL; BENCH.json is scenejobs_bench's --benchmark_out (with repetitions, the
medians are taken). Writes DIR/arm-instructions-by-range.png and DIR/x86-ns-by-items.png, and
prints the tables of docs/performance.md. Needs matplotlib (Debian: python3-matplotlib); it is
not part of the test run.
"""
import argparse
import collections
import json
import os
import re

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FuncFormatter, LogLocator  # noqa: E402

PLAIN = FuncFormatter(lambda y, _pos: "%g" % y)


def plain_log_axes(ax):
    """Log scales on both axes with plain numbers for ticks."""
    ax.set_yscale("log")
    ax.yaxis.set_major_locator(LogLocator(subs=(1, 2, 5)))
    ax.yaxis.set_major_formatter(PLAIN)
    ax.yaxis.set_minor_formatter(FuncFormatter(lambda y, _pos: ""))

# The counter's scene names and the benchmark's row names of each work-stealing job.
JOBS = [
    ("Box depth range", "box", "BoxDepth", "BoxDepthJob", "BoxDepthUnchecked"),
    ("Cone depth range, spheres", "sphere", "ConeDepthSpheres", "ConeDepthSpheres", "ConeDepthSpheresUnchecked"),
    ("Cone depth range, cones", "cone", "ConeDepthCones", "ConeDepthCones", "ConeDepthConesUnchecked"),
    ("Transform sync, skip", "tsync-skip", "TransformSyncSkip", None, None),
]


def read_counts(paths):
    """{label: {job: {range: library instructions per index}}}"""
    counts = collections.defaultdict(lambda: collections.defaultdict(dict))
    for path in paths:
        with open(path) as f:
            for line in f:
                label, size, job, library, _ = line.split()
                counts[label][job][int(size)] = float(library)
    return counts


def read_bench(path):
    """{row name without the /real_time suffix: its counters}, medians where there are repetitions."""
    with open(path) as f:
        data = json.load(f)
    rows = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = re.sub(r"/real_time.*$", "", b["run_name"] if "run_name" in b else b["name"])
        rows[name] = b
    return rows, data.get("context", {})


def arg(name, key):
    m = re.search(r"/%s:(\d+)" % key, name)
    return int(m.group(1)) if m else None


def plot_counts(counts, out):
    labels = list(counts)
    fig, axes = plt.subplots(1, len(JOBS), figsize=(4.2 * len(JOBS), 3.6), constrained_layout=True)
    for ax, (title, scene, *_rest) in zip(axes, JOBS):
        for label, style in zip(labels, ["o-", "s--", "^:"]):
            points = sorted(counts[label].get(scene, {}).items())
            if points:
                ax.plot([p[0] for p in points], [p[1] for p in points], style, label=label)
        ax.set_xscale("log", base=2)
        ax.xaxis.set_major_formatter(PLAIN)
        plain_log_axes(ax)
        ax.set_xlabel("indices per range")
        ax.set_title(title, fontsize=10)
        ax.grid(True, which="both", alpha=0.3)
    axes[0].set_ylabel("Arm instructions per index")
    axes[0].legend()
    path = os.path.join(out, "arm-instructions-by-range.png")
    fig.savefig(path, dpi=110)
    return path


def plot_bench(rows, out):
    depth = [j for j in JOBS if j[3] is not None]
    fig, axes = plt.subplots(1, len(depth), figsize=(4.6 * len(depth), 3.8), constrained_layout=True)
    for ax, (title, _scene, ranged, job, unchecked) in zip(axes, depth):
        def series(prefix, keep):
            points = sorted((arg(n, "boxes") or arg(n, "volumes") or arg(n, "items"), r["ns_per_index"])
                            for n, r in rows.items() if n.startswith(prefix + "/") and keep(n))
            return [p[0] for p in points], [p[1] for p in points]

        one = lambda n: arg(n, "workers") == 1
        xs, ys = series(job, one)
        ax.plot(xs, ys, "o-", color="C0", label="shipped, ranges of 1024")
        for size, style in [(1, ":"), (16, "--")]:
            for reference, color in [(0, "C0"), (1, "C3")]:
                xs, ys = series(ranged + "InRanges", lambda n: one(n) and arg(n, "range") == size and
                                arg(n, "reference") == reference and arg(n, "tbb") == 0)
                ax.plot(xs, ys, style, marker=".", color=color,
                        label="%s, ranges of %d" % ("per-element" if reference else "shipped", size))
        xs, ys = series(unchecked, lambda n: True)
        ax.plot(xs, ys, "s-", color="C2", label="unchecked kernel")
        roof = sorted((arg(n, "boxes") or arg(n, "volumes"), r["roofline_ns"])
                      for n, r in rows.items() if n.startswith(job + "/") and one(n))
        ax.plot([p[0] for p in roof], [p[1] for p in roof], "k-", alpha=0.5, label="roofline (copy bandwidth)")
        ax.set_xscale("log")
        plain_log_axes(ax)
        ax.set_xlabel("items (two views: twice as many indices)")
        ax.set_title(title + ", one worker", fontsize=10)
        ax.grid(True, which="both", alpha=0.3)
    axes[0].set_ylabel("x86_64 ns per index")
    axes[0].legend(fontsize=7)
    path = os.path.join(out, "x86-ns-by-items.png")
    fig.savefig(path, dpi=110)
    return path


def print_count_tables(counts):
    sizes = sorted({s for label in counts for job in counts[label].values() for s in job})
    for label in counts:
        print("\n%s DLL, library instructions per index:\n" % label)
        print("| job | " + " | ".join("range %d" % s for s in sizes) + " |")
        print("|---|" + "---:|" * len(sizes))
        for job, values in counts[label].items():
            print("| %s | " % job + " | ".join("%.1f" % values[s] if s in values else "-" for s in sizes) + " |")


def print_bench_tables(rows):
    for title, _scene, ranged, _job, _unchecked in JOBS:
        print("\n%s, ns per index (medians); one worker / all workers / all workers under oneTBB:\n" % title)
        print("| items | range | shipped | per-element | shipped, all | per-element, all | shipped, oneTBB | per-element, oneTBB |")
        print("|---:|---:|---:|---:|---:|---:|---:|---:|")
        found = collections.defaultdict(dict)
        for n, r in rows.items():
            if n.startswith(ranged + "InRanges/"):
                key = (arg(n, "items"), arg(n, "range"))
                found[key][(arg(n, "workers"), arg(n, "reference"), arg(n, "tbb"))] = r["ns_per_index"]
        for key in sorted(found):
            cells = [found[key].get(c) for c in [(1, 0, 0), (1, 1, 0), (0, 0, 0), (0, 1, 0), (0, 0, 1), (0, 1, 1)]]
            print("| %d | %d | " % key + " | ".join("%.1f" % c if c is not None else "-" for c in cells) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--counts", nargs="+", required=True)
    parser.add_argument("--bench", required=True)
    parser.add_argument("--out", required=True)
    a = parser.parse_args()
    os.makedirs(a.out, exist_ok=True)
    counts = read_counts(a.counts)
    rows, _context = read_bench(a.bench)
    print(plot_counts(counts, a.out))
    print(plot_bench(rows, a.out))
    print_count_tables(counts)
    print_bench_tables(rows)


if __name__ == "__main__":
    main()
