#!/usr/bin/env python3
"""lintian on the package that packaging.build made: no error. Its warnings
and notes are printed, for the record, and do not fail the test.

    lintian_test.py PACKAGE_DIR"""
import sys

from package_files import need_tools, run, the_package

NAME = "packaging.lintian"


def main(package_dir):
    need_tools(NAME, "lintian")
    deb = the_package(NAME, package_dir)
    code, out = run(["lintian", "--info", "--display-info", deb])
    print(out)
    errors = [line for line in out.splitlines() if line.startswith("E: ")]
    for error in errors:
        print(f"{NAME}: {error}", file=sys.stderr)
    if code != 0 and not errors:
        print(f"{NAME}: lintian ended with {code}", file=sys.stderr)
        return 1
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
