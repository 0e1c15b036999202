"""RDS encoder for the decoder's tests, written from the broadcast standard's
group layouts (IEC 62106): blocks of 16 information bits, a 10-bit checkword
of the (26,16) code with generator x^10+x^8+x^7+x^5+x^4+x^3+1 and the offset
word of the block's place (C' for the third block of version B groups).

Input (argv[1]): JSON with "timeline", a list of on-air periods:
  {"groups": N, "schedule": ["0A", "2A", ...], "station": {...}, "clock": {...}}
Each period sends N groups, cycling through its schedule (a group type that
the station cannot send is skipped); a clock group 4A replaces the slot due
whenever a new minute has begun. Texts are hex strings of RDS bytes.

Output (argv[2]), little-endian:
  "RDSE", uint32 group count, uint32 bit count,
  per group: uint16 period, uint16 type code (2 x type + version),
             4 x uint16 information words, 4 x uint32 26-bit blocks,
  then one int8 per bit: +100 for a 0, -100 for a 1 (the soft value 1.0).
"""
import json
import struct
import sys

import numpy as np

GENERATOR = (1 << 10) | (1 << 8) | (1 << 7) | (1 << 5) | (1 << 4) | (1 << 3) | 1
OFFSET = {"A": 0x0FC, "B": 0x198, "C": 0x168, "C'": 0x350, "D": 0x1B4}
GROUP_SECONDS = 104 / 1187.5
RT_PLUS_AID = 0x4BD7


def checkwords():
    """Remainder of info * x^10 divided by the generator, over GF(2), for
    every 16-bit information word at once (long division, bit 25 first)."""
    reg = np.arange(65536, dtype=np.uint32) << 10
    for k in range(25, 9, -1):
        reg ^= ((reg >> k) & 1) * np.uint32(GENERATOR << (k - 10))
    return (reg & 0x3FF).tolist()


CHECKWORDS = checkwords()


def block(info, offset):
    return (info << 10) | (CHECKWORDS[info] ^ OFFSET[offset])


def text_bytes(hexstr, length, pad=0x20):
    b = bytes.fromhex(hexstr) if hexstr else b""
    return (b + bytes([pad]) * length)[:length]


def af_pairs(codes):
    """Method A list: the count code 224+n with the first frequency, then
    pairs, padded with the filler 205; an LF/MF frequency follows code 250
    in its own pair."""
    fm = [c for c in codes if not isinstance(c, list)]
    lfmf = [c[1] for c in codes if isinstance(c, list)]
    n = len(fm) + len(lfmf)
    seq = [224 + min(n, 25)] + fm
    if len(seq) % 2:
        seq.append(205)
    pairs = [(seq[i], seq[i + 1]) for i in range(0, len(seq), 2)]
    pairs += [(250, c) for c in lfmf]
    return pairs


class Station:
    def __init__(self, d):
        self.d = d
        self.pi = d["pi"]
        self.pty = d.get("pty", 0)
        self.tp = d.get("tp", 0)
        self.ta = d.get("ta", 0)
        self.ms = d.get("ms", 1)
        self.di = d.get("di", 0)
        self.ps = text_bytes(d.get("ps", ""), 8)
        self.af = af_pairs(d.get("af", [])) if d.get("af") else []
        self.rt_ab = d.get("rt_ab", 0)
        self.rt_a = self.rt_segments(d.get("rt"), 4, 64)
        self.rt_b = self.rt_segments(d.get("rt_2b"), 2, 32)
        self.ptyn = text_bytes(d.get("ptyn", ""), 8) if "ptyn" in d else None
        self.long_ps = text_bytes(d.get("long_ps", ""), 32, 0x0D) if "long_ps" in d else None
        self.ecc = d.get("ecc")
        self.language = d.get("language")
        self.pin = d.get("pin")
        self.rtplus = d.get("rtplus")
        self.eon = d.get("eon", [])
        self.counters = {}

    @staticmethod
    def rt_segments(hexstr, per, size):
        """The segments to send: up to and including the one that holds the
        carriage return of a text shorter than the whole."""
        if hexstr is None:
            return None
        b = bytes.fromhex(hexstr)[:size]
        if len(b) < size:
            b = b + b"\r"
        n = (len(b) + per - 1) // per
        b = (b + b" " * (n * per))[: n * per]
        return [b[i * per:(i + 1) * per] for i in range(n)]

    def next(self, key, n):
        i = self.counters.get(key, 0)
        self.counters[key] = i + 1
        return i % n

    def header(self, gtype, version, low5):
        return (gtype << 12) | (version << 11) | (self.tp << 10) | (self.pty << 5) | (low5 & 31)

    # Each builder returns the four information words, or None when the
    # station has nothing to send in that group.
    def g0(self, version):
        a = self.next("ps%d" % version, 4)
        flags = (self.ta << 4) | (self.ms << 3) | ((self.di >> (3 - a) & 1) << 2) | a
        b = self.header(0, version, flags)
        d = (self.ps[2 * a] << 8) | self.ps[2 * a + 1]
        if version:
            return [self.pi, b, self.pi, d]
        if self.af:
            hi, lo = self.af[self.next("af", len(self.af))]
        else:
            hi, lo = 224, 205  # no AF: count 0 and filler
        return [self.pi, b, (hi << 8) | lo, d]

    def g1(self):
        variants = []
        if self.ecc is not None:
            variants.append((0 << 12) | (self.ecc & 0xFF))
        if self.language is not None:
            variants.append((3 << 12) | (self.language & 0xFF))
        if not variants and self.pin is None:
            return None
        c = variants[self.next("1a", len(variants))] if variants else 0
        day, hour, minute = self.pin if self.pin else (0, 0, 0)
        return [self.pi, self.header(1, 0, 0), c, (day << 11) | (hour << 6) | minute]

    def g2(self, version):
        segs = self.rt_b if version else self.rt_a
        if not segs:
            return None
        a = self.next("rt%d" % version, len(segs))
        b = self.header(2, version, (self.rt_ab << 4) | a)
        s = segs[a]
        if version:
            return [self.pi, b, self.pi, (s[0] << 8) | s[1]]
        return [self.pi, b, (s[0] << 8) | s[1], (s[2] << 8) | s[3]]

    def g3(self):
        if not self.rtplus:
            return None
        code = self.rtplus["group"]
        return [self.pi, self.header(3, 0, code), 0x0000, RT_PLUS_AID]

    def grtplus(self):
        p = self.rtplus
        t1, s1, l1 = p.get("tag1", [1, 0, 1])
        t2, s2, l2 = p.get("tag2", [4, 0, 1])
        toggle, running = p.get("toggle", 0), p.get("running", 1)
        b = self.header(p["group"] >> 1, p["group"] & 1, (toggle << 4) | (running << 3) | (t1 >> 3))
        c = ((t1 & 7) << 13) | (s1 << 7) | ((l1 - 1) << 1) | (t2 >> 5)
        d = ((t2 & 31) << 11) | (s2 << 5) | (l2 - 1)
        return [self.pi, b, c, d]

    def g10(self):
        if self.ptyn is None:
            return None
        a = self.next("ptyn", 2)
        t = self.ptyn[4 * a:4 * a + 4]
        return [self.pi, self.header(10, 0, a), (t[0] << 8) | t[1], (t[2] << 8) | t[3]]

    def g14(self, version):
        if not self.eon:
            return None
        e = self.eon[self.next("eon%d" % version, len(self.eon))]
        tp, ta = e.get("tp", 0), e.get("ta", 0)
        if version:
            return [self.pi, self.header(14, 1, (tp << 4) | (ta << 3)), self.pi, e["pi"]]
        items = []
        ps = text_bytes(e.get("ps", ""), 8)
        for v in range(4):
            items.append((v, (ps[2 * v] << 8) | ps[2 * v + 1]))
        if "af" in e:
            items.append((4, ((224 + 1) << 8) | e["af"]))
        for i, (tuned, mapped) in enumerate(e.get("mapped", [])):
            items.append((5 + min(i, 3), (tuned << 8) | mapped))
        for tuned, mapped in e.get("mapped_am", []):
            items.append((9, (tuned << 8) | mapped))
        items.append((13, (e.get("pty", 0) << 11) | ta))
        v, c = items[self.next("eonitem%d" % e["pi"], len(items))]
        return [self.pi, self.header(14, 0, (tp << 4) | v), c, e["pi"]]

    def g15(self, version):
        if version:
            a = self.next("fbt", 4)
            b = self.header(15, 1, (self.ta << 4) | (self.ms << 3) | ((self.di >> (3 - a) & 1) << 2) | a)
            return [self.pi, b, self.pi, b]
        if self.long_ps is None:
            return None
        a = self.next("lps", 8)
        t = self.long_ps[4 * a:4 * a + 4]
        return [self.pi, self.header(15, 0, a), (t[0] << 8) | t[1], (t[2] << 8) | t[3]]

    def build(self, name):
        gtype, version = int(name[:-1]), 0 if name[-1] == "A" else 1
        if self.rtplus and (2 * gtype + version) == self.rtplus["group"]:
            return self.grtplus()
        builders = {
            (0, 0): lambda: self.g0(0), (0, 1): lambda: self.g0(1),
            (1, 0): self.g1, (2, 0): lambda: self.g2(0), (2, 1): lambda: self.g2(1),
            (3, 0): self.g3, (10, 0): self.g10,
            (14, 0): lambda: self.g14(0), (14, 1): lambda: self.g14(1),
            (15, 0): lambda: self.g15(0), (15, 1): lambda: self.g15(1),
        }
        f = builders.get((gtype, version))
        return f() if f else None


def clock_group(station, clock, minute_index):
    """Group 4A for the minute that has just begun."""
    total = clock["minutes"] + minute_index
    mjd = clock["mjd"] + total // 1440
    minutes = total % 1440
    hour, minute = divmod(minutes, 60)
    offset = clock.get("offset", 0)
    sign, mag = (1, -offset) if offset < 0 else (0, offset)
    b = station.header(4, 0, (mjd >> 15) & 3)
    c = ((mjd & 0x7FFF) << 1) | (hour >> 4)
    d = ((hour & 15) << 12) | (minute << 6) | (sign << 5) | (mag & 31)
    return [station.pi, b, c, d]


def encode(config):
    records = []
    for period_index, period in enumerate(config["timeline"]):
        station = Station(period["station"])
        schedule = period["schedule"]
        clock = period.get("clock")
        seconds = clock.get("second", 0.0) if clock else 0.0
        minute_index = 0
        slot = 0
        sent = 0
        while sent < period["groups"]:
            words = None
            name = None
            if clock is not None and seconds >= 60.0 * (minute_index + 1):
                minute_index += 1
                words, name = clock_group(station, clock, minute_index), "4A"
            else:
                for _ in range(len(schedule)):
                    name = schedule[slot % len(schedule)]
                    slot += 1
                    words = station.build(name)
                    if words is not None:
                        break
            if words is None:
                raise SystemExit("period %d: nothing to send" % period_index)
            version = 0 if name[-1] == "A" else 1
            third = "C'" if version else "C"
            blocks = [block(words[0], "A"), block(words[1], "B"), block(words[2], third), block(words[3], "D")]
            code = words[1] >> 11
            records.append((period_index, code, words, blocks))
            seconds += GROUP_SECONDS
            sent += 1
    return records


def main():
    config = json.load(open(sys.argv[1]))
    records = encode(config)
    out = bytearray(b"RDSE")
    out += struct.pack("<II", len(records), 104 * len(records))
    for period, code, words, blocks in records:
        out += struct.pack("<HH4H4I", period, code, *words, *blocks)
    # The bit stream, first-sent bit of each block first, in slices so that
    # hours of groups stay small in memory.
    blocks = np.array([blk for r in records for blk in r[3]], dtype=np.uint32)
    shifts = np.arange(25, -1, -1, dtype=np.uint32)
    with open(sys.argv[2], "wb") as f:
        f.write(bytes(out))
        for start in range(0, len(blocks), 65536):
            bits = (blocks[start:start + 65536, None] >> shifts) & 1
            f.write(np.where(bits.reshape(-1) == 1, -100, 100).astype(np.int8).tobytes())


if __name__ == "__main__":
    main()
