#!/usr/bin/env python3
"""Checks which backend of the vector layer a library build was compiled with, from its debug
information: simd::Float4 is a vector typedef in the vector backend and a struct of four floats
in the scalar one. So a suite run against the build is known to have run that backend.

Usage: check_backend.py vector|scalar FILE...   (a library, or its .debug file)"""
import re
import subprocess
import sys


def float4_tags(path):
    dump = subprocess.run(["readelf", "--debug-dump=info", path], capture_output=True, text=True, check=True).stdout
    tags, tag = set(), None
    for line in dump.splitlines():
        m = re.search(r"\((DW_TAG_\w+)\)", line)
        if m:
            tag = m.group(1)
        elif re.search(r"DW_AT_name\s*:.*\bFloat4$", line):
            tags.add(tag)
    return tags


def main():
    expected, files = sys.argv[1], sys.argv[2:]
    want = {"vector": "DW_TAG_typedef", "scalar": "DW_TAG_structure_type"}[expected]
    failed = False
    for path in files:
        tags = float4_tags(path)
        ok = tags == {want}
        failed |= not ok
        print("%s: %s (Float4 as %s)" % (path, "the %s backend" % expected if ok else "NOT the %s backend" % expected,
                                          ", ".join(sorted(tags)) or "absent"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
