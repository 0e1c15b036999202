"""Keeps the whole box near a given share of busy time, counting whatever
else runs on it: one burner process per processor spins for a duty share of
every 10 ms and sleeps the rest, and the duty is steered every half second
towards the target from /proc/stat. When the box is already busier than the
target the burners idle.

    box_load.py TARGET_PERCENT

Prints "duty D busy B" lines as it steers; SIGTERM ends it and its burners."""

import multiprocessing
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from proc_figures import box_busy  # noqa: E402

PERIOD_S = 0.01


def burn(duty):
    while True:
        start = time.monotonic()
        share = duty.value
        while time.monotonic() - start < share * PERIOD_S:
            pass
        rest = PERIOD_S - (time.monotonic() - start)
        if rest > 0:
            time.sleep(rest)


def main(target):
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    duty = multiprocessing.Value("d", target / 100.0, lock=False)
    burners = [multiprocessing.Process(target=burn, args=(duty,), daemon=True) for _ in range(os.cpu_count())]
    for burner in burners:
        burner.start()
    before = box_busy()
    while True:
        time.sleep(0.5)
        now = box_busy()
        busy = 100.0 * (now[0] - before[0]) / max(1, now[1] - before[1])
        before = now
        duty.value = min(1.0, max(0.0, duty.value + 0.5 * (target - busy) / 100.0))
        print(f"duty {duty.value:.2f} busy {busy:.0f}", flush=True)


if __name__ == "__main__":
    main(float(sys.argv[1]))
