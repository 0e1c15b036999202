#!/usr/bin/env python3
"""The manual page against the program: its synopsis, summary and options are
the usage text that "vantrel-sarv --help" prints (tools/manpage.py --check),
its header names the program's version, and man(1) formats the page without
a warning, as lintian asks.

    manpage_test.py PROGRAM PAGE SOURCE_DIR"""
import os
import re
import shutil
import subprocess
import sys


def main(program, page, source_dir):
    failures = 0
    check = subprocess.run([sys.executable, os.path.join(source_dir, "tools", "manpage.py"), "--check", program, page],
                           capture_output=True, text=True, check=False)
    if check.returncode != 0:
        print(check.stdout + check.stderr)
        failures += 1
    with open(os.path.join(source_dir, "src", "server", "startup", "Version.h")) as f:
        version = re.search(r'kServerVersion = "([^"]+)"', f.read()).group(1)
    with open(page) as f:
        header = next((line for line in f if line.startswith(".TH ")), "")
    if f'"vantrel-sarv {version}"' not in header:
        print(f"{page}: the .TH line does not name vantrel-sarv {version}: {header}")
        failures += 1
    if shutil.which("man") is None:
        print("doc.manpage: no man(1): the page's formatting is not checked", file=sys.stderr)
        return 1 if failures else 0
    # lintian's own call: warnings on, 80 columns.
    env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
    formatted = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page],
                               capture_output=True, text=True, env=env, check=False)
    if formatted.returncode != 0 or formatted.stderr:
        print(f"man --warnings on {page}: {formatted.returncode}\n{formatted.stderr}")
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
