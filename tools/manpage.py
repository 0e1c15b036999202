#!/usr/bin/env python3
"""Keeps the manual page's synopsis, summary and options the program's own
usage text.

    tools/manpage.py --check PROGRAM PAGE   exit 1 (with a diff) when they differ
    tools/manpage.py --write PROGRAM PAGE   rewrite those parts of PAGE

PROGRAM is the built vantrel-sarv (its --help is read); PAGE the manual page
(doc/vantrel-sarv.1). The page marks each part it takes from the usage text
with a pair of comment lines,
    .\\" BEGIN USAGE name
    .\\" END USAGE
where name is synopsis, summary or options; everything else on the page is
written by hand."""

import difflib
import re
import subprocess
import sys

BEGIN = re.compile(r'^\.\\" BEGIN USAGE (\w+)$')
END = '.\\" END USAGE'


def escape(text):
    """Text as roff prints it: backslashes and hyphens escaped, and no line
    taken for a request."""
    return text.replace("\\", "\\e").replace("-", "\\-")


def line_safe(line):
    return "\\&" + line if line.startswith((".", "'")) else line


def split_usage(usage):
    """The usage text's synopsis lines, summary paragraph and options, each
    option a (tag, description) pair."""
    lines = usage.rstrip("\n").split("\n")
    blank = lines.index("")
    synopsis = lines[:blank]
    rest = lines[blank + 1:]
    first_option = next(i for i, line in enumerate(rest) if line.startswith("  -"))
    summary = " ".join(line.strip() for line in rest[:first_option] if line.strip())
    options = []
    for line in rest[first_option:]:
        if line.startswith("  -"):
            # The tag ends where two spaces part it from its description.
            match = re.match(r"  (\S.*?)(?:  +(\S.*))?$", line)
            options.append([match.group(1), match.group(2) or ""])
        elif line.strip():
            if not line.startswith("   "):
                raise ValueError(f"usage line neither an option nor a continuation: {line!r}")
            options[-1][1] = (options[-1][1] + " " + line.strip()).strip()
    return synopsis, summary, options


def tag_roff(tag):
    """Option names bold, their values italic."""
    words = []
    for word in tag.split(" "):
        tail = ""
        if word.endswith(","):
            word, tail = word[:-1], ","
        if word.startswith("-"):
            words.append(f"\\fB{escape(word)}\\fR{tail}")
        elif word == "...":
            words.append(word + tail)
        else:
            words.append(f"\\fI{escape(word)}\\fR{tail}")
    return " ".join(words)


def generate(usage):
    synopsis, summary, options = split_usage(usage)
    # "usage: " and the spaces under it begin every synopsis line.
    parts = {
        "synopsis": [".nf"] + [line_safe(escape(line[7:])) for line in synopsis] + [".fi"],
        "summary": [line_safe(escape(summary))],
        "options": [],
    }
    for tag, description in options:
        parts["options"] += [".TP", line_safe(tag_roff(tag)), line_safe(escape(description))]
    return parts


def rewrite(page, parts):
    out, name = [], None
    seen = set()
    for line in page.split("\n"):
        begin = BEGIN.match(line)
        if name is None:
            out.append(line)
            if begin:
                name = begin.group(1)
                if name not in parts:
                    raise ValueError(f"the page names an unknown usage part {name!r}")
                seen.add(name)
                out += parts[name]
        elif line == END:
            out.append(line)
            name = None
    if name is not None:
        raise ValueError(f"usage part {name!r} has no END USAGE line")
    missing = set(parts) - seen
    if missing:
        raise ValueError(f"the page lacks the usage parts {sorted(missing)}")
    return "\n".join(out)


def main(argv):
    if len(argv) != 4 or argv[1] not in ("--check", "--write"):
        sys.stderr.write(__doc__)
        return 2
    mode, program, path = argv[1:]
    run = subprocess.run([program, "--help"], capture_output=True, text=True, check=False)
    if run.returncode != 0:
        sys.stderr.write(f"{program} --help ended with {run.returncode}\n{run.stderr}")
        return 1
    with open(path, encoding="utf-8") as f:
        page = f.read()
    wanted = rewrite(page, generate(run.stdout))
    if mode == "--write":
        if wanted != page:
            with open(path, "w", encoding="utf-8") as f:
                f.write(wanted)
        return 0
    if wanted == page:
        return 0
    sys.stdout.writelines(difflib.unified_diff(page.splitlines(True), wanted.splitlines(True),
                                               path, "from " + program + " --help"))
    sys.stdout.write(f"\n{path} differs from the usage text: run tools/manpage.py --write {program} {path}\n")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
