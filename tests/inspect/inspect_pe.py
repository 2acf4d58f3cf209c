#!/usr/bin/env python3
"""Checks a built Windows binary with objdump: machine type, exported names,
subsystem, manifest resource and the DLLs it imports.

  inspect_pe.py --objdump OBJDUMP --file PATH --machine i386|x86-64
                [--dll] [--exports A,B,...] [--gui] [--manifest]
                [--allowed-imports A,B,...]
"""
import argparse
import re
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

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
