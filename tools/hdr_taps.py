#!/usr/bin/python3
"""Designs the HDR low-pass filters (Q15, symmetric, first half stored).

Least-squares designs (numpy/scipy, Debian's python3) with the gain 0.99 of
unity, the passband flat and the band that folds onto the passband after
decimation to 2 MHz held down. The outermost and innermost values of rows 0
and 3 are pinned to the values the receiver's own tables start and end with;
the free taps are fitted around them and the sum is made exact by nudging
the free taps nearest the centre.

The filters run as 32-bit sums over 16-bit mixed samples, exact only while
full scale times the taps' magnitudes stays below 2^31 (for the NCO path's
second stage: the magnitudes of both stages combined). A row whose
least-squares design breaks that bound is designed instead as a minimax
linear programme with the bound as a constraint.

Prints the C++ initialisers and each row's response: ripple up to the
passband edge, the worst of the band that aliases onto the passband, the
-3 dB point and the share of the 32-bit bound used.

    /usr/bin/python3 tools/hdr_taps.py
"""
import numpy as np
from scipy import optimize, signal

GAIN_Q15 = round(0.99 * 32768)
SUM_LIMIT = 2**31 - 1 - 0x4000  # the largest sum before the rounding addend overflows
FIRST_STAGE = np.array([-39, -96, -30, 260, 497, 103, -1006, -1688, -188, 3954, 8704, 10816,
                        8704, 3954, -188, -1688, -1006, 103, 497, 260, -30, -96, -39], float)

# (passband edge Hz, stopband edge Hz, pinned front, pinned back) per row.
NCO = dict(taps=94, fs=4e6, decimation=2, rows=[
    (100e3, 250e3, [-2, -4, -8, -12], [2574, 2718, 2792]),
    (250e3, 420e3, [], []),
    (530e3, 680e3, [], []),
    (800e3, 1150e3, [-5, -1, 9, 4], [5642, 13741]),
])
BANK = dict(taps=140, fs=6e6, decimation=3, rows=[
    (100e3, 250e3, [-1, -2, -4, -5], [1847, 1869]),
    (250e3, 420e3, [], []),
    (530e3, 680e3, [], []),
    (800e3, 1150e3, [], [6841, 9638]),
])


def basis(f, taps, fs):
    """H(f) of the symmetric filter, one column per stored tap."""
    lags = np.arange(taps // 2) - (taps - 1) / 2
    return 2 * np.cos(2 * np.pi * np.outer(f, lags) / fs)


def pinned(half, front, back):
    fixed = {k: v for k, v in enumerate(front)}
    fixed.update({half - len(back) + k: v for k, v in enumerate(back)})
    return fixed, [j for j in range(half) if j not in fixed]


def finish(x, fixed, free):
    """Rounded, pinned values restored, the sum made exact near the centre."""
    q = np.round(x).astype(int)
    for j, v in fixed.items():
        q[j] = v
    residual = GAIN_Q15 - 2 * int(q.sum())
    for k in range(abs(residual) // 2):
        q[free[-1 - k % len(free)]] += 1 if residual > 0 else -1
    return [int(v) for v in q]


def magnitudes(taps):
    """Rows of the map from stored taps to the weights whose magnitudes
    bound the 32-bit sums: the full filter, or for the NCO path's second
    stage its convolution with the first stage at stride 2."""
    half = taps // 2
    if taps == 140:
        return np.eye(half) * 2 * 32768
    m = np.zeros((2 * (taps - 1) + len(FIRST_STAGE), half))
    for j in range(taps):
        m[2 * j:2 * j + len(FIRST_STAGE), j if j < half else taps - 1 - j] += FIRST_STAGE
    return m


def bound_share(q):
    """The share of the 32-bit bound a row uses (the second stage adds the
    first stage's rounding, half a unit per tap)."""
    m = magnitudes(2 * len(q))
    extra = sum(abs(v) for v in q) + 1 if len(q) == 47 else 0
    return (np.abs(m @ np.array(q, float)).sum() + extra) / SUM_LIMIT


def design_minimax(taps, fs, fp, fst, front, back, pass_tolerance=30.0, share=0.985):
    """Least stopband peak, the passband within pass_tolerance times it, the
    gain exact and the 32-bit bound kept."""
    half = taps // 2
    fixed, free = pinned(half, front, back)
    x0 = np.array([fixed.get(j, 0) for j in range(half)], float)
    m = magnitudes(taps)
    nf, na = len(free), m.shape[0]
    nv = nf + 1 + na  # free taps, the peak, one magnitude bound per weight
    rows, rhs = [], []

    def limit(coeffs, peak, value, aux=None):
        r = np.zeros(nv)
        r[:nf], r[nf] = coeffs, peak
        if aux is not None:
            r[nf + 1:] = aux
        rows.append(r)
        rhs.append(value)

    for b, tolerance, target in ((basis(np.linspace(fst, fs / 2, 600), taps, fs), 1.0, 0.0),
                                 (basis(np.linspace(0, fp, 150), taps, fs), pass_tolerance, GAIN_Q15)):
        base = b @ x0
        for k in range(b.shape[0]):
            limit(b[k, free], -tolerance, target - base[k])
            limit(-b[k, free], -tolerance, base[k] - target)
    base = m @ x0
    for k in range(na):
        unit = np.zeros(na)
        unit[k] = -1.0
        limit(m[k, free], 0.0, -base[k], unit)
        limit(-m[k, free], 0.0, base[k], unit)
    rounding = 40000 if taps == 94 else 0  # room for the first stage's rounding
    limit(np.zeros(nf), 0.0, SUM_LIMIT * share - rounding, np.ones(na))
    equal = np.zeros((1, nv))
    equal[0, :nf] = 2.0
    cost = np.zeros(nv)
    cost[nf] = 1.0
    result = optimize.linprog(cost, A_ub=np.array(rows), b_ub=np.array(rhs), A_eq=equal,
                              b_eq=[GAIN_Q15 - 2 * x0.sum()],
                              bounds=[(None, None)] * nf + [(0, None)] * (1 + na), method="highs")
    assert result.status == 0, result.message
    x = x0.copy()
    x[free] = result.x[:nf]
    return finish(x, fixed, free)


def design(taps, fs, fp, fst, front, back, stop_weight=3.0):
    q = design_least_squares(taps, fs, fp, fst, front, back, stop_weight)
    if bound_share(q) < 0.99:
        return q
    return design_minimax(taps, fs, fp, fst, front, back)


def design_least_squares(taps, fs, fp, fst, front, back, stop_weight):
    half = taps // 2

    a = np.vstack([basis(np.linspace(0, fp, 200), taps, fs),
                   stop_weight * basis(np.linspace(fst, fs / 2, 800), taps, fs)])
    d = np.concatenate([np.full(200, GAIN_Q15 / 32768), np.zeros(800)])
    fixed, free = pinned(half, front, back)
    x = np.array([fixed.get(j, 0) / 32768 for j in range(half)])
    # The gain as one heavily weighted row.
    rows = np.vstack([a[:, free], 1e4 * np.full(len(free), 2.0)])
    rhs = np.concatenate([d - a @ x, [1e4 * (GAIN_Q15 / 32768 - 2 * x.sum())]])
    x[free] = np.linalg.lstsq(rows, rhs, rcond=None)[0]
    return finish(x * 32768, fixed, free)


def response(q, fs, decimation, fp):
    full = np.array(q + q[::-1], float) / 32768
    w, h = signal.freqz(full, worN=16384, fs=fs)
    db = 20 * np.log10(np.abs(h) + 1e-15)
    return dict(gain=float(np.abs(h[0])), ripple_db=float(np.ptp(db[w <= fp])),
                alias_db=float(db[w >= fs / decimation - fp].max() - db[0]),
                minus3_hz=float(w[np.argmax(db < db[0] - 3)]))


def main():
    for name, spec in (("kHdrSecondStage", NCO), ("kHdrBankStage", BANK)):
        table = []
        for r, (fp, fst, front, back) in enumerate(spec["rows"]):
            q = design(spec["taps"], spec["fs"], fp, fst, front, back)
            table.append(q)
            m = response(q, spec["fs"], spec["decimation"], fp)
            print(f"// row {r}: gain {m['gain']:.4f}, ripple to {fp / 1e3:.0f} kHz {m['ripple_db']:.3f} dB, "
                  f"aliasing band {m['alias_db']:.1f} dB, -3 dB at {m['minus3_hz'] / 1e3:.0f} kHz, "
                  f"{100 * bound_share(q):.1f}% of the 32-bit bound")
        print(f"const int32_t {name}[kHdrBandwidthRows][{len(table[0])}] = {{")
        for q in table:
            print("    {" + ", ".join(str(v) for v in q) + "},")
        print("};")


if __name__ == "__main__":
    main()
