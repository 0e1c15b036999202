"""Pages using an emulated RSPduo through a running server harness: the
listed record as it is, every tuner mode a page may name, each tuner of
dual-tuner mode its own, tuner 2's stored bias-T, and the listing's slave
row while a page runs the receiver in master mode.

    rspduo.py CASE WEB_PORT CONTROL_PORT [ARG...]

A case that keeps its stream leaves OUT_DIR/NAME.iq and OUT_DIR/NAME.json
as iqstream.py's pages do.
Each case exits 0 when its own checks held; a failed check raises and
exits 1. Offsets in the blocks: dev fsHz the double at 8; a tuner block's
bwType the int at 0, gRdB the int at 12, rfHz the double at 40, AGC enable
the int at 80."""

import asyncio
import base64
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from iqstream import StreamPage  # noqa: E402

SERIAL = "DUO123"
CENTRE = 100.1e6
GAIN_REDUCTION_DB = 40  # the emulator's reference: its tones at the levels they were given
TONE_A_HZ = 100e3       # the emulator's tone offsets: tuner 1's (VS_FAKE_USB tone=) and tuner 2's
TONE_B_HZ = -250e3


def blocks(params, dev=None, a=None, b=None):
    """The blocks of a params payload with fields set, as base64 texts; each
    field is (struct format, offset, value). A block the receiver lacks stays out."""
    out = {}
    for name, fields in (("dev", dev), ("a", a), ("b", b)):
        if params.get(name) is None:
            continue
        raw = bytearray(base64.b64decode(params[name]))
        for fmt, offset, value in fields or ():
            struct.pack_into(fmt, raw, offset, value)
        out[name] = base64.b64encode(bytes(raw)).decode()
    return out


def receiving(rf_hz=CENTRE, gain=GAIN_REDUCTION_DB):
    """A tuner block's fields for a plain reception: the 1536 kHz filter,
    the frequency, a fixed gain and no AGC."""
    return [("<i", 0, 1536), ("<d", 40, rf_hz), ("<i", 12, gain), ("<i", 80, 0)]


async def start(port, out_dir=None, name="page", fs_hz=6e6, b_gain=GAIN_REDUCTION_DB, **select):
    """A page that selects the receiver with the given members, fetches the
    blocks and starts it receiving on both tuners' blocks."""
    page = await StreamPage.open_named(port, name, out_dir)
    assert await page.outcome("SelectDevice", serial=SERIAL, **select) == (0, "")
    params = await page.call("GetDeviceParams")
    assert params["err"] == 0, params
    given = blocks(params, dev=[("<d", 8, fs_hz)], a=receiving(), b=receiving(gain=b_gain))
    assert await page.outcome("Init", **given) == (0, ""), page.messages[-1]
    return page, params


async def streams(page, tuners, packets=1):
    """Waits for the "stream" of each tuner and that many packets of each."""
    for tuner in tuners:
        await page.wait(lambda m, t=tuner: m["type"] == "stream" and m["tuner"] == t)
    await page.wait(lambda m: m["type"] == "#packet" and all(page.per_tuner.get(t, 0) >= packets for t in tuners))


def last_control(page):
    controls = page.of_type("control")
    assert controls, page.messages
    return controls[-1]


async def finish(page, out_dir=None):
    assert await page.outcome("Uninit") == (0, "")
    assert await page.outcome("ReleaseDevice") == (0, "")
    if out_dir:
        page.save(out_dir)
    await page.close()


# ---- cases

async def listed(port, _control, out_dir):
    """The record as the listing gives it: both tuners in dual-tuner mode."""
    page, params = await start(port, out_dir, "listed")
    assert params["b"] is not None, params
    await streams(page, (0, 1), packets=40)
    control = last_control(page)
    assert (control["tuner"], control["rspDuoMode"]) == (3, 2), control
    await finish(page, out_dir)


# (members the page names, the tuner and mode in use, the tuners it streams, the ADC rate)
MODES = [
    ({}, 3, 2, (0, 1), 6e6),
    ({"tuner": 1}, 1, 1, (0,), 2e6),
    ({"tuner": 2}, 2, 1, (0,), 2e6),
    ({"tuner": 1, "rspDuoMode": 1}, 1, 1, (0,), 2e6),
    ({"tuner": 2, "rspDuoMode": 1}, 2, 1, (0,), 2e6),
    ({"tuner": 3, "rspDuoMode": 2}, 3, 2, (0, 1), 6e6),
    ({"tuner": 1, "rspDuoMode": 4}, 1, 4, (0,), 6e6),
    ({"tuner": 2, "rspDuoMode": 4}, 2, 4, (0,), 6e6),
]


async def modes(port, _control, out_dir):
    """Every mode a page may name selects, starts and streams; single tuner 2
    keeps its stream for the tone check."""
    for select, tuner, mode, tuners, fs_hz in MODES:
        name = "single2" if (tuner, mode) == (2, 1) and "rspDuoMode" not in select else "mode"
        page, _ = await start(port, out_dir if name == "single2" else None, name, fs_hz=fs_hz, **select)
        await streams(page, tuners, packets=40 if name == "single2" else 2)
        control = last_control(page)
        assert (control["tuner"], control["rspDuoMode"], control["running"]) == (tuner, mode, True), (select, control)
        stream = page.matching(lambda m: m["type"] == "stream")
        assert sorted({m["tuner"] for m in stream}) == list(tuners), (select, stream)
        await finish(page, out_dir if name == "single2" else None)


def control_log(path):
    """The control log's transfers: (request, value, index) in order."""
    with open(path) as f:
        return [(int(x[1], 16), int(x[2], 16), int(x[3], 16)) for x in (line.split() for line in f) if len(x) >= 4]


def tuner_word_selects(log, select):
    """The tuner-select patterns (0x40 tuner 1, 0xC0 tuner 2, 0x80 both) in
    force at each tuner word of the log; select is the pattern before it."""
    used = set()
    for request, value, _index in log:
        if request == 0x4A and value >> 8 == 0x13:
            select = value & 0xC0
        if request == 0x41 and value & 0x1F == 0x09:
            used.add(select)
    return used, select


async def gain_b(port, _control, out_dir, log_path):
    """Dual-tuner mode: a gain change on tuner 2 alone. Its tuner words go to
    tuner 2 only, tuner 2's stream marks the change and tuner 1's marks none;
    the stream is kept until well past the change."""
    page, params = await start(port, out_dir, "gain_b")
    await streams(page, (0, 1), packets=40)
    before = control_log(log_path)
    _, select = tuner_word_selects(before, 0)

    def gain_mark(tuner):
        return lambda m: m["type"] == "cb" and m["tuner"] == tuner and m["grChanged"] == 1

    marks = [len(page.matching(gain_mark(t))) for t in (0, 1)]
    current = await page.call("GetDeviceParams")
    update = blocks(current, b=[("<i", 12, GAIN_REDUCTION_DB + 10)])
    assert await page.outcome("Update", tuner=2, reason=0x8000, b=update["b"]) == (0, "")
    after = control_log(log_path)[len(before):]
    used, _ = tuner_word_selects(after, select)
    assert used == {0xC0}, (used, after)
    await page.wait(gain_mark(1), count=marks[1] + 1)
    start_count = page.packets
    await page.wait(lambda m: m["type"] == "#packet" and m["n"] >= start_count + 80, timeout=60)
    assert len(page.matching(gain_mark(0))) == marks[0], page.matching(gain_mark(0))
    await finish(page, out_dir)


def bias_t_on(log_path):
    """Whether the last write of the RSPduo's bias-T port (request 0x4B,
    port 0x12) has the bias-T bit (0x02, active low) clear; None before any."""
    state = None
    for request, value, _index in control_log(log_path):
        if request == 0x4B and value >> 8 == 0x12:
            state = value & 0x02 == 0
    return state


async def bias_b(port, _control, log_path):
    """Tuner 2's stored bias-T, on in dual-tuner mode, off at release."""
    page, _ = await start(port)
    await streams(page, (0, 1))
    assert bias_t_on(log_path) is True, control_log(log_path)[-20:]
    assert await page.outcome("ReleaseDevice") == (0, "")
    assert bias_t_on(log_path) is False, control_log(log_path)[-20:]
    await page.close()


async def master(port, _control):
    """A controller in master mode on tuner 1: the listing then shows the
    receiver's slave row, with tuner 2 free, to every page."""
    page, _ = await start(port, tuner=1, rspDuoMode=4)
    await streams(page, (0,))
    other = await StreamPage.open_named(port, "other")

    def slave_row(m):
        return m["type"] == "devices" and any(
            d["serial"] == SERIAL and d["rspDuoMode"] == 8 and d["tuner"] == 2 and d["rspDuoSampleFreq"] == 0
            for d in m["devices"])

    for p in (page, other):
        await p.wait(slave_row)
    row = [d for d in other.of_type("devices")[-1]["devices"] if d["serial"] == SERIAL][0]
    assert row["busy"] is True, row
    await finish(page)
    # Released, it is listed as free for any mode again.
    await other.wait(lambda m: m["type"] == "devices" and any(
        d["serial"] == SERIAL and d["rspDuoMode"] == 7 and d["tuner"] == 3 for d in m["devices"]))
    await other.close()


CASES = {"listed": listed, "modes": modes, "gain_b": gain_b, "bias_b": bias_b, "master": master}


def main():
    case = CASES[sys.argv[1]]
    port, control_port = int(sys.argv[2]), int(sys.argv[3])
    asyncio.run(case(port, control_port, *sys.argv[4:]))


if __name__ == "__main__":
    main()
