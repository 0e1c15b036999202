"""What the packaging tests share: the package that packaging.build made
(each test skips, with the skip code, when there is none), its unpacking
into a temporary root, and running commands with their output kept."""
import glob
import os
import shutil
import subprocess
import sys

SKIP = 77


def skip(name, why):
    print(f"{name}: skipped: {why}", file=sys.stderr)
    sys.exit(SKIP)


def run(argv, **kwargs):
    """Runs a command; its output (both streams) is returned with its code."""
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False, **kwargs)
    return done.returncode, done.stdout


def the_package(name, package_dir):
    """The one .deb in package_dir, or a skip when packaging.build made none."""
    debs = glob.glob(os.path.join(package_dir, "vantrel-sarv_*.deb"))
    if len(debs) != 1:
        skip(name, f"no package in {package_dir} (packaging.build makes it)")
    return debs[0]


def unpack(deb, root):
    code, out = run(["dpkg-deb", "-x", deb, root])
    if code != 0:
        raise SystemExit(f"dpkg-deb -x {deb}: {out}")


def need_tools(name, *tools):
    for tool in tools:
        if shutil.which(tool) is None:
            skip(name, f"no {tool}")
