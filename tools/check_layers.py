#!/usr/bin/env python3
"""Checks that every include in src/ points down the library's layers:
host -> jobs -> checked -> binding -> math. A job includes no other job, except the depth range
folder that the two depth range jobs share.

Usage: check_layers.py SRC_DIR"""
import os
import re
import sys

LAYERS = ["host", "jobs", "checked", "binding", "math"]  # top first


def layer(path):
    return path.split("/")[0]


def main():
    top = sys.argv[1]
    problems = []
    for folder, _, files in os.walk(top):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(folder, name), top)
            for included in re.findall(r'^#include "([^"]+)"', open(os.path.join(folder, name)).read(), re.M):
                if included.startswith("scenejobs/"):
                    if layer(path) != "host":
                        problems.append("%s includes the public %s" % (path, included))
                    continue
                if "/" not in included:
                    included = os.path.join(os.path.dirname(path), included)  # beside the file
                own, other = LAYERS.index(layer(path)), LAYERS.index(layer(included))
                if other < own:
                    problems.append("%s includes %s, a higher layer" % (path, included))
                elif own == other == LAYERS.index("jobs"):
                    mine, theirs = path.split("/")[1], included.split("/")[1]
                    if theirs not in (mine, "depth_range"):
                        problems.append("%s includes another job's %s" % (path, included))
    for p in problems:
        print(p)
    print("%d include problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
