#!/usr/bin/env python3
"""tools/check-layers.sh against copies of src/ with one include planted in
each: an edge back up the stack (which closes a cycle), an edge sideways
between two driver families (no cycle, but no rule allows it), and a new
folder that has no rule. The untouched copy passes.

    check_layers_test.py SOURCE_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile

NAME = "layers.planted_edges"

# name, file of src/ that gets the line (made when missing), line planted,
# texts the script's output must hold, whether it must name a cycle.
CASES = [
    ("untouched", None, None, ["every include points down"], False),
    ("server helper includes the Hub", "server/text/Utf8.h", '#include "server/hub/Hub.h"',
     ["src/server/text must not include src/server/hub: src/server/text/Utf8.h:"], True),
    ("platform includes its shared regions", "core/platform/Clock.h", '#include "core/platform/web_shm/Mutex.h"',
     ["src/core/platform must not include src/core/platform/web_shm: src/core/platform/Clock.h:"], True),
    ("session defined in spectrum", "server/spectrum/SpectrumModel.cpp", '  #  include "server/session/Session.h"',
     ["src/server/spectrum must not include src/server/session: src/server/spectrum/SpectrumModel.cpp:"], True),
    ("one driver family includes another", "core/device/airspy/AirspyDevice.cpp",
     '#include "core/device/rtlsdr/RtlSdrStatus.h"',
     ["src/core/device/airspy must not include src/core/device/rtlsdr: src/core/device/airspy/AirspyDevice.cpp:"],
     False),
    ("the codec asks the platform about the processor", "codec/RiceCoder.cpp",
     '#include "core/platform/CpuFeatures.h"',
     ["src/codec must not include src/core/platform: src/codec/RiceCoder.cpp:"], False),
    ("a folder with no rule", "server/extra/Extra.h", '#include "server/text/Json.h"',
     ["src/server/extra has no rule"], False),
    ("a folder with no rule that includes nothing", "server/extra/Extra.h", "#include <string>",
     ["src/server/extra has no rule"], False),
]


def run_case(source_dir, case):
    name, path, line, expected, cycle = case
    with tempfile.TemporaryDirectory() as tmp:
        shutil.copytree(os.path.join(source_dir, "src"), os.path.join(tmp, "src"))
        if path is not None:
            target = os.path.join(tmp, "src", path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "a", encoding="utf-8") as f:
                f.write("\n" + line + "\n")
        out = subprocess.run([os.path.join(source_dir, "tools", "check-layers.sh"), tmp],
                             capture_output=True, text=True, check=False)
    text = out.stdout + out.stderr
    failures = []
    if (out.returncode == 0) != (path is None):
        failures.append(f"ended with {out.returncode}")
    for want in expected:
        if want not in text:
            failures.append(f"does not say {want!r}")
    if ("has a cycle" in text) != cycle:
        failures.append("names a cycle" if not cycle else "names no cycle")
    return [f"{NAME}: {name}: {f}\n{text}" for f in failures]


def main():
    source_dir = os.path.abspath(sys.argv[1])
    failures = []
    for case in CASES:
        failures += run_case(source_dir, case)
    for f in failures:
        print(f)
    if failures:
        sys.exit(1)
    print(f"{NAME}: {len(CASES)} cases")


if __name__ == "__main__":
    main()
