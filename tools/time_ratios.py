#!/usr/bin/env python3
"""Time of the shipped library as a ratio of the per-element build's, for every job shape.

    tools/time_ratios.py build/bin/scenejobs_bench [--core N] [--repetitions 7] [--min-time 0.05]

Runs scenejobs_bench's rows that have a per-element twin (the `...InRanges` rows on one worker
with the substitute host's scheduler, and `DrawBatchByBuild`) in one process pinned to one core,
the repetitions of all rows interleaved in a random order, so that both builds of a cell see the
same machine. Each repetition gives the ratio shipped / per-element of the cell's ns per index;
the table shows their median and their spread (lowest and highest). A ratio above 1.0 means the
shipped build took longer than the per-element one. The exit status is 1 when some cell's whole
spread lies above 1.0. SCENEJOBS_LIBRARY and SCENEJOBS_REFERENCE_LIBRARY, when set, name the two
libraries to compare instead of the bench's own build (such as those of an earlier version).
"""
import argparse
import collections
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

RANGED = ["BoxDepth", "ConeDepthSpheres", "ConeDepthCones", "TransformSyncSkip", "TransformSyncMatrix",
          "TransformSyncRotation"]
FILTER = "^(%s)InRanges/items:[0-9]+/range:[0-9]+/workers:1/reference:[01]/tbb:0|^DrawBatchByBuild/" % "|".join(RANGED)
MIXES = {0: "accepted", 1: "rejected", 2: "mixed"}


def arg(name, key):
    m = re.search(r"/%s:(\d+)" % key, name)
    return int(m.group(1)) if m else None


def cell_of(name):
    """(job, items, range) of a row; Draw batch has no ranges, its cells are its mixes."""
    if name.startswith("DrawBatchByBuild/"):
        return ("DrawBatch, " + MIXES[arg(name, "mix")], arg(name, "candidates"), None)
    return (name.split("InRanges/")[0], arg(name, "items"), arg(name, "range"))


def run(bench, core, repetitions, min_time):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "bench.json")
        subprocess.run(["taskset", "-c", str(core), bench, "--benchmark_filter=" + FILTER,
                        "--benchmark_repetitions=%d" % repetitions, "--benchmark_enable_random_interleaving=true",
                        "--benchmark_min_time=%g" % min_time, "--benchmark_out=" + out,
                        "--benchmark_out_format=json"], check=True, stdout=subprocess.DEVNULL)
        with open(out) as f:
            return json.load(f)


def ratios(data):
    """{cell: [shipped / per-element of each repetition]}"""
    times = collections.defaultdict(dict)
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name = b["run_name"]
        times[(cell_of(name), arg(name, "reference"))][b["repetition_index"]] = b["ns_per_index"]
    out = {}
    for (cell, reference), shipped in times.items():
        if reference != 0 or (cell, 1) not in times:
            continue
        per_element = times[(cell, 1)]
        out[cell] = [shipped[r] / per_element[r] for r in sorted(shipped) if r in per_element]
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bench", help="the scenejobs_bench binary")
    parser.add_argument("--core", type=int, default=0, help="the one core to pin the run to")
    parser.add_argument("--repetitions", type=int, default=7)
    parser.add_argument("--min-time", type=float, default=0.05, help="seconds per row and repetition")
    a = parser.parse_args()
    cells = ratios(run(a.bench, a.core, a.repetitions, a.min_time))
    print("Shipped / per-element time, one worker, %d interleaved repetitions: median (lowest-highest)\n"
          % a.repetitions)
    above = 0

    def shown(values):
        nonlocal above
        if not values:
            return "-"
        above += min(values) > 1.0
        return "%.2f (%.2f-%.2f)%s" % (statistics.median(values), min(values), max(values),
                                       " !" if min(values) > 1.0 else "")

    ranged = sorted(c for c in cells if c[2] is not None)
    ranges = sorted({c[2] for c in ranged})
    print("| job | items | " + " | ".join("range %d" % r for r in ranges) + " |")
    print("|---|---:|" + "---:|" * len(ranges))
    for job, items in dict.fromkeys((c[0], c[1]) for c in ranged):
        print("| %s | %d | " % (job, items) + " | ".join(shown(cells.get((job, items, r))) for r in ranges) + " |")
    single = sorted(c for c in cells if c[2] is None)
    if single:
        print("\n| job | items | ratio |\n|---|---:|---:|")
        for cell in single:
            print("| %s | %d | %s |" % (cell[0], cell[1], shown(cells[cell])))
    print("\n%d cells above 1.0 over their whole spread (marked !)" % above)
    return 1 if above else 0


if __name__ == "__main__":
    sys.exit(main())
