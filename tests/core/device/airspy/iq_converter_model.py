# An independent model of the Airspy real-to-IQ converter, with plain Python
# integers and explicit 16/32-bit wrapping. Input (argv[1]): int32 count of
# blocks, the block lengths (int32), then the int16 samples of all blocks in
# order. Output (argv[2]): the converted int16 samples of all blocks.
import sys
import numpy as np

KERNEL = [-33, 0, 56, 0, -100, 0, 166, 0, -259, 0, 389, 0, -571, 0, 829, 0,
          -1220, 0, 1885, 0, -3353, 0, 10389, 16384, 10389, 0, -3353, 0, 1885, 0,
          -1220, 0, 829, 0, -571, 0, 389, 0, -259, 0, 166, 0, -100, 0, 56, 0, -33]


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v


def s32(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v >= 0x80000000 else v


class Converter:
    def __init__(self, kernel):
        self.n = len(kernel) // 2 + 1
        self.taps = [kernel[2 * i] for i in range(self.n)]
        self.fir_index = 0
        self.delay_index = 0
        self.old_x = self.old_y = self.old_e = 0
        self.queue = [0] * (16 * self.n)
        self.delay = [0] * (self.n // 2)

    def process(self, x):
        x = [int(v) for v in x]
        count = len(x)
        # DC blocker with the rounding remainder carried.
        for k in range(count):
            acc = s32(self.old_e + 32100 * self.old_y)
            s = acc >> 15
            y = s16(x[k] - self.old_x + s)
            self.old_e = s32(acc - s16(s) * 32768)
            self.old_y = y
            self.old_x = x[k]
            x[k] = y
        # Quarter-rate shift on groups of four.
        for g in range(((count - 1) >> 2) + 1):
            k = 4 * g
            x[k] = s16(-x[k])
            x[k + 1] = s16((-x[k + 1]) >> 1)
            x[k + 3] = s16(x[k + 3] >> 1)
        n = self.n
        m = ((count - 1) >> 1) + 1
        # Half-band FIR on the in-phase samples.
        for i in range(m):
            self.queue[self.fir_index] = x[2 * i]
            acc = 0
            for j in range(n):
                acc += self.queue[self.fir_index + j] * self.taps[j]
            acc = s32(acc)
            self.fir_index -= 1
            if self.fir_index < 0:
                self.fir_index = 15 * n
                self.queue[15 * n + 1:16 * n] = self.queue[0:n - 1]
            x[2 * i] = s16(acc >> 15)
        # Delay line on the quadrature samples.
        for i in range(m):
            v = x[2 * i + 1]
            x[2 * i + 1] = self.delay[self.delay_index]
            self.delay[self.delay_index] = v
            self.delay_index += 1
            if self.delay_index == n // 2:
                self.delay_index = 0
        return x


def main():
    data = open(sys.argv[1], 'rb').read()
    blocks = int(np.frombuffer(data[:4], dtype='<i4')[0])
    lengths = np.frombuffer(data[4:4 + 4 * blocks], dtype='<i4')
    samples = np.frombuffer(data[4 + 4 * blocks:], dtype='<i2')
    conv = Converter(KERNEL)
    out = []
    pos = 0
    for length in lengths:
        out.extend(conv.process(samples[pos:pos + length]))
        pos += length
    open(sys.argv[2], 'wb').write(np.array(out, dtype='<i2').tobytes())


if __name__ == '__main__':
    main()
