#!/usr/bin/env python3
"""Checks the release archives as a user receives them: the file list, each
binary (machine, subsystem, exports, version resource, the host it names, no
debug sections, only system DLLs imported, through inspect_pe.py), the plug-in
installation descriptor, and the debug archive with one debug file per binary
that its stripped binary links to.

  check_archive.py --objdump OBJDUMP --version X.Y.Z --archive Folvane-X.Y.Z.zip
                   --debug-archive Folvane-X.Y.Z-debug.zip
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import zipfile

INSPECT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "inspect_pe.py")
EXPORTS = ",".join([
    "ListLoad", "ListLoadW", "ListLoadNext", "ListLoadNextW", "ListCloseWindow", "ListGetDetectString",
    "ListSendCommand",
    # default parameters
    "ListSetDefaultParams",
    # find and print
    "ListSearchText", "ListSearchTextW", "ListSearchDialog", "ListPrint", "ListPrintW",
])
SYSTEM_DLLS = "KERNEL32.dll,USER32.dll,GDI32.dll,ADVAPI32.dll,ole32.dll,OLEAUT32.dll,SHELL32.dll,SHLWAPI.dll,msvcrt.dll"

# name: (machine, is plug-in, the host program it must name, the one it must not)
BINARIES = {
    "Folvane.wlx64": ("x86-64", True, "\\FolvaneHost.exe", "\\FolvaneHost_x86.exe"),
    "Folvane.wlx": ("i386", True, "\\FolvaneHost_x86.exe", "\\FolvaneHost.exe"),
    "FolvaneHost.exe": ("x86-64", False, None, None),
    "FolvaneHost_x86.exe": ("i386", False, None, None),
}
TEXT_FILES = ["Folvane.ini", "README.txt", "pluginst.inf"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--archive", required=True)
    parser.add_argument("--debug-archive", required=True)
    args = parser.parse_args()

    failures = []

    def check(condition, message):
        print(("ok:   " if condition else "FAIL: ") + message)
        if not condition:
            failures.append(message)

    for path in (args.archive, args.debug_archive):
        if not os.path.isfile(path):
            print(f"FAIL: {path} is missing: run scripts/release first")
            return 1

    with tempfile.TemporaryDirectory() as scratch:
        shipped = unpack(args.archive, os.path.join(scratch, "shipped"))
        debug = unpack(args.debug_archive, os.path.join(scratch, "debug"))
        expected = sorted(list(BINARIES) + TEXT_FILES)
        check(sorted(shipped) == expected,
              f"archive holds exactly {', '.join(expected)} (found {', '.join(sorted(shipped))})")
        expected_debug = sorted(name + ".debug" for name in BINARIES)
        check(sorted(debug) == expected_debug,
              f"debug archive holds exactly {', '.join(expected_debug)} (found {', '.join(sorted(debug))})")

        for name, (machine, plugin, own_host, other_host) in BINARIES.items():
            path = shipped.get(name)
            if path is None:
                continue
            print(f"--- {name}")
            command = [sys.executable, INSPECT, "--objdump", args.objdump, "--file", path, "--machine", machine,
                       "--gui", "--version", args.version, "--original-filename", name, "--no-debug-sections",
                       "--allowed-imports", SYSTEM_DLLS]
            if plugin:
                command += ["--dll", "--exports", EXPORTS, "--wide-text", own_host, "--no-wide-text", other_host]
            else:
                command += ["--manifest"]
            result = subprocess.run(command, capture_output=True, text=True)
            sys.stdout.write(result.stdout + result.stderr)
            check(result.returncode == 0, f"{name}: inspection passed")
            check_debug_file(args.objdump, name, path, debug.get(name + ".debug"), check)

        print("--- text files")
        check_plugin_descriptor(shipped.get("pluginst.inf"), check)
        for name in TEXT_FILES:
            if name in shipped:
                with open(shipped[name], "rb") as text:
                    content = text.read()
                check(content.count(b"\n") == content.count(b"\r\n") > 0, f"{name} has Windows line ends")
                check(all(b < 0x80 for b in content), f"{name} is plain ASCII")
                check(b"@" + b"PROJECT_VERSION@" not in content, f"{name} has its version filled in")

    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


def unpack(archive, folder):
    """Extracts an archive; returns top-level file name -> path (a nested entry
    keeps its inner path as the name, so it never matches the expected list)."""
    with zipfile.ZipFile(archive) as zipped:
        names = [n for n in zipped.namelist() if not n.endswith("/")]
        zipped.extractall(folder)
    return {name: os.path.join(folder, name) for name in names}


def check_debug_file(objdump, name, binary, debug_file, check):
    with open(binary, "rb") as data:
        content = data.read()
    check((name + ".debug\0").encode() in content, f"{name} links to {name}.debug")
    if debug_file is None:
        return
    headers = subprocess.run([objdump, "-h", debug_file], capture_output=True, text=True).stdout
    check(re.search(r"^\s*\d+ \.debug_info\s", headers, re.M) is not None, f"{name}.debug holds .debug_info")


def check_plugin_descriptor(path, check):
    if path is None:
        return
    with open(path, encoding="ascii", errors="replace") as inf:
        lines = [line.strip() for line in inf.read().splitlines() if line.strip()]
    check(bool(lines) and lines[0].lower() == "[plugininstall]", "pluginst.inf starts with [plugininstall]")
    values = dict(line.split("=", 1) for line in lines[1:] if "=" in line)
    check(bool(values.get("description")), "pluginst.inf has a description")
    for key, value in (("type", "wlx"), ("file", "Folvane.wlx"), ("defaultdir", "Folvane")):
        check(values.get(key) == value, f"pluginst.inf {key}={value} (found {values.get(key)})")


if __name__ == "__main__":
    sys.exit(main())
