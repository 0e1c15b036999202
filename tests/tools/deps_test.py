#!/usr/bin/env python3
"""What 'make run' and 'make test' install on a fresh clone: the deps step
that each runs (read from 'make -n'), run again with --dry-run, which lists
every package of its groups, installed or not, and changes nothing. 'make
run' must list none of the test tools; 'make test' must list all of them.
And on a machine whose apt sources have no deb-src entry (made so in a mount
namespace) and a tree without CivetWeb's source, the step says which file it
would add to apt's sources and what that file would hold.

    deps_test.py SOURCE_DIR"""
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

NAME = "tools.deps"
SKIP = 77

# The tools only the tests use.
TEST_ONLY = {
    "chromium", "chromium-driver", "python3-selenium", "python3-websockets",
    "qemu-user", "g++-aarch64-linux-gnu",
    "zbar-tools", "python3-dnslib", "python3-zeroconf", "avahi-daemon", "avahi-utils", "bind9-dnsutils",
    "curl", "lintian", "systemd", "libgtest-dev", "libgmock-dev", "libbenchmark-dev",
    "python3-numpy", "python3-scipy", "clang-14",
}


def deps_command(source_dir, target):
    """The deps step's command line in 'make -n TARGET'."""
    out = subprocess.run(["make", "-n", "-C", source_dir, target], capture_output=True, text=True, check=False)
    lines = [line for line in out.stdout.splitlines() if "tools/deps.sh" in line]
    if len(lines) != 1:
        raise SystemExit(f"{NAME}: 'make -n {target}' runs the deps step {len(lines)} times:\n{out.stdout}{out.stderr}")
    return shlex.split(lines[0])


def dry_run(source_dir, command):
    """The packages per group, and the other lines, of a dry run."""
    argv = [command[0], "--dry-run"] + command[1:]
    out = subprocess.run(argv, cwd=source_dir, capture_output=True, text=True, check=False)
    if out.returncode != 0:
        raise SystemExit(f"{NAME}: {' '.join(argv)} ended with {out.returncode}:\n{out.stdout}{out.stderr}")
    groups = {}
    for line in out.stdout.splitlines():
        m = re.match(r"deps: (\w+) needs: (.*)$", line)
        if m:
            groups[m.group(1)] = set(m.group(2).split())
    return groups, out.stdout


def apt_state():
    listing = sorted(os.listdir("/etc/apt/sources.list.d")) if os.path.isdir("/etc/apt/sources.list.d") else []
    arches = subprocess.run(["dpkg", "--print-foreign-architectures"], capture_output=True, text=True).stdout
    return listing, arches


# In the namespace: apt's sources without their deb-src entries, then the
# dry run of a tree that has no .deps/ yet.
NAMESPACE_SCRIPT = r"""
set -e
sources=$1 list=$2 deps=$3
mount --bind "$sources" /etc/apt/sources.list.d
if [ -f /etc/apt/sources.list ]; then mount --bind "$list" /etc/apt/sources.list; fi
exec "$deps" --dry-run run
"""


def deb_src_notice(source_dir):
    """The dry run's lines about apt's sources where they lack deb-src; None
    when this machine cannot show it (no root, no namespaces, no Debian
    entries to copy)."""
    if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        return None
    with tempfile.TemporaryDirectory() as tmp:
        sources = os.path.join(tmp, "sources.list.d")
        os.mkdir(sources)
        debian = False
        for path in glob.glob("/etc/apt/sources.list.d/*"):
            with open(path, errors="replace") as f:
                text = f.read()
            if "deb-src" not in text:
                shutil.copy(path, sources)
                debian = debian or "deb.debian.org" in text
        listing = os.path.join(tmp, "sources.list")
        with open(listing, "w") as out:
            if os.path.exists("/etc/apt/sources.list"):
                with open("/etc/apt/sources.list", errors="replace") as f:
                    for line in f:
                        if not line.startswith("deb-src"):
                            out.write(line)
                            debian = debian or (line.startswith("deb ") and "debian" in line)
        if not debian:
            return None
        tree = os.path.join(tmp, "tree", "tools")
        os.makedirs(tree)
        shutil.copy(os.path.join(source_dir, "tools", "deps.sh"), tree)
        out = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", NAMESPACE_SCRIPT, "deps",
                              sources, listing, os.path.join(tree, "deps.sh")],
                             capture_output=True, text=True, check=False)
        return out.stdout + out.stderr


def main(source_dir):
    if shutil.which("dpkg-query") is None or shutil.which("make") is None:
        print(f"{NAME}: skipped: needs make and dpkg", file=sys.stderr)
        return SKIP
    failures = []
    before = apt_state()

    run_groups, run_out = dry_run(source_dir, deps_command(source_dir, "run"))
    if set(run_groups) != {"run"}:
        failures.append(f"'make run' installs the groups {sorted(run_groups)}, not only run")
    run_packages = set().union(*run_groups.values()) if run_groups else set()
    for package in sorted(run_packages):
        if package in TEST_ONLY or package.endswith(":arm64"):
            failures.append(f"'make run' would install the test tool {package}")
    if "arm64" in run_out:
        failures.append("'make run' would add the arm64 architecture")

    test_groups, _ = dry_run(source_dir, deps_command(source_dir, "test"))
    test_packages = set().union(*test_groups.values()) if test_groups else set()
    for package in sorted(TEST_ONLY - test_packages):
        failures.append(f"'make test' does not install {package}")
    if not run_packages <= test_packages:
        failures.append(f"'make test' lacks what 'make run' needs: {sorted(run_packages - test_packages)}")

    notice = deb_src_notice(source_dir)
    if notice is None:
        print(f"{NAME}: the deb-src notice is not checked here (needs root, mount namespaces, Debian's sources)")
    else:
        print(notice)
        if not re.search(r"deps: apt's sources have no deb-src entry; would add "
                         r"/etc/apt/sources\.list\.d/vantrel-deb-src\.(sources|list)", notice):
            failures.append("without deb-src entries the deps step does not say which file it adds")
        if not re.search(r"^deps:   (Types: deb-src|deb-src )", notice, re.M):
            failures.append("the deps step does not show the deb-src entries it adds")

    if apt_state() != before:
        failures.append(f"a dry run changed apt's configuration: {before} -> {apt_state()}")
    print(run_out)
    for failure in failures:
        print(f"{NAME}: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
