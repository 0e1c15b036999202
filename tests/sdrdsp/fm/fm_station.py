"""FM station generator for the decoder's tests: RDS groups from
rds_encoder.py (beside this file), differentially coded and biphase shaped
as the broadcast standard says (impulse pairs filtered by cos(pi f td / 4)
up to 2/td), on 57 kHz locked to the pilot's third harmonic, in phase
(sin 3θ for a pilot sin θ) or in quadrature (cos 3θ); left and right audio
with 50 us pre-emphasis on the 38 kHz subcarrier (sin 2θ); a 9 % pilot;
FM with 75 kHz for 1.0; complex baseband at the chosen rate; AWGN at a
CNR in 200 kHz; a carrier offset and a second ray as options.

Input (argv[1]): JSON {"timeline": [...] as rds_encoder.py takes,
  "signal": {"rate", "seconds", "seed", "pilot", "injection", "quadrature",
             "left": [[hz, amplitude], ...], "right": [...], "cnr_db" (null:
             no noise), "offset_hz", "echo": [delay samples, gain] or null,
             "rds_start": seconds of silence on the subcarrier before the
             first group}}
Output (argv[2]), little-endian: "FMST", uint32 samples, uint32 groups,
  per group: uint16 period, uint16 type code, 4 x uint16 words, float64
  start time in seconds; then float32 I, then float32 Q.
"""
import json
import struct
import sys
from fractions import Fraction
from pathlib import Path

import numpy as np
from scipy import signal

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by hand; the tests add the source folder
import rds_encoder  # noqa: E402

BIT_RATE = 1187.5
BASE_RATE = 228000.0  # 192 samples per bit
PER_BIT = 192


def rds_waveform(bits, n, start):
    """Biphase symbols of the differentially coded bits, unit peak, n samples
    at BASE_RATE, the first bit starting at sample `start`."""
    d = np.bitwise_xor.accumulate(bits.astype(np.int8)) if len(bits) else bits
    a = np.where(d == 1, 1.0, -1.0)
    train = np.zeros(n)
    pos = start + np.arange(len(a)) * PER_BIT
    keep = pos + PER_BIT // 2 < n
    train[pos[keep]] += a[keep]
    train[pos[keep] + PER_BIT // 2] -= a[keep]
    spec = np.fft.rfft(train)
    f = np.fft.rfftfreq(n, 1.0 / BASE_RATE)
    td = 1.0 / BIT_RATE
    shape = np.where(f <= 2.0 / td, np.cos(np.pi * f * td / 4.0), 0.0)
    wave = np.fft.irfft(spec * shape, n)
    peak = np.max(np.abs(wave)) if n else 1.0
    return wave / (peak if peak > 0 else 1.0)


def preemphasised_tone(tones, t):
    """Sines through the 50 us pre-emphasis H(f) = 1 + j 2 pi f tau, exactly."""
    x = np.zeros_like(t)
    for hz, amp in tones:
        h = 1 + 2j * np.pi * hz * 50e-6
        x += amp * np.abs(h) * np.sin(2 * np.pi * hz * t + np.angle(h))
    return x


def main():
    config = json.load(open(sys.argv[1]))
    sig = config["signal"]
    rate = float(sig["rate"])
    seconds = float(sig["seconds"])
    rng = np.random.default_rng(sig.get("seed", 1))
    n_base = int(round(seconds * BASE_RATE))
    t = np.arange(n_base) / BASE_RATE
    theta = 2 * np.pi * 19000.0 * t

    pilot = float(sig.get("pilot", 0.09))
    injection = float(sig.get("injection", 0.0))
    records = rds_encoder.encode(config) if config.get("timeline") else []
    rds_start = int(round(float(sig.get("rds_start", 0.0)) * BASE_RATE))
    if records and injection > 0:
        blocks = np.array([blk for r in records for blk in r[3]], dtype=np.uint32)
        bits = ((blocks[:, None] >> np.arange(25, -1, -1, dtype=np.uint32)) & 1).reshape(-1)
        rds = rds_waveform(bits, n_base, rds_start)
        carrier = np.cos(3 * theta) if sig.get("quadrature") else np.sin(3 * theta)
        rds_part = injection * rds * carrier
    else:
        rds_part = 0.0

    left = preemphasised_tone(sig.get("left", []), t)
    right = preemphasised_tone(sig.get("right", []), t)
    audio = 1.0 - pilot - injection
    if pilot > 0:
        mpx = audio * ((left + right) / 2 + (left - right) / 2 * np.sin(2 * theta)) + pilot * np.sin(theta)
    else:
        mpx = audio * (left + right) / 2
    mpx = mpx + rds_part

    ratio = Fraction(rate / BASE_RATE).limit_denominator(2000)
    if ratio != 1:
        mpx = signal.resample_poly(mpx, ratio.numerator, ratio.denominator)
    n = len(mpx)
    tt = np.arange(n) / rate
    phase = 2 * np.pi * 75000.0 * np.cumsum(mpx) / rate
    phase += 2 * np.pi * float(sig.get("offset_hz", 0.0)) * tt
    z = np.exp(1j * phase)
    echo = sig.get("echo")
    if echo:
        delay, gain = int(echo[0]), complex(echo[1])
        z[delay:] += gain * z[:-delay]
    cnr = sig.get("cnr_db")
    if cnr is not None:
        noise_power = 10 ** (-float(cnr) / 10) * rate / 200000.0
        z += np.sqrt(noise_power / 2) * (rng.standard_normal(n) + 1j * rng.standard_normal(n))

    out = bytearray(b"FMST")
    out += struct.pack("<II", n, len(records))
    for k, (period, code, words, _) in enumerate(records):
        out += struct.pack("<HH4Hd", period, code, *words, rds_start / BASE_RATE + k * 104 / BIT_RATE)
    with open(sys.argv[2], "wb") as f:
        f.write(bytes(out))
        f.write(z.real.astype("<f4").tobytes())
        f.write(z.imag.astype("<f4").tobytes())


if __name__ == "__main__":
    main()
