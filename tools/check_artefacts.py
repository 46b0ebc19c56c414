#!/usr/bin/env python3
"""Checks the shipped library builds: exactly the thirteen exports, nothing imported, nothing that
needs a runtime, and (for the Windows DLL) unwind data covering every function in .text.

Usage: check_artefacts.py EXPORT_LIST LIBRARY...   (ELF shared objects and PE DLLs)
EXPORT_LIST is the build's list of export names, one per line, made from the job list."""
import re
import struct
import subprocess
import sys

EXPORTS = []
READOBJ = "llvm-readobj-14"


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def check_elf(path, problems):
    syms = run("readelf", "-W", "--dyn-syms", path)
    defined, undefined = [], []
    for line in syms.splitlines():
        f = line.split()
        if len(f) >= 8 and f[0].endswith(":") and f[0][:-1].isdigit():
            name = f[7].split("@")[0]
            if f[6] == "UND":
                if name:
                    undefined.append(name)
            elif f[4] in ("GLOBAL", "WEAK"):
                defined.append(name)
    if sorted(defined) != EXPORTS:
        problems.append("exports %s" % sorted(set(defined) ^ set(EXPORTS)))
    if undefined:
        problems.append("undefined symbols %s" % undefined)
    dynamic = run("readelf", "-W", "-d", path)
    for tag in ("NEEDED", "INIT", "INIT_ARRAY", "PREINIT_ARRAY", "FINI", "FINI_ARRAY"):
        if re.search(r"\(%s\)" % tag, dynamic):
            problems.append("dynamic entry %s" % tag)
    headers = run("readelf", "-W", "-l", "-S", path)
    for bad in (" TLS ", " INTERP ", ".tbss", ".tdata", ".ctors"):
        if bad in headers:
            problems.append("has %s" % bad.strip())


def pe_headers(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    entry = struct.unpack_from("<I", data, opt + 16)[0]
    directories = [struct.unpack_from("<II", data, opt + 112 + 8 * i) for i in range(16)]
    table = opt + optional_size
    section_list = []
    for i in range(sections):
        name, vsize, rva, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
        section_list.append((name.rstrip(b"\0").decode(), vsize, rva, rawsize, rawptr))
    return machine, magic, entry, directories, section_list


def check_pe(path, problems):
    data = open(path, "rb").read()
    machine, magic, entry, directories, sections = pe_headers(data)
    if machine != 0xAA64:
        problems.append("machine 0x%x is not ARM64" % machine)
    if magic != 0x20B:
        problems.append("not PE32+")
    if entry != 0:
        problems.append("has an entry point")
    for index, what in ((1, "import"), (9, "TLS"), (13, "delay import")):
        if directories[index] != (0, 0):
            problems.append("has a %s directory" % what)

    exports = run(READOBJ, "--coff-exports", path)
    names = sorted(n for n in re.findall(r"^\s*Name: (.*)$", exports, re.M) if n.strip())
    if names != EXPORTS:
        problems.append("exports %s" % sorted(set(names) ^ set(EXPORTS)))

    # Every byte of .text belongs to a function with unwind data, but for alignment padding.
    text = next(s for s in sections if s[0] == ".text")
    _, vsize, rva, _, rawptr = text
    base = 0x180000000
    unwind = run(READOBJ, "--unwind", path)
    ranges = []
    for block in unwind.split("RuntimeFunction {")[1:]:
        start = int(re.search(r"Function: 0x([0-9A-Fa-f]+)", block).group(1), 16) - base
        length = int(re.search(r"FunctionLength: (\d+)", block).group(1))
        ranges.append((start, start + length))
    ranges.sort()
    position = rva
    for start, end in ranges + [(rva + vsize, rva + vsize)]:
        gap = data[rawptr + position - rva: rawptr + start - rva]
        if start > position and (start - position >= 16 or gap.strip(b"\0")):
            problems.append(".text bytes 0x%x..0x%x have no unwind entry" % (position, start))
        position = max(position, end)
    if not ranges:
        problems.append("no unwind data")


def main():
    EXPORTS.extend(sorted(line.strip() for line in open(sys.argv[1]) if line.strip()))
    failed = False
    for path in sys.argv[2:]:
        problems = []
        with open(path, "rb") as f:
            magic = f.read(4)
        (check_elf if magic == b"\x7fELF" else check_pe)(path, problems)
        print("%s: %s" % (path, "ok" if not problems else "; ".join(problems)))
        failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
