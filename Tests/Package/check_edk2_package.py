#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Installs the AssetAreaPkg component into a fresh prefix and holds the
installed package to the rules of EDK2's .dec, .inf and .dsc files that can
be checked without an EDK2 tree:
  - every file the .dec, .dsc and .inf name exists, and the package holds
    nothing they do not name but its headers and licence;
  - every GUID a header declares (extern EFI_GUID gName;) is declared once in
    the .dec, with the value of the header's NAME_GUID macro, and the .dec
    declares no other;
  - the module's [Defines] (FILE_GUID the driver's firmware file name,
    MODULE_TYPE DXE_DRIVER), its [Binaries.X64] (a PE32 and a DXE_DEPEX for
    RELEASE and for DEBUG, each an x64 boot-service driver or a dependency
    expression ending in END), its [Packages] and the usage of each GUID;
  - every AssetAreaPkg/ path in the guide's DSC and FDF lines is a file of
    the installed package.

  check_edk2_package.py BUILD_DIR WORK_DIR PACKAGE_DEST FILE_GUID GUIDE
"""
import os
import re
import shutil
import struct
import subprocess
import sys

PROBLEMS = []


def problem(text):
    PROBLEMS.append(text)


def sections(path):
    """Section name -> [(line without comment, comment)]."""
    out = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line, _, comment = raw.partition("#")
            line = line.strip()
            if not line:
                continue
            if line.startswith("["):
                current = line[1:line.index("]")]
                if current in out:
                    problem(f"{path}: section [{current}] twice")
                out.setdefault(current, [])
                continue
            if current is None:
                problem(f"{path}: '{line}' outside any section")
                continue
            out[current].append((line, "#" + comment.strip() if comment else ""))
    return out


def defines(path, entries):
    out = {}
    for line, _ in entries:
        key, equals, value = line.partition("=")
        if not equals:
            problem(f"{path}: [Defines] line '{line}' is not KEY = VALUE")
            continue
        out[key.strip()] = value.strip()
    return out


REGISTRY = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$", re.I)


def guid_numbers(text):
    return tuple(int(n, 16) for n in re.findall(r"0[xX][0-9a-fA-F]+", text))


def header_guids(include_dir):
    """gName -> (header, the 11 numbers of its NAME_GUID macro)."""
    found = {}
    for root, _, files in os.walk(include_dir):
        for name in files:
            path = os.path.join(root, name)
            text = open(path, encoding="utf-8").read()
            macros = {}
            for m in re.finditer(r"#define\s+(\w+_GUID)\s+((?:.*\\\n)*.*)", text):
                macros[m.group(1)] = guid_numbers(m.group(2))
            for m in re.finditer(r"^\s*extern\s+EFI_GUID\s+(g\w+)Guid\s*;", text, re.M):
                symbol = m.group(1)[1:]
                macro = re.sub(r"(?<!^)(?=[A-Z])", "_", symbol).upper() + "_GUID"
                gname = m.group(1) + "Guid"
                if gname in found:
                    problem(f"{gname} declared by two headers")
                if macro not in macros or len(macros[macro]) != 11:
                    problem(f"{path}: {gname} has no {macro} with its value")
                    continue
                found[gname] = (path, macros[macro])
    return found


def check_dec(package, include_dir):
    dec = os.path.join(package, "AssetAreaPkg.dec")
    s = sections(dec)
    d = defines(dec, s.get("Defines", []))
    if d.get("PACKAGE_NAME") != os.path.basename(package):
        problem(f"{dec}: PACKAGE_NAME {d.get('PACKAGE_NAME')} is not the directory's name")
    if not REGISTRY.match(d.get("PACKAGE_GUID", "")):
        problem(f"{dec}: PACKAGE_GUID is not in registry form")
    if "DEC_SPECIFICATION" not in d:
        problem(f"{dec}: no DEC_SPECIFICATION")
    for line, _ in s.get("Includes", []):
        if not os.path.isdir(os.path.join(package, line)):
            problem(f"{dec}: [Includes] {line} is no directory of the package")
    declared = {}
    for section in ("Guids", "Protocols", "Ppis"):
        for line, _ in s.get(section, []):
            name, _, value = line.partition("=")
            name = name.strip()
            if name in declared:
                problem(f"{dec}: {name} declared twice")
            declared[name] = guid_numbers(value)
            if (section == "Protocols") != name.endswith("ProtocolGuid"):
                problem(f"{dec}: {name} in [{section}]")
    headers = header_guids(include_dir)
    if len(headers) < 7:
        problem(f"only {len(headers)} GUID declarations found in {include_dir}")
    for name, (path, value) in headers.items():
        if name not in declared:
            problem(f"{dec}: {name} ({path}) is not declared")
        elif declared[name] != value:
            problem(f"{dec}: {name} is not the value of {path}")
    for name in declared:
        if name not in headers:
            problem(f"{dec}: {name} is declared by no header of Include/")
    return set(declared), {os.path.relpath(dec, package)}


USAGES = {"CONSUMES", "SOMETIMES_CONSUMES", "PRODUCES", "SOMETIMES_PRODUCES", "TO_START",
          "BY_START", "UNDEFINED"}


def check_pe(path, target):
    data = open(path, "rb").read()
    if data[:2] != b"MZ" or len(data) < 0x40:
        problem(f"{path} ({target}): not a PE image")
        return
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        problem(f"{path} ({target}): no PE signature")
        return
    machine = struct.unpack_from("<H", data, pe + 4)[0]
    magic, = struct.unpack_from("<H", data, pe + 24)
    subsystem, = struct.unpack_from("<H", data, pe + 24 + 68)
    if machine != 0x8664 or magic != 0x20B or subsystem != 11:
        problem(f"{path} ({target}): machine {machine:#x}, magic {magic:#x}, subsystem "
                f"{subsystem}; a DXE_DRIVER is x64 (0x8664) PE32+ (0x20b) subsystem 11")


def check_inf(package, inf, declared, file_guid):
    s = sections(inf)
    d = defines(inf, s.get("Defines", []))
    named = {os.path.relpath(inf, package)}
    for key in ("INF_VERSION", "BASE_NAME", "FILE_GUID", "MODULE_TYPE", "VERSION_STRING"):
        if key not in d:
            problem(f"{inf}: no {key}")
    if d.get("FILE_GUID", "").upper() != file_guid.upper():
        problem(f"{inf}: FILE_GUID {d.get('FILE_GUID')} is not the driver's {file_guid}")
    if d.get("MODULE_TYPE") != "DXE_DRIVER":
        problem(f"{inf}: MODULE_TYPE {d.get('MODULE_TYPE')}, not DXE_DRIVER")
    binaries = s.get("Binaries.X64", [])
    seen = set()
    for line, _ in binaries:
        fields = [f.strip() for f in line.split("|")]
        if len(fields) < 2:
            problem(f"{inf}: [Binaries.X64] '{line}' is not TYPE|FILE[|TARGET]")
            continue
        kind, name = fields[0], fields[1]
        target = fields[2] if len(fields) > 2 else "*"
        if target not in ("*", "DEBUG", "RELEASE", "NOOPT"):
            problem(f"{inf}: [Binaries.X64] target {target}")
        if kind not in ("PE32", "DXE_DEPEX"):
            problem(f"{inf}: [Binaries.X64] file type {kind} (a DXE driver has PE32 and DXE_DEPEX)")
        if "\\" in name or os.path.isabs(name) or ".." in name.split("/"):
            problem(f"{inf}: [Binaries.X64] {name} is not a path inside the module")
        path = os.path.join(os.path.dirname(inf), name)
        if not os.path.isfile(path):
            problem(f"{inf}: [Binaries.X64] {name} does not exist")
            continue
        named.add(os.path.relpath(path, package))
        seen.add((kind, target))
        if kind == "PE32":
            check_pe(path, target)
            if os.path.basename(name) != d.get("BASE_NAME", "") + ".efi":
                problem(f"{inf}: {name} is not named after BASE_NAME")
        elif kind == "DXE_DEPEX":
            depex = open(path, "rb").read()
            if not depex or depex[-1] != 0x08:
                problem(f"{inf}: {name} does not end with the depex END opcode")
    for target in ("RELEASE", "DEBUG"):
        for kind in ("PE32", "DXE_DEPEX"):
            if (kind, target) not in seen:
                problem(f"{inf}: no {kind} for {target}")
    packages = [line for line, _ in s.get("Packages", [])]
    if "AssetAreaPkg/AssetAreaPkg.dec" not in packages:
        problem(f"{inf}: [Packages] lacks AssetAreaPkg/AssetAreaPkg.dec")
    workspace = os.path.dirname(package)
    for dec in packages:
        if dec.startswith("AssetAreaPkg/") and not os.path.isfile(os.path.join(workspace, dec)):
            problem(f"{inf}: [Packages] {dec} is not in the package")
    usages = {}
    for section in ("Protocols", "Guids"):
        for line, comment in s.get(section, []):
            name = line.split()[0]
            if not (name in declared or name.startswith("gEfi")):
                problem(f"{inf}: {name} is declared neither here nor by MdePkg")
            words = [w.strip() for w in comment.split("##") if w.strip()]
            if not words or words[0] not in USAGES:
                problem(f"{inf}: {name} has no usage ({comment})")
                continue
            usages[name] = words[0]
    # The driver treats both services the same way: located when needed, and
    # without them it goes on (no settings written or read, no SMBIOS record).
    for name in ("gPlatformSettingsProtocolGuid", "gEfiSmbiosProtocolGuid"):
        if usages.get(name) != "SOMETIMES_CONSUMES":
            problem(f"{inf}: {name} is {usages.get(name)}, the driver treats it as optional")
    for name in ("gAssetDeviceProtocolGuid", "gPostErrorLogProtocolGuid"):
        if usages.get(name) != "CONSUMES":
            problem(f"{inf}: {name} is {usages.get(name)}, the driver requires it")
    if usages.get("gEfiStatusCodeRuntimeProtocolGuid") != "SOMETIMES_CONSUMES":
        problem(f"{inf}: the status code protocol (the DEBUG image's reports) is not SOMETIMES_CONSUMES")
    if usages.get("gAssetAreaProtocolGuid") != "PRODUCES":
        problem(f"{inf}: gAssetAreaProtocolGuid is not PRODUCES")
    return named


def check_dsc(package):
    dsc = os.path.join(package, "AssetAreaPkg.dsc")
    s = sections(dsc)
    d = defines(dsc, s.get("Defines", []))
    for key in ("PLATFORM_NAME", "PLATFORM_GUID", "PLATFORM_VERSION", "DSC_SPECIFICATION",
                "OUTPUT_DIRECTORY", "SUPPORTED_ARCHITECTURES", "BUILD_TARGETS"):
        if key not in d:
            problem(f"{dsc}: no {key}")
    if not REGISTRY.match(d.get("PLATFORM_GUID", "")):
        problem(f"{dsc}: PLATFORM_GUID is not in registry form")
    if "X64" not in d.get("SUPPORTED_ARCHITECTURES", "").split("|"):
        problem(f"{dsc}: X64 not supported")
    if set(d.get("BUILD_TARGETS", "").split("|")) != {"DEBUG", "RELEASE"}:
        problem(f"{dsc}: BUILD_TARGETS is not DEBUG|RELEASE")
    infs = []
    for line, _ in s.get("Components.X64", []):
        path = os.path.join(os.path.dirname(package), line.split()[0])
        if not os.path.isfile(path):
            problem(f"{dsc}: component {line} does not exist")
        else:
            infs.append(path)
    if not infs:
        problem(f"{dsc}: no components")
    return infs, {os.path.relpath(dsc, package)}


def check_guide(package, guide):
    """The guide's ```ini blocks: every AssetAreaPkg/ path is a package file."""
    text = open(guide, encoding="utf-8").read()
    blocks = re.findall(r"```ini\n(.*?)```", text, re.S)
    paths = set()
    for block in blocks:
        paths.update(re.findall(r"\bAssetAreaPkg/[\w./-]+", block))
    if not any(p.endswith(".inf") for p in paths):
        problem(f"{guide}: no DSC/FDF line names the package's .inf")
    for path in sorted(paths):
        if not os.path.isfile(os.path.join(os.path.dirname(package), path)):
            problem(f"{guide}: {path} is no file of the installed package")


def main():
    build, work, dest, file_guid, guide = sys.argv[1:6]
    prefix = os.path.join(work, "prefix")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    run = subprocess.run(["cmake", "--install", build, "--prefix", prefix, "--component",
                          "AssetAreaPkg"], capture_output=True, text=True)
    if run.returncode != 0:
        print(f"cmake --install failed:\n{run.stdout}{run.stderr}")
        return 1
    package = os.path.join(prefix, dest)
    if os.path.basename(package) != "AssetAreaPkg" or not os.path.isdir(package):
        print(f"no AssetAreaPkg/ at {package}")
        return 1
    include_dir = os.path.join(package, "Include")
    declared, named = check_dec(package, include_dir)
    infs, dsc_named = check_dsc(package)
    named |= dsc_named
    for inf in infs:
        named |= check_inf(package, inf, declared, file_guid)
    check_guide(package, guide)
    for root, _, files in os.walk(package):
        for name in files:
            rel = os.path.relpath(os.path.join(root, name), package)
            if rel not in named and not rel.startswith("Include/") and rel != "License.txt":
                problem(f"{rel}: installed, but named by no .dec, .dsc or .inf")
    for text in PROBLEMS:
        print(text)
    if not PROBLEMS:
        print(f"{package}: .dec, .dsc, {len(infs)} module(s) and the guide's lines check out")
    return 1 if PROBLEMS else 0


if __name__ == "__main__":
    sys.exit(main())
