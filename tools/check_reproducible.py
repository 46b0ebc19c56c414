#!/usr/bin/env python3
"""Copies the source tree into two folders whose paths differ in length, builds the library
under each toolchain in each copy (one build folder inside its copy, one outside it), and
checks that the artefacts (libraries, their debug files and the PDB) are byte for byte the
same.

Usage: check_reproducible.py SOURCE_DIR WORK_DIR"""
import filecmp
import os
import shutil
import subprocess
import sys

TOOLCHAINS = {"x86_64": None, "aarch64": "aarch64-linux", "arm64-windows": "arm64-windows"}
ARTEFACTS = ["libscenejobs.so", "libscenejobs.so.debug", "scenejobs.dll", "scenejobs.pdb"]


def source_files(source):
    """The files of the tree as a fresh clone has them (tracked and not ignored), working-tree
    contents included, so that uncommitted edits are checked too; outside git, every file but
    those of build folders."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True)
    if listed.returncode == 0:
        return [f for f in listed.stdout.decode().split("\0") if f and os.path.isfile(os.path.join(source, f))]
    found = []
    for folder, subfolders, files in os.walk(source):
        subfolders[:] = [s for s in subfolders if not s.startswith(("build", ".git"))]
        found += [os.path.relpath(os.path.join(folder, f), source) for f in files]
    return found


def copy_tree(source, files, target):
    shutil.rmtree(target, ignore_errors=True)
    for name in files:
        os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
        shutil.copy2(os.path.join(source, name), os.path.join(target, name))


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
    files = source_files(source)
    first_source = os.path.join(work, "a", "scenejobs")
    second_source = os.path.join(work, "another-folder", "copy-two", "scenejobs")
    copy_tree(source, files, first_source)
    copy_tree(source, files, second_source)
    problems = 0
    for name, toolchain in TOOLCHAINS.items():
        first = os.path.join(first_source, "build", name)
        second = os.path.join(work, "builds", name)
        build(first_source, first, toolchain)
        build(second_source, second, toolchain)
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
