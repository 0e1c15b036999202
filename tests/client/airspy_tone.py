# The IQ frequency of each real tone as the converter model predicts it, and
# where the driver's output puts it: input (argv[1]) is a text header line
# "realRateHz outRateHz realCount offset1 offset2 ...", then realCount int16
# real samples (as unpacked) and the rest int16 I/Q interleaved output at
# outRateHz. Output: one line per tone: predicted Hz, output peak Hz, image dB.
import sys
import numpy as np
from iq_converter_model import Converter, KERNEL

data = open(sys.argv[1], 'rb').read()
header, rest = data.split(b'\n', 1)
fields = header.split()
real_rate, out_rate, real_count = float(fields[0]), float(fields[1]), int(fields[2])
offsets = [float(f) for f in fields[3:]]
real = np.frombuffer(rest[:2 * real_count], dtype='<i2')
iq = np.frombuffer(rest[2 * real_count:], dtype='<i2').astype(np.float64)

conv = Converter(KERNEL)
model = np.array(conv.process(real), dtype=np.float64)
mz = model[0::2] + 1j * model[1::2]
mz = mz[64:]
mspec = np.abs(np.fft.fft(mz * np.blackman(len(mz))))
mfreq = np.fft.fftfreq(len(mz), 2.0 / real_rate)

z = iq[0::2] + 1j * iq[1::2]
w = np.blackman(len(z))
spec = np.abs(np.fft.fft(z * w)) ** 2
freq = np.fft.fftfreq(len(z), 1.0 / out_rate)


def level(f, spectrum, freqs, span):
    k = np.argmin(np.abs(freqs - f))
    return spectrum[max(k - span, 0):k + span + 1].max()


out = []
for o in offsets:
    predicted = o if level(o, mspec, mfreq, 2) > level(-o, mspec, mfreq, 2) else -o
    near = np.abs(freq - predicted) < 20e3
    peak = freq[near][np.argmax(spec[near])]
    image = 10 * np.log10(level(-predicted, spec, freq, 4) / level(predicted, spec, freq, 4))
    out.append('%.1f %.1f %.2f' % (predicted, peak, image))
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
