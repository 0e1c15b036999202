"""Decoder of the server's spectrum (0x20), zoom (0x30) and window (0x40)
frames, written from the frame format alone. It keeps the previous row and
the adaptive model per tuner and kind, and refuses malformed frames.

    decoder = FrameDecoder()
    frame = decoder.decode(payload)   # dict, or raises FrameError
"""
import math
import struct

HEADER = 29
MAX_BINS = 8192
CONTEXTS = 4
SYMBOLS = 25
ESCAPE = 24


class FrameError(ValueError):
    pass


def initial_model():
    freq = []
    for k in range(CONTEXTS):
        row = [max(1, int(256.0 * math.exp(-s / (2 * k + 3)))) for s in range(ESCAPE)]
        row.append(4)
        freq.append(row)
    return freq, [sum(r) for r in freq]


def next_context(z):
    if z == 0:
        return 0
    if z <= 2:
        return 1
    if z <= 6:
        return 2
    return 3


class _Stream:
    """One tuner's frames of one kind."""

    def __init__(self):
        self.prev = None
        self.freq, self.total = initial_model()
        self.context = 0


class _Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def byte(self):
        if self.pos >= len(self.data):
            raise FrameError("residuals truncated")
        b = self.data[self.pos]
        self.pos += 1
        return b


def _median(a, b, c):
    return min(max(a + b - c, min(a, b)), max(a, b))


class FrameDecoder:
    def __init__(self):
        self.streams = {}

    def decode(self, payload):
        payload = bytes(payload)
        if len(payload) < HEADER:
            raise FrameError("header short: %d bytes" % len(payload))
        first = payload[0]
        kind, tuner = first >> 4, first & 15
        if kind not in (2, 3, 4):
            raise FrameError("kind %d is not a spectrum frame" % kind)
        flags, step_code, counter, tag, centre, span, floor10, n = struct.unpack_from("<BBHidd hH", payload, 1)
        if flags & ~3 or flags == 3:
            raise FrameError("flags 0x%x" % flags)
        if step_code not in (0, 1):
            raise FrameError("step code %d" % step_code)
        if n < 1 or n > MAX_BINS:
            raise FrameError("bin count %d outside 1..%d" % (n, MAX_BINS))
        stream = self.streams.setdefault((tuner, kind), _Stream())
        intra = bool(flags & 1)
        if intra:
            freq, total = initial_model()
            context = 0
        else:
            if stream.prev is None or len(stream.prev) != n:
                stream.prev = None
                raise FrameError("inter frame of %d bins without a previous row of that length" % n)
            freq = [list(r) for r in stream.freq]
            total = list(stream.total)
            context = stream.context
        try:
            row, context = self._residuals(payload[HEADER:], n, flags, stream.prev, freq, total, context)
        except FrameError:
            stream.prev = None  # only an intra frame can follow
            raise
        stream.prev, stream.freq, stream.total, stream.context = row, freq, total, context
        step = 0.25 if step_code == 1 else 0.5
        floor = floor10 / 10.0
        return {
            "kind": kind, "tuner": tuner, "flags": flags, "step": step, "counter": counter,
            "tag": tag, "centre": centre, "span": span, "floor10": floor10, "floor": floor,
            "n": n, "q": row, "values": [floor + q * step for q in row],
        }

    @staticmethod
    def _residuals(data, n, flags, prev, freq, total, context):
        reader = _Reader(data)
        code = 0
        for _ in range(4):
            code = (code << 8) | reader.byte()
        rng = 0xFFFFFFFF
        row = []
        for i in range(n):
            f = freq[context]
            r = rng // total[context]
            target = code // r
            cum = 0
            s = 0
            while s < SYMBOLS and cum + f[s] <= target:
                cum += f[s]
                s += 1
            if s == SYMBOLS:
                raise FrameError("symbol outside the model at bin %d" % i)
            code -= cum * r
            rng = r * f[s]
            while rng < (1 << 24):
                code = ((code << 8) | reader.byte()) & 0xFFFFFFFF
                rng <<= 8
            if s == ESCAPE:
                r = rng >> 8
                z = code // r
                if z > 255:
                    raise FrameError("escape byte %d at bin %d" % (z, i))
                code -= z * r
                rng = r
                while rng < (1 << 24):
                    code = ((code << 8) | reader.byte()) & 0xFFFFFFFF
                    rng <<= 8
            else:
                z = s
            f[s] += 24
            total[context] += 24
            if total[context] > 65535:
                for k in range(SYMBOLS):
                    f[k] = (f[k] + 1) >> 1
                total[context] = sum(f)
            context = next_context(z)
            residual = z // 2 if z % 2 == 0 else -(z + 1) // 2
            if flags & 1:
                pred = row[i - 1] if i > 0 else 0
            elif flags & 2:
                pred = prev[0] if i == 0 else _median(row[i - 1], prev[i], prev[i - 1])
            else:
                pred = prev[i]
            row.append((pred + residual) % 256)
        return row, context
