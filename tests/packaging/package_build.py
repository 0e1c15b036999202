#!/usr/bin/env python3
"""Builds the Debian package of this build directory, as 'make deb' does,
into a directory of its own, and checks what a user installs with it: its
name, version, runtime dependencies, maintainer scripts and files.

    package_build.py BUILD_DIR PACKAGE_DIR

The other packaging tests use the package it leaves in PACKAGE_DIR."""
import os
import re
import shutil
import sys

from package_files import need_tools, run

NAME = "packaging.build"

# What the package holds, beyond the directories that lead to them.
EXPECTED_FILES = {
    "./usr/bin/vantrel-sarv",
    "./usr/share/vantrel/webapp/index.html",
    "./usr/share/vantrel/webapp/app.js",
    "./usr/share/vantrel/firmware/README.md",
    "./usr/share/man/man1/vantrel-sarv.1.gz",
    "./usr/lib/systemd/system/vantrel-sarv.service",
    "./usr/lib/udev/rules.d/60-vantrel-sarv.rules",
    "./usr/lib/sysusers.d/vantrel-sarv.conf",
    "./usr/share/doc/vantrel-sarv/copyright",
    "./usr/share/doc/vantrel-sarv/changelog.Debian.gz",
    "./usr/share/doc/vantrel-sarv/README.md",
}


def field(deb, name):
    code, out = run(["dpkg-deb", "-f", deb, name])
    return out.strip() if code == 0 else ""


def check(deb, version):
    failures = []
    if field(deb, "Package") != "vantrel-sarv":
        failures.append(f"Package is {field(deb, 'Package')!r}")
    if field(deb, "Version") != version:
        failures.append(f"Version is {field(deb, 'Version')!r}, the program says {version!r}")
    depends = [d.strip().split(" ")[0] for d in field(deb, "Depends").split(",")]
    for library in ("libssl3", "libusb-1.0-0", "libavahi-client3", "adduser"):
        if library not in depends:
            failures.append(f"Depends lacks {library}: {depends}")
    # CivetWeb and PFFFT are compiled in; Debian's civetweb cannot serve.
    if any(d.startswith("libcivetweb") or d.startswith("libpffft") for d in depends):
        failures.append(f"Depends names a library that is compiled in: {depends}")

    code, listing = run(["dpkg-deb", "-c", deb])
    entries = {}
    for line in listing.splitlines():
        parts = line.split(None, 5)
        path = parts[5].split(" -> ")[0]
        entries[path.rstrip("/") if path != "./" else path] = (parts[0], parts[1])
    for path in sorted(EXPECTED_FILES - set(entries)):
        failures.append(f"the package lacks {path}")
    for path, (mode, owner) in sorted(entries.items()):
        if owner != "root/root":
            failures.append(f"{path} is owned by {owner}")
        if path.startswith(("./etc", "./var", "./usr/local", "./home", "./tmp")):
            failures.append(f"{path}: a package ships nothing there")
    if entries.get("./usr/bin/vantrel-sarv", ("",))[0] != "-rwxr-xr-x":
        failures.append(f"/usr/bin/vantrel-sarv has mode {entries.get('./usr/bin/vantrel-sarv')}")

    work = os.path.join(os.path.dirname(deb), "control")
    shutil.rmtree(work, ignore_errors=True)
    run(["dpkg-deb", "-e", deb, work])
    for script in ("postinst", "prerm", "postrm"):
        path = os.path.join(work, script)
        if not os.access(path, os.X_OK):
            failures.append(f"no executable {script}")
    return failures


def main(build_dir, package_dir):
    need_tools(NAME, "cpack", "dpkg-deb", "dpkg-shlibdeps", "file")
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "src", "server", "startup", "Version.h")) as f:
        version = re.search(r'kServerVersion = "([^"]+)"', f.read()).group(1)
    shutil.rmtree(package_dir, ignore_errors=True)
    os.makedirs(package_dir)
    code, out = run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
                     "-B", package_dir, "-D", f"CPACK_OUTPUT_FILE_PREFIX={package_dir}"])
    print(out)
    debs = [f for f in os.listdir(package_dir) if f.endswith(".deb")]
    if code != 0 or len(debs) != 1:
        print(f"{NAME}: cpack ended with {code} and made {debs}", file=sys.stderr)
        return 1
    deb = os.path.join(package_dir, debs[0])
    failures = check(deb, version)
    for failure in failures:
        print(f"{NAME}: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
