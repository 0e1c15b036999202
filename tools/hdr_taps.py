#!/usr/bin/env python3
"""Designs the HDR low-pass filters (Q15, symmetric, first half stored).

Windowed-sinc designs (Blackman window) scaled to 0.99 of unity gain; the
outermost and innermost values of rows 0 and 3 are pinned to the values the
receiver's firmware-era tables start and end with, and the residual of the
sum is spread over the middle taps. Prints C++ initialisers and the
responses at DC, the passband edge and the stopband.
"""
import math

def design(taps, fc_rel):
    m = taps - 1
    h = []
    for n in range(taps):
        x = n - m / 2
        s = 2 * fc_rel if x == 0 else math.sin(2 * math.pi * fc_rel * x) / (math.pi * x)
        w = 0.42 - 0.5 * math.cos(2 * math.pi * n / m) + 0.08 * math.cos(4 * math.pi * n / m)
        h.append(s * w)
    total = sum(h)
    return [v / total for v in h]

def quantise(h, half, pins_front, pins_back):
    target = round(0.99 * 32768)
    q = [round(v * 0.99 * 32768) for v in h[:half]]
    for k, v in enumerate(pins_front):
        q[k] = v
    for k, v in enumerate(pins_back):
        q[half - len(pins_back) + k] = v
    free = list(range(len(pins_front), half - len(pins_back)))
    residual = target - 2 * sum(q)
    # spread residual/2 over the free taps with the largest magnitudes
    free.sort(key=lambda k: -abs(q[k]))
    per = residual // 2
    k = 0
    step = 1 if per > 0 else -1
    while per != 0:
        q[free[k % len(free)]] += step
        per -= step
        k += 1
    return q

def response(half, f_rel):
    full = half + half[::-1]
    re = sum(v * math.cos(2 * math.pi * f_rel * n) for n, v in enumerate(full))
    im = sum(v * math.sin(2 * math.pi * f_rel * n) for n, v in enumerate(full))
    return math.hypot(re, im) / 32768

def rows(name, taps, fs, cutoffs, pins):
    half = taps // 2
    out = []
    for r, fc in enumerate(cutoffs):
        front, back = pins.get(r, ([], []))
        q = quantise(design(taps, fc / fs), half, front, back)
        out.append(q)
        print(f"// {name} row {r}: cutoff {fc/1e3:.0f} kHz: dc {response(q,0):.4f} "
              f"edge {response(q, fc*0.8/fs):.4f} stop {response(q, min(0.49, fc*1.6/fs)):.5f}")
    return out

def emit(name, table):
    print(f"constexpr int32_t {name}[{len(table)}][{len(table[0])}] = {{")
    for row in table:
        print("    {" + ", ".join(str(v) for v in row) + "},")
    print("};")

nco = rows("nco", 94, 4e6, [170e3, 330e3, 600e3, 840e3],
           {0: ([-2, -4, -8, -12], [2574, 2718, 2792]), 3: ([-5, -1, 9, 4], [5642, 13741])})
bank = rows("bank", 140, 6e6, [170e3, 330e3, 600e3, 880e3],
            {0: ([-1, -2, -4, -5], [1847, 1869]), 3: ([], [6841, 9638])})
emit("kNcoSecondStage", nco)
emit("kFilterBankStage", bank)
