#!/usr/bin/env python3
"""systemd-analyze verify accepts the package's unit as it is installed: in a
mount namespace where the unpacked package's program, unit and manual page
stand in their places (verify looks for the program the unit starts and asks
man(1) for the page its Documentation= names), so nothing is installed on
this machine.

    unit_verify_test.py PACKAGE_DIR"""
import os
import shutil
import sys
import tempfile

from package_files import need_tools, run, skip, the_package, unpack

NAME = "packaging.unit"
UNIT = "usr/lib/systemd/system/vantrel-sarv.service"

# In the namespace: the package's directories laid over the real ones
# (read-only overlays), then verify on the unit at its installed path.
NAMESPACE_SCRIPT = r"""
set -e
root=$1
for dir in /usr/bin /usr/lib/systemd/system /usr/share/man/man1; do
    mount -t overlay overlay -o "lowerdir=$root$dir:$dir" "$dir"
done
exec systemd-analyze verify /usr/lib/systemd/system/vantrel-sarv.service
"""


def main(package_dir):
    need_tools(NAME, "systemd-analyze", "unshare", "dpkg-deb")
    if os.geteuid() != 0 or run(["unshare", "-m", "true"])[0] != 0:
        skip(NAME, "needs root and mount namespaces to lay the package over /usr")
    deb = the_package(NAME, package_dir)
    tmp = tempfile.mkdtemp(prefix="vantrel-unit-")
    try:
        unpack(deb, tmp)
        if not os.path.exists(os.path.join(tmp, UNIT)):
            print(f"{NAME}: the package has no {UNIT}", file=sys.stderr)
            return 1
        code, out = run(["unshare", "-m", "--propagation", "private", "sh", "-c", NAMESPACE_SCRIPT, "verify", tmp])
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(out)
    # verify also reports on other units it loads on the way; only this
    # unit's lines count.
    own = [line for line in out.splitlines() if "vantrel-sarv" in line]
    if code != 0 or own:
        print(f"{NAME}: systemd-analyze verify ended with {code}: {own}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
