#!/usr/bin/env python3
"""Installs the desktop files of a build (cmake --install, component "desktop") into a folder of
its own and checks them as a desktop reads them: each application entry passes
desktop-file-validate, and the icon it names resolves in the hicolor theme of that prefix, as a
scalable SVG and as a PNG of each fixed size, each PNG of the size its folder names.

usage: check-installed-desktop.py BUILD_DIR WORK_DIR DESKTOP_FILE_VALIDATE
"""

import configparser
import os
import shutil
import struct
import subprocess
import sys

SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def main():
    build, work, validate = sys.argv[1:4]
    prefix = os.path.join(work, "prefix")
    shutil.rmtree(work, ignore_errors=True)
    subprocess.run(["cmake", "--install", build, "--prefix", prefix, "--component", "desktop"], check=True,
                   stdout=subprocess.DEVNULL)
    faults = []
    applications = os.path.join(prefix, "share", "applications")
    entries = sorted(n for n in os.listdir(applications) if n.endswith(".desktop")) if os.path.isdir(applications) else []
    if not entries:
        faults.append("no desktop entry installed")
    hicolor = os.path.join(prefix, "share", "icons", "hicolor")
    for name in entries:
        path = os.path.join(applications, name)
        checked = subprocess.run([validate, path], capture_output=True, text=True)
        if checked.returncode != 0 or checked.stdout.strip():
            faults.append(f"{name}: desktop-file-validate: {(checked.stdout + checked.stderr).strip()}")
        entry = configparser.ConfigParser(interpolation=None, strict=False)
        entry.optionxform = str
        entry.read(path, encoding="utf-8")
        icon = entry.get("Desktop Entry", "Icon", fallback="")
        if not icon or os.sep in icon:
            faults.append(f"{name}: names no icon of the theme (Icon={icon})")
            continue
        svg = os.path.join(hicolor, "scalable", "apps", icon + ".svg")
        if not os.path.isfile(svg) or b"<svg" not in open(svg, "rb").read(4096):
            faults.append(f"{name}: Icon={icon} has no scalable SVG ({svg})")
        for size in SIZES:
            png = os.path.join(hicolor, f"{size}x{size}", "apps", icon + ".png")
            if not os.path.isfile(png):
                faults.append(f"{name}: Icon={icon} has no {size}x{size} PNG")
            elif png_size(png) != (size, size):
                faults.append(f"{name}: {png} is {png_size(png)}, not {size}x{size}")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"{len(entries)} desktop entries, each icon resolves in hicolor")
    return 0


if __name__ == "__main__":
    sys.exit(main())
