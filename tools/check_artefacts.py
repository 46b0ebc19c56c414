#!/usr/bin/env python3
"""Checks the shipped library builds: exactly the thirteen exports, nothing imported, nothing that
needs a runtime, calls between the library's own functions bound inside it, the version, and the
debug information kept beside the code. For the Windows DLL also unwind data covering every
function in .text, the same code as the DLL built without debug information
(scenejobs_nodebug.dll beside it), and what a release pipeline's binary checks ask of it: a
load configuration of the right size with the security cookie, the Control Flow Guard flags
as built, address space layout randomisation with high-entropy addresses, no-execute data, no
section both writable and executable or shared and writable, and a CodeView record that names
the PDB beside it with that PDB's GUID and age.

Usage: check_artefacts.py EXPORT_LIST VERSION CFG LIBRARY...   (ELF shared objects and PE DLLs)
EXPORT_LIST is the build's list of export names, one per line, made from the job list; CFG is
ON or OFF, whether scenejobs.dll is built with Control Flow Guard (scenejobs_cfg.dll always is)."""
import os
import re
import struct
import subprocess
import sys

EXPORTS = []
VERSION = []  # major, minor, patch
READOBJ = "llvm-readobj-14"
IMAGE_BASE = 0x180000000  # lld-link's default for a DLL
CFG = [False]
LOAD_CONFIG_SIZE = 0x140  # IMAGE_LOAD_CONFIG_DIRECTORY64 of the current platform
DEFAULT_COOKIE = 0x00002B992DDFA232
DLL_DYNAMIC_BASE, DLL_HIGH_ENTROPY_VA, DLL_NX_COMPAT, DLL_GUARD_CF = 0x40, 0x20, 0x100, 0x4000
GUARD_CF_INSTRUMENTED, GUARD_CF_FUNCTION_TABLE_PRESENT = 0x100, 0x400
SCN_EXECUTE, SCN_WRITE, SCN_SHARED = 0x20000000, 0x80000000, 0x10000000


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
        flags = struct.unpack_from("<I", data, table + 40 * i + 36)[0]
        section_list.append((name.rstrip(b"\0").decode(), vsize, rva, rawsize, rawptr, flags))
    return machine, magic, entry, directories, section_list


def file_offset(sections, rva):
    """The file offset of an image offset, or None outside every section's raw data."""
    for _, _, start, rawsize, rawptr, _ in sections:
        if start <= rva < start + rawsize:
            return rawptr + rva - start
    return None


def pdb_guid_age(path):
    """GUID and age from the PDB's information stream (stream 1 of its multi-stream file)."""
    data = open(path, "rb").read()
    if data[16:32] != b"MSF 7.00\r\n\x1aDS\0\0\0":  # the end of the format's 32-byte signature
        return None
    block, _, _, directory_size, _, map_block = struct.unpack_from("<6I", data, 32)
    blocks = -(-directory_size // block)
    directory = b"".join(data[b * block:(b + 1) * block]
                         for b in struct.unpack_from("<%dI" % blocks, data, map_block * block))
    count = struct.unpack_from("<I", directory)[0]
    sizes = struct.unpack_from("<%dI" % count, directory, 4)
    stream0_blocks = 0 if sizes[0] == 0xFFFFFFFF else -(-sizes[0] // block)
    info = struct.unpack_from("<I", directory, 4 + 4 * count + 4 * stream0_blocks)[0] * block
    age = struct.unpack_from("<I", data, info + 8)[0]
    return data[info + 12:info + 28], age


def check_release_pipeline(path, data, sections, problems):
    """What a release pipeline's binary checks ask of a Windows DLL."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    characteristics = struct.unpack_from("<H", data, pe + 24 + 70)[0]
    for flag, what in ((DLL_DYNAMIC_BASE, "DYNAMIC_BASE"), (DLL_HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA"),
                       (DLL_NX_COMPAT, "NX_COMPAT")):
        if not characteristics & flag:
            problems.append("%s is not set" % what)
    for name, _, _, _, _, flags in sections:
        if flags & SCN_WRITE and flags & SCN_EXECUTE:
            problems.append("section %s is writable and executable" % name)
        if flags & SCN_WRITE and flags & SCN_SHARED:
            problems.append("section %s is shared and writable" % name)

    directories = pe_headers(data)[3]
    rva, size = directories[10]
    at = file_offset(sections, rva) if rva else None
    if at is None:
        problems.append("no load configuration")
        return
    declared = struct.unpack_from("<I", data, at)[0]
    if size != LOAD_CONFIG_SIZE or declared != size:
        problems.append("load configuration of %#x bytes, its directory %#x, not %#x" % (declared, size, LOAD_CONFIG_SIZE))
        return
    cookie_va, check_va, _, table_va, table_count = struct.unpack_from("<QQQQQ", data, at + 0x58)[0:1] + \
        struct.unpack_from("<QQQQ", data, at + 0x70)
    guard_flags = struct.unpack_from("<I", data, at + 0x90)[0]
    cookie_at = file_offset(sections, cookie_va - IMAGE_BASE) if cookie_va else None
    cookie_section = next((s for s in sections if s[2] <= cookie_va - IMAGE_BASE < s[2] + s[1]), None)
    if cookie_at is None or cookie_section is None or not cookie_section[5] & SCN_WRITE \
            or struct.unpack_from("<Q", data, cookie_at)[0] != DEFAULT_COOKIE:
        problems.append("no security cookie holding the default value in writable data")
    guarded = CFG[0] or os.path.basename(path) == "scenejobs_cfg.dll"
    has_guard = bool(characteristics & DLL_GUARD_CF)
    table_flags = GUARD_CF_INSTRUMENTED | GUARD_CF_FUNCTION_TABLE_PRESENT
    if has_guard != guarded or ((guard_flags & table_flags) == table_flags) != guarded:
        problems.append("guard flags %#x and GUARD_CF %s where Control Flow Guard is %s"
                        % (guard_flags, "set" if has_guard else "clear", "on" if guarded else "off"))
    if guarded and (check_va == 0 or table_va == 0 or table_count == 0):
        problems.append("no guard check pointer or function table")


def check_codeview(path, data, sections, problems):
    """The CodeView record names the PDB beside the DLL, with its GUID and age."""
    rva, size = pe_headers(data)[3][6]
    at = file_offset(sections, rva) if rva else None
    record = None
    for i in range(size // 28 if at is not None else 0):
        kind, _, _, pointer = struct.unpack_from("<IIII", data, at + 28 * i + 12)
        if kind == 2 and data[pointer:pointer + 4] == b"RSDS":
            record = pointer
    pdb_name = os.path.splitext(os.path.basename(path))[0] + ".pdb"
    if record is None:
        problems.append("no CodeView debug record")
        return
    guid, age = data[record + 4:record + 20], struct.unpack_from("<I", data, record + 20)[0]
    name = data[record + 24:data.index(b"\0", record + 24)].decode()
    pdb = os.path.join(os.path.dirname(path), pdb_name)
    if name != pdb_name:
        problems.append("CodeView record names %s, not %s" % (name, pdb_name))
    elif not os.path.exists(pdb) or pdb_guid_age(pdb) != (guid, age):
        problems.append("%s does not have the GUID and age of the CodeView record" % pdb_name)


def section(sections, name):
    return next(s for s in sections if s[0] == name)


def text_bytes(data):
    _, vsize, _, _, rawptr, _ = section(pe_headers(data)[4], ".text")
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
    check_release_pipeline(path, data, sections, problems)
    check_codeview(path, data, sections, problems)
    # The PDB names the library's own functions, with file and line, at any address of their
    # code (inlined ones included): every instruction of the box depth step is looked up.
    _, vsize, rva, _, rawptr, _ = section(sections, ".text")
    addresses = "\n".join("0x%x" % (IMAGE_BASE + a) for a in range(rva, rva + vsize, 4))
    lines = subprocess.run(["llvm-symbolizer-14", "--obj=" + path], input=addresses, check=True,
                           capture_output=True, text=True).stdout
    if not re.search(r"^sj::boxDepthStep\(.*\)\n.*/src/jobs/box_depth/box_depth_job\.cpp:\d+", lines, re.M):
        problems.append("the PDB does not resolve the box depth step to its file and line")
    plain = os.path.join(os.path.dirname(path), "scenejobs_nodebug.dll")
    if os.path.basename(path) == "scenejobs.dll" and text_bytes(data) != text_bytes(open(plain, "rb").read()):
        problems.append("code differs from the build without debug information")

    exports = run(READOBJ, "--coff-exports", path)
    names = sorted(n for n in re.findall(r"^\s*Name: (.*)$", exports, re.M) if n.strip())
    if names != EXPORTS:
        problems.append("exports %s" % sorted(set(names) ^ set(EXPORTS)))

    # Every byte of .text belongs to a function with unwind data, but for alignment padding
    # (zeros, or 0xcc where the guard's function alignment leaves gaps).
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
        if start > position and (start - position >= 16 or gap.translate(None, b"\0\xcc")):
            problems.append(".text bytes 0x%x..0x%x have no unwind entry" % (position, start))
        position = max(position, end)
    if not ranges:
        problems.append("no unwind data")

    # Where the library must stop itself, it uses the platform's fail-fast (brk #0xf003 with
    # the reason in x0), which a crash report names: 7 where the host left it no way on, 2 for
    # an overwritten stack cookie. The only other trap is the compiler's brk #0x1 after calls
    # that never return.
    code = run("llvm-objdump-14", "-d", path)
    traps = set(re.findall(r"\tbrk\t(#0x[0-9a-f]+)", code))
    reasons = set(re.findall(r"\tmov\tw0, #(\d+)\n.*\tbrk\t#0xf003", code))
    if reasons != {"7", "2"} or traps != {"#0xf003", "#0x1"}:
        problems.append("traps %s with reasons %s instead of the fail-fast" % (sorted(traps), sorted(reasons)))


def main():
    EXPORTS.extend(sorted(line.strip() for line in open(sys.argv[1]) if line.strip()))
    VERSION.extend(int(n) for n in sys.argv[2].split("."))
    CFG[0] = sys.argv[3].upper() in ("ON", "1", "TRUE", "YES")
    failed = False
    for path in sys.argv[4:]:
        problems = []
        with open(path, "rb") as f:
            magic = f.read(4)
        (check_elf if magic == b"\x7fELF" else check_pe)(path, problems)
        print("%s: %s" % (path, "ok" if not problems else "; ".join(problems)))
        failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
