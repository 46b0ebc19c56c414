#!/usr/bin/env python3
"""Builds the library twice under each toolchain, in two different folders, and checks that the
artefacts (libraries, their debug files and the PDB) are byte for byte the same.

Usage: check_reproducible.py SOURCE_DIR WORK_DIR"""
import filecmp
import os
import shutil
import subprocess
import sys

TOOLCHAINS = {"x86_64": None, "aarch64": "aarch64-linux", "arm64-windows": "arm64-windows"}
ARTEFACTS = ["libscenejobs.so", "libscenejobs.so.debug", "scenejobs.dll", "scenejobs.pdb"]


def build(source, folder, toolchain):
    shutil.rmtree(folder, ignore_errors=True)
    args = ["cmake", "-G", "Ninja", "-S", source, "-B", folder, "-DSCENEJOBS_LIBRARY_ONLY=ON",
            "-DCMAKE_BUILD_TYPE=Release"]
    if toolchain:
        args.append("-DCMAKE_TOOLCHAIN_FILE=%s/cmake/%s.cmake" % (source, toolchain))
    subprocess.run(args, check=True, capture_output=True)
    subprocess.run(["ninja", "-C", folder, "scenejobs"], check=True, capture_output=True)


def main():
    source, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    problems = 0
    for name, toolchain in TOOLCHAINS.items():
        first = os.path.join(work, "one", name)
        second = os.path.join(work, "another-folder", "two", name)
        build(source, first, toolchain)
        build(source, second, toolchain)
        for artefact in ARTEFACTS:
            a, b = os.path.join(first, artefact), os.path.join(second, artefact)
            if not os.path.exists(a):
                continue
            same = os.path.exists(b) and filecmp.cmp(a, b, shallow=False)
            print("%s %s: %s" % (name, artefact, "same" if same else "DIFFERENT"))
            problems += not same
    print("%d artefacts differ" % problems)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
