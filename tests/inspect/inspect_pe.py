#!/usr/bin/env python3
"""Checks a built Windows binary with objdump: machine type, exported names,
subsystem, manifest resource and the DLLs it imports.

  inspect_pe.py --objdump OBJDUMP --file PATH --machine i386|x86-64
                [--dll] [--exports A,B,...] [--gui] [--manifest]
                [--allowed-imports A,B,...]
                [--version X.Y.Z] [--original-filename NAME]
                [--no-debug-sections] [--wide-text TEXT]... [--no-wide-text TEXT]...
"""
import argparse
import re
import struct
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--file", required=True)
    parser.add_argument("--machine", required=True, choices=["i386", "x86-64"])
    parser.add_argument("--dll", action="store_true")
    parser.add_argument("--exports", default="")
    parser.add_argument("--gui", action="store_true")
    parser.add_argument("--manifest", action="store_true")
    parser.add_argument("--allowed-imports", default="")
    parser.add_argument("--version", default="")
    parser.add_argument("--original-filename", default="")
    parser.add_argument("--no-debug-sections", action="store_true")
    parser.add_argument("--wide-text", action="append", default=[])
    parser.add_argument("--no-wide-text", action="append", default=[])
    args = parser.parse_args()

    try:
        dump = subprocess.run([args.objdump, "-p", args.file], check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"FAIL: cannot inspect {args.file}: {error}")
        return 1

    failures = []

    def check(condition, message):
        print(("ok:   " if condition else "FAIL: ") + message)
        if not condition:
            failures.append(message)

    fmt = re.search(r"file format (\S+)", dump)
    expected_format = "pei-i386" if args.machine == "i386" else "pei-x86-64"
    check(fmt is not None and fmt.group(1) == expected_format,
          f"machine type {args.machine} (file format {fmt.group(1) if fmt else '?'})")

    characteristics = re.search(r"^Characteristics 0x([0-9a-fA-F]+)", dump, re.M)
    is_dll = characteristics is not None and (int(characteristics.group(1), 16) & 0x2000) != 0
    check(is_dll == args.dll, "a DLL" if args.dll else "a program, not a DLL")

    if args.exports:
        expected = sorted(args.exports.split(","))
        table = dump.split("[Ordinal/Name Pointer] Table", 1)
        names = []
        if len(table) == 2:
            for line in table[1].splitlines()[1:]:
                match = re.match(r"\s+\[\s*\d+\] \+base\[\s*\d+\]\s+[0-9a-fA-F]+ (\S+)", line)
                if not match:
                    if names:
                        break
                    continue
                names.append(match.group(1))
        check(sorted(names) == expected, f"exports exactly {', '.join(expected)} (found {', '.join(sorted(names))})")
        check(all("@" not in n and not n.startswith("_") for n in names), "export names undecorated")

    if args.gui:
        subsystem = re.search(r"^Subsystem\s+([0-9a-fA-F]+)", dump, re.M)
        check(subsystem is not None and int(subsystem.group(1), 16) == 2, "Windows GUI subsystem")

    if args.manifest:
        resources = dump.split("Resource Directory section", 1)
        # Type level of the resource tree: RT_MANIFEST is 24 (0x18).
        found = len(resources) == 2 and re.search(r"^[0-9a-f]+   Entry: ID: 0x0*18,", resources[1], re.M | re.I)
        check(bool(found), "manifest resource (RT_MANIFEST)")

    if args.allowed_imports:
        allowed = {name.lower() for name in args.allowed_imports.split(",")}
        imports = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
        extra = sorted(imports - allowed)
        # Every Windows program imports KERNEL32: an empty list means the
        # import table was not read, not that nothing is imported.
        check("kernel32.dll" in imports, f"import table read (KERNEL32.dll among {len(imports)} imports)")
        check(not extra, f"imports only system DLLs (unexpected: {', '.join(extra) or 'none'})")

    if args.version or args.original_filename:
        check_version_resource(args, dump, check)

    if args.no_debug_sections:
        headers = run_objdump(args.objdump, "-h", args.file)
        names = re.findall(r"^\s*\d+ (\S+)", headers, re.M)
        debug = [n for n in names if n.startswith((".debug", ".zdebug"))]
        check(not debug, f"no debug sections (found: {', '.join(debug) or 'none'})")

    if args.wide_text or args.no_wide_text:
        with open(args.file, "rb") as binary:
            content = binary.read()
        for text in args.wide_text:
            check(text.encode("utf-16-le") in content, f"names '{text}'")
        for text in args.no_wide_text:
            check(text.encode("utf-16-le") not in content, f"does not name '{text}'")

    return 1 if failures else 0


def run_objdump(objdump, *arguments):
    return subprocess.run([objdump, *arguments], check=True, capture_output=True, text=True).stdout


def resource_bytes(objdump, path, dump, type_id):
    """The data of the first resource of a type, from the resource tree that
    objdump -p prints and the section contents of objdump -s; None if absent."""
    tree = dump.split("Resource Directory section", 1)
    if len(tree) != 2:
        return None
    lines = tree[1].splitlines()
    leaf = None
    for i, line in enumerate(lines):
        # Type-level entries are indented by two spaces after the offset.
        if re.match(r"^[0-9a-f]+   Entry: ID: 0x0*%x," % type_id, line, re.I):
            for later in lines[i + 1:]:
                leaf = re.search(r"Leaf: Addr: 0x([0-9a-f]+), Size: 0x([0-9a-f]+)", later, re.I)
                if leaf:
                    break
            break
    base = re.search(r"^ImageBase\s+([0-9a-fA-F]+)", dump, re.M)
    if not leaf or not base:
        return None
    start = int(base.group(1), 16) + int(leaf.group(1), 16)
    size = int(leaf.group(2), 16)
    contents = bytearray()
    first = None
    for line in run_objdump(objdump, "-s", "-j", ".rsrc", path).splitlines():
        row = re.match(r"^ ([0-9a-f]+) ((?:[0-9a-f]{2,8} ?){1,4})", line)
        if not row:
            continue
        if first is None:
            first = int(row.group(1), 16)
        contents += bytes.fromhex(row.group(2).replace(" ", ""))
    if first is None or start < first or start + size > first + len(contents):
        return None
    return bytes(contents[start - first:start - first + size])


def version_blocks(data, offset=0, end=None):
    """Walks a VS_VERSIONINFO block tree: yields (key, value bytes, is_text,
    children offset range) for each block, depth first."""
    end = len(data) if end is None else end
    while offset + 6 <= end:
        length, value_length, is_text = struct.unpack_from("<HHH", data, offset)
        if length == 0:
            return
        key_end = offset + 6
        while key_end + 1 < len(data) and data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[offset + 6:key_end].decode("utf-16-le")
        value_start = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if is_text else value_length
        value = data[value_start:value_start + value_size]
        children = (value_start + value_size + 3) & ~3
        yield key, value, is_text, children, offset + length
        yield from version_blocks(data, children, offset + length)
        offset = (offset + length + 3) & ~3


def check_version_resource(args, dump, check):
    data = resource_bytes(args.objdump, args.file, dump, 0x10)  # RT_VERSION
    check(data is not None, "version resource (RT_VERSION)")
    if data is None:
        return
    strings = {}
    fixed = None
    for key, value, is_text, _, _ in version_blocks(data):
        if key == "VS_VERSION_INFO" and len(value) >= 52:
            fixed = struct.unpack_from("<13I", value)
        elif is_text and value:
            strings[key] = value.decode("utf-16-le").rstrip("\0")
    if args.version:
        parts = [int(p) for p in args.version.split(".")] + [0, 0, 0]
        ms, ls = (parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3]
        check(fixed is not None and fixed[0] == 0xFEEF04BD and fixed[2:6] == (ms, ls, ms, ls),
              f"fixed file and product version {args.version}")
        for name in ("FileVersion", "ProductVersion"):
            check(strings.get(name) == args.version, f"{name} '{args.version}' (found '{strings.get(name)}')")
        for name in ("FileDescription", "ProductName"):
            check(bool(strings.get(name)), f"{name} present (found '{strings.get(name)}')")
    if args.original_filename:
        check(strings.get("OriginalFilename") == args.original_filename,
              f"OriginalFilename '{args.original_filename}' (found '{strings.get('OriginalFilename')}')")


if __name__ == "__main__":
    sys.exit(main())
