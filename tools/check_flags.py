#!/usr/bin/env python3
"""Prints the effective compile flags of each library build and checks that they are the same:
every source of a build gets the same flags (the block routines get their named extras), and
the builds differ only by the target additions that each one declares.

Usage: check_flags.py BUILD_DIR...   (each holds compile_commands.json and src/scenejobs.target-flags)"""
import json
import os
import shlex
import sys

MEMORY_SOURCE = "binding/memory.cpp"


def library_flags(build):
    """{source: [flags]} for the library's sources, without compiler, paths and outputs."""
    out = {}
    for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
        source = entry["file"]
        if "/src/" not in source or "scenejobs_objects" not in entry.get("output", entry["command"]):
            continue
        words = shlex.split(entry["command"])[1:]
        flags, skip = [], False
        for w in words:
            if skip:
                skip = False
            elif w in ("-o", "-c", "-MF", "-MT"):
                skip = True
            elif w.startswith(("-I", "--target=", "-MD")) or w == source:
                continue
            else:
                flags.append(w)
        out[source.split("/src/", 1)[1]] = flags
    return out


def main():
    builds = sys.argv[1:]
    common = {}
    problems = []
    for build in builds:
        additions = [l.strip() for l in open(os.path.join(build, "src", "scenejobs.target-flags")) if l.strip()]
        per_source = library_flags(build)
        if not per_source:
            problems.append("%s: no library sources in compile_commands.json" % build)
            continue
        plain = {s: f for s, f in per_source.items() if s != MEMORY_SOURCE}
        first = next(iter(plain.values()))
        for source, flags in plain.items():
            if flags != first:
                problems.append("%s: %s has %s" % (build, source, " ".join(flags)))
        print("%s:\n  all sources: %s" % (build, " ".join(first)))
        if MEMORY_SOURCE in per_source:
            extra = [f for f in per_source[MEMORY_SOURCE] if f not in first]
            print("  %s adds: %s" % (MEMORY_SOURCE, " ".join(extra)))
        print("  target additions: %s" % " ".join(additions))
        common[build] = [f for f in first if f not in additions]
    reference = next(iter(common.values()), None)
    for build, flags in common.items():
        if flags != reference:
            problems.append("%s differs from %s: %s" % (build, builds[0], " ".join(sorted(set(flags) ^ set(reference)))))
    for p in problems:
        print("problem: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
