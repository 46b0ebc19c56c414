#!/usr/bin/env python3
"""Checks the shipped library builds: exactly the thirteen exports, nothing imported, nothing that
needs a runtime, calls between the library's own functions bound inside it, the version, and the
debug information kept beside the code. For the Windows DLL also unwind data covering every
function in .text, and the same code as the DLL built without debug information
(scenejobs_nodebug.dll beside it).

Usage: check_artefacts.py EXPORT_LIST VERSION LIBRARY...   (ELF shared objects and PE DLLs)
EXPORT_LIST is the build's list of export names, one per line, made from the job list."""
import os
import re
import struct
import subprocess
import sys

EXPORTS = []
VERSION = []  # major, minor, patch
READOBJ = "llvm-readobj-14"
IMAGE_BASE = 0x180000000  # lld-link's default for a DLL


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
    soname = re.search(r"\(SONAME\).*\[(.*)\]", dynamic)
    if not soname or soname.group(1) != "libscenejobs.so.%d" % VERSION[0]:
        problems.append("SONAME %s" % (soname.group(1) if soname else "missing"))
    # A PLT slot would let another library with the same symbol names take over our calls.
    if "JUMP_SLOT" in run("readelf", "-W", "-r", path):
        problems.append("has JUMP_SLOT relocations")
    if ".gnu_debuglink" not in headers or ".debug_info" in headers:
        problems.append("debug information is not in a file of its own")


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


def section(sections, name):
    return next(s for s in sections if s[0] == name)


def text_bytes(data):
    _, vsize, _, _, rawptr = section(pe_headers(data)[4], ".text")
    return data[rawptr:rawptr + vsize]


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

    image_version = struct.unpack_from("<HH", data, struct.unpack_from("<I", data, 0x3C)[0] + 24 + 44)
    if list(image_version) != VERSION[:2]:
        problems.append("image version %d.%d" % image_version)
    fixed = data.find(struct.pack("<I", 0xFEEF04BD))  # the version resource's fixed part
    if fixed < 0:
        problems.append("no version resource")
    else:
        ms, ls = struct.unpack_from("<II", data, fixed + 8)
        if [ms >> 16, ms & 0xFFFF, ls >> 16] != VERSION:
            problems.append("version resource %d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16))
    debug = run(READOBJ, "--coff-debug-directory", path)
    if "CodeView" not in debug or "PDBFileName: scenejobs.pdb" not in debug:
        problems.append("no CodeView debug directory naming scenejobs.pdb")
    # The PDB names the library's own functions, with file and line, at any address of their
    # code (inlined ones included): every instruction of the box depth step is looked up.
    _, vsize, rva, _, rawptr = section(sections, ".text")
    addresses = "\n".join("0x%x" % (IMAGE_BASE + a) for a in range(rva, rva + vsize, 4))
    lines = subprocess.run(["llvm-symbolizer-14", "--obj=" + path], input=addresses, check=True,
                           capture_output=True, text=True).stdout
    if not re.search(r"^sj::boxDepthStep\(.*\)\n.*/src/jobs/box_depth/box_depth_job\.cpp:\d+", lines, re.M):
        problems.append("the PDB does not resolve the box depth step to its file and line")
    plain = os.path.join(os.path.dirname(path), "scenejobs_nodebug.dll")
    if text_bytes(data) != text_bytes(open(plain, "rb").read()):
        problems.append("code differs from the build without debug information")

    exports = run(READOBJ, "--coff-exports", path)
    names = sorted(n for n in re.findall(r"^\s*Name: (.*)$", exports, re.M) if n.strip())
    if names != EXPORTS:
        problems.append("exports %s" % sorted(set(names) ^ set(EXPORTS)))

    # Every byte of .text belongs to a function with unwind data, but for alignment padding.
    unwind = run(READOBJ, "--unwind", path)
    ranges = []
    for block in unwind.split("RuntimeFunction {")[1:]:
        start = int(re.search(r"Function: 0x([0-9A-Fa-f]+)", block).group(1), 16) - IMAGE_BASE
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

    # Where the library must stop itself, it uses the platform's fail-fast (brk #0xf003 with
    # the reason in x0), which a crash report names. The only other trap is the compiler's
    # brk #0x1 after calls that never return.
    code = run("llvm-objdump-14", "-d", path)
    traps = set(re.findall(r"\tbrk\t(#0x[0-9a-f]+)", code))
    if not re.search(r"\tmov\tw0, #7\n.*\tbrk\t#0xf003", code) or traps != {"#0xf003", "#0x1"}:
        problems.append("traps %s instead of the fail-fast" % sorted(traps))


def main():
    EXPORTS.extend(sorted(line.strip() for line in open(sys.argv[1]) if line.strip()))
    VERSION.extend(int(n) for n in sys.argv[2].split("."))
    failed = False
    for path in sys.argv[3:]:
        problems = []
        with open(path, "rb") as f:
            magic = f.read(4)
        (check_elf if magic == b"\x7fELF" else check_pe)(path, problems)
        print("%s: %s" % (path, "ok" if not problems else "; ".join(problems)))
        failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
