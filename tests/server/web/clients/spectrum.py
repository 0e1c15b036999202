"""Spectrum, zoom and window frames of a page, against a running server
harness with the emulated RSP1A (its tone at a known offset) behind the
real receiver API. The frames are decoded by the decoder written from the
frame format (tests/server/spectrum/spectrum_frames.py).

    spectrum.py CASE WEB_PORT CONTROL_PORT TONE_OFFSET_HZ

Each case exits 0 when every check held; a failed check raises and exits 1."""

import asyncio
import json
import os
import sys

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "spectrum"))
from spectrum_frames import FrameDecoder  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shared import SERIAL, Page, edited  # noqa: E402

CENTRE = 100.1e6
SPECTRUM, ZOOM, WINDOW = 2, 3, 4


class SpectrumPage(Page):
    """A page that decodes every spectrum frame it receives."""

    def __init__(self, ws):
        self.decoder = FrameDecoder()
        self.frames = []
        super().__init__(ws)

    async def _read(self):
        try:
            async for raw in self.ws:
                async with self.changed:
                    if isinstance(raw, bytes):
                        if raw[0] >> 4 in (SPECTRUM, ZOOM, WINDOW):
                            self.frames.append(self.decoder.decode(raw))
                    else:
                        message = json.loads(raw)
                        message["#frames"] = len(self.frames)  # where it came among the frames
                        self.messages.append(message)
                    self.changed.notify_all()
        except websockets.ConnectionClosed:
            pass

    async def frames_of(self, kind, count=1, after=0, timeout=30):
        def got():
            return [f for f in self.frames[after:] if f["kind"] == kind]
        async with self.changed:
            await asyncio.wait_for(self.changed.wait_for(lambda: len(got()) >= count), timeout)
        return got()

    async def send(self, **message):
        await self.ws.send(json.dumps(message))


async def open_page(port):
    ws = await websockets.connect(f"ws://127.0.0.1:{port}/iq", max_size=None)
    page = SpectrumPage(ws)
    await ws.send(json.dumps({"type": "hello", "protocol": "vantrel-iq"}))
    await page.wait(lambda m: m["type"] == "devices")
    assert await page.outcome("SelectDevice", serial=SERIAL) == (0, "")
    return page


async def started(port):
    """A controlling page that started the receiver at CENTRE, 2 MS/s."""
    page = await open_page(port)
    params = await page.call("GetDeviceParams")
    assert params["err"] == 0, params
    assert await page.outcome("Init", **edited(params, fs_hz=2e6, rf_hz=CENTRE)) == (0, ""), page.messages[-1]
    return page, params


async def applied(page, bins):
    """The index of the first spectrum frame of this bin count."""
    async with page.changed:
        await asyncio.wait_for(page.changed.wait_for(
            lambda: any(f["kind"] == SPECTRUM and f["n"] == bins for f in page.frames)), 30)
    return next(k for k, f in enumerate(page.frames) if f["kind"] == SPECTRUM and f["n"] == bins)


def peak_hz(frame):
    q = frame["q"]
    at = max(range(len(q)), key=q.__getitem__)
    return frame["centre"] - frame["span"] / 2 + (at + 0.5) * frame["span"] / frame["n"]


def spectrum_message(**extra):
    return {"type": "spectrum", "tuner": 0, "bins": 1024, "fft": 2048, "fps": 25, **extra}


# ---- cases

async def tone(port, _control, tone_hz):
    a, _ = await started(port)
    page = await open_page(port)
    assert await page.outcome("Init") == (0, "")
    tone_at = CENTRE + tone_hz
    await page.send(**spectrum_message(win_bins=65536 // 2, lo_hz=str(tone_at - 5e3), hi_hz=tone_at + 5e3))
    await page.send(type="zoom", tuner=0, centre_hz=str(tone_at), span_hz=20e3, bins=1024)
    spectra = await page.frames_of(SPECTRUM, 5)
    frame = spectra[-1]
    assert frame["n"] == 1024 and frame["centre"] == CENTRE, (frame["n"], frame["centre"])
    bin_hz = frame["span"] / frame["n"]
    assert abs(peak_hz(frame) - tone_at) <= bin_hz, (peak_hz(frame), tone_at, bin_hz)
    zoom = (await page.frames_of(ZOOM, 3))[-1]
    zoom_bin = zoom["span"] / zoom["n"]
    assert abs(zoom["centre"] - tone_at) <= zoom_bin, (zoom["centre"], tone_at)
    assert abs(peak_hz(zoom) - tone_at) <= zoom_bin, (peak_hz(zoom), tone_at, zoom_bin)
    window = (await page.frames_of(WINDOW, 3))[-1]
    lo, hi = window["centre"] - window["span"] / 2, window["centre"] + window["span"] / 2
    grid = frame["span"] / 32768
    assert lo <= tone_at - 5e3 + 1e-3 and hi >= tone_at + 5e3 - 1e-3, (lo, hi)
    assert hi - lo <= 10e3 + 2 * grid, (lo, hi)
    assert abs(peak_hz(window) - tone_at) <= 2 * frame["span"] / 2048, (peak_hz(window), tone_at)
    # A window reaching over the band's top edge is cut there; one outside it
    # gives no frames. Each setting comes with its own bin count, so the
    # first spectrum frame with that count marks where it applies (the
    # window changes at once, the bins at most 50 ms later).
    top = CENTRE + frame["span"] / 2
    await page.send(**spectrum_message(bins=1000, win_bins=8192, lo_hz=top - 50e3, hi_hz=top + 500e3))
    after = await applied(page, 1000)
    last = (await page.frames_of(WINDOW, 2, after=after))[-1]
    assert abs(last["centre"] + last["span"] / 2 - top) < 1e-3, (last["centre"], last["span"], top)
    assert abs(last["centre"] - last["span"] / 2 - (top - 50e3)) <= frame["span"] / 8192, last["centre"]
    await page.send(**spectrum_message(bins=1001, win_bins=8192, lo_hz=top + 10e3, hi_hz=top + 500e3))
    after = await applied(page, 1001)
    await page.frames_of(SPECTRUM, 10, after=after)
    kinds = [f["kind"] for f in page.frames[after:]]
    assert WINDOW not in kinds, kinds
    for p in (page, a):
        await p.close()


async def behaviour(port, _control, tone_hz):
    a, params = await started(port)
    page = a
    await page.send(**spectrum_message(win_bins=8192, lo_hz=CENTRE - 100e3, hi_hz=CENTRE + 100e3))
    await page.send(type="zoom", tuner=0, centre_hz=CENTRE + tone_hz, span_hz=20e3, bins=512)
    await page.frames_of(ZOOM, 3)
    # Invalid messages change nothing and close nothing.
    mark = len(page.frames)
    for bad in (spectrum_message(fft=1000), spectrum_message(step=0.3), spectrum_message(bins=0),
                spectrum_message(bins=9000), spectrum_message(alpha=0), spectrum_message(win_bins=1),
                spectrum_message(win_bins=1.5), spectrum_message(tuner=2), spectrum_message(bins=64, tuner="0"),
                {"type": "zoom", "tuner": 0, "centre_hz": CENTRE, "span_hz": 50, "bins": 512},
                {"type": "zoom", "tuner": 0, "centre_hz": CENTRE, "span_hz": 1000, "bins": 32},
                {"type": "zoom", "tuner": 0, "centre_hz": "100.1 MHz", "span_hz": 1000, "bins": 512},
                {"type": "spectrum_key", "tuner": 5}):
        await page.send(**bad)
    later = await page.frames_of(SPECTRUM, 10, after=mark)
    assert all(f["n"] == 1024 for f in later), [f["n"] for f in later]
    zooms = await page.frames_of(ZOOM, 3, after=mark)
    assert all(f["n"] == zooms[0]["n"] and abs(f["centre"] - (CENTRE + tone_hz)) < f["span"] / f["n"]
               for f in zooms)
    assert not page.ws.closed
    # "fps" 0 stops the frames; 25 resumes them with key frames. A listener's
    # own spectrum is the clock: its frames come from the same blocks.
    clock = await open_page(port)
    assert await clock.outcome("Init") == (0, "")
    await clock.send(**spectrum_message())
    await clock.frames_of(SPECTRUM, 2)
    await page.send(**spectrum_message(fps=0, win_bins=8192, lo_hz=CENTRE - 100e3, hi_hz=CENTRE + 100e3))
    await page.call("GetDeviceParams")  # the message has arrived
    ticks = len(clock.frames)
    await clock.frames_of(SPECTRUM, 2, after=ticks)  # the blocks that apply it have gone by
    quiet = len(page.frames)
    ticks = len(clock.frames)
    await clock.frames_of(SPECTRUM, 10, after=ticks)
    assert len(page.frames) == quiet, page.frames[quiet:]
    mark = len(page.frames)
    await page.send(**spectrum_message(win_bins=8192, lo_hz=CENTRE - 100e3, hi_hz=CENTRE + 100e3))
    for kind in (SPECTRUM, ZOOM, WINDOW):
        first = (await page.frames_of(kind, 1, after=mark))[0]
        assert first["flags"] == 1, (kind, first["flags"])
    # "spectrum_key": a key frame of every kind follows. The frames already
    # on their way (at most 8 spectrum frames wait per tuner, more may sit in
    # the socket) come first, so a key frame within the next twenty of each
    # kind, where without the request a key comes every fifty, is what is
    # asked; the exact rule is checked in-process.
    await page.frames_of(SPECTRUM, 3, after=mark)
    mark = len(page.frames)
    await page.send(type="spectrum_key", tuner=0)
    for kind in (SPECTRUM, ZOOM, WINDOW):
        following = (await page.frames_of(kind, 20, after=mark))[:20]
        assert any(f["flags"] == 1 for f in following), (kind, [f["flags"] for f in following])
    # An Update of the RF frequency: frames with the next tag and the new centre.
    tag = page.frames[-1]["tag"] if page.frames[-1]["kind"] == SPECTRUM else \
        [f for f in page.frames if f["kind"] == SPECTRUM][-1]["tag"]
    moved = CENTRE + 300e3
    assert await page.outcome("Update", tuner=1, reason=0x20000, **edited(params, fs_hz=2e6, rf_hz=moved)) == (0, "")
    mark = len(page.frames)

    def retuned():
        return [f for f in page.frames[mark:] if f["kind"] == SPECTRUM and f["tag"] > tag]
    async with page.changed:
        await asyncio.wait_for(page.changed.wait_for(lambda: len(retuned()) >= 2), 30)
    for f in retuned():
        assert f["centre"] == moved, (f["tag"], f["centre"])
    for p in (clock, page):
        await p.close()


def bin_of(frame, hz):
    return int((hz - (frame["centre"] - frame["span"] / 2)) / (frame["span"] / frame["n"]))


def peak_bin(frame):
    q = frame["q"]
    return max(range(len(q)), key=q.__getitem__)


async def listening(port, *messages):
    page = await open_page(port)
    assert await page.outcome("Init") == (0, "")
    for message in messages:
        await page.send(**message)
    return page


async def restart(port, _control, tone_hz):
    """A spectrum page and a zoom page listen while the controller moves the
    receiver by Uninit and Init at rf + 1 MHz, the rate unchanged. The
    emulator's tone lies at a fixed offset from the tuner: it keeps its bin
    while its frequency moves with the centre."""
    a, params = await started(port)
    spec = await listening(port, spectrum_message())
    tone_at = CENTRE + tone_hz
    zoom = await listening(port, spectrum_message(bins=256),
                           {"type": "zoom", "tuner": 0, "centre_hz": str(tone_at), "span_hz": 20e3, "bins": 1024})
    before = (await spec.frames_of(SPECTRUM, 5))[-1]
    assert before["centre"] == CENTRE, before["centre"]
    tone_bin = peak_bin(before)
    assert tone_bin == bin_of(before, tone_at), (tone_bin, bin_of(before, tone_at))
    await zoom.frames_of(ZOOM, 3)

    moved = CENTRE + 1e6
    assert await a.outcome("Uninit") == (0, "")
    assert await a.outcome("Init", **edited(params, fs_hz=2e6, rf_hz=moved)) == (0, "")
    for page in (spec, zoom):
        await page.wait(lambda m: m["type"] == "end" and m["reason"] == "retuned")
    # Frames made before the restart may still be on their way; from the
    # first one of the new stream on, every frame names the new centre. They
    # are looked at from where the page's "end" came, not from where the page
    # is once both pages had theirs: a loaded machine may have brought it the
    # new stream's first frames meanwhile.
    mark = [m for m in spec.messages if m["type"] == "end" and m["reason"] == "retuned"][-1]["#frames"]

    def renamed():
        return [f for f in spec.frames[mark:] if f["kind"] == SPECTRUM and f["centre"] == moved]
    async with spec.changed:
        await asyncio.wait_for(spec.changed.wait_for(lambda: len(renamed()) >= 5), 30)
    after = [f for f in spec.frames[mark:] if f["kind"] == SPECTRUM]
    first = next(k for k, f in enumerate(after) if f["centre"] == moved)
    assert all(f["centre"] == CENTRE for f in after[:first]), [f["centre"] for f in after]
    assert all(f["centre"] == moved for f in after[first:]), [f["centre"] for f in after]
    assert after[first]["flags"] == 1, "a key frame first"
    last = renamed()[-1]
    assert peak_bin(last) == tone_bin, (peak_bin(last), tone_bin)
    assert abs(peak_hz(last) - (moved + tone_hz)) <= last["span"] / last["n"], (peak_hz(last), moved + tone_hz)

    # The zoom page follows the tone to its new frequency: the offset is
    # taken from the new centre.
    mark = len(zoom.frames)
    await zoom.send(type="zoom", tuner=0, centre_hz=moved + tone_hz, span_hz=20e3, bins=1024)

    def followed():
        return [f for f in zoom.frames[mark:] if f["kind"] == ZOOM and abs(f["centre"] - (moved + tone_hz)) < 1]
    async with zoom.changed:
        await asyncio.wait_for(zoom.changed.wait_for(lambda: len(followed()) >= 3), 30)
    assert followed()[0]["flags"] == 1, "a key frame first"
    z = followed()[-1]
    assert abs(peak_hz(z) - (moved + tone_hz)) <= z["span"] / z["n"], (peak_hz(z), moved + tone_hz)
    for p in (zoom, spec, a):
        await p.close()


async def slow(port, _control, _tone_hz):
    """A page asking for half a frame a second gets that, beside a page at
    25 whose frames, made from the same blocks, are the clock."""
    a, _ = await started(port)
    clock = await listening(port, spectrum_message())
    await clock.frames_of(SPECTRUM, 2)
    page = await listening(port, spectrum_message(bins=640, fps=0.5))
    await page.call("GetDeviceParams")  # the message has arrived
    ticks = len(clock.frames)
    await clock.frames_of(SPECTRUM, 250, after=ticks, timeout=60)  # ten seconds of the stream
    got = [f for f in page.frames if f["kind"] == SPECTRUM]
    assert 3 <= len(got) <= 7, len(got)
    assert all(f["n"] == 640 for f in got), [f["n"] for f in got]
    for p in (page, clock, a):
        await p.close()


async def large(port, _control, tone_hz):
    """The largest spectrum (32768 points) on one page and, on another, a
    zoom whose 8192 bins over 20 kHz take the largest transform a zoom makes
    (32768 points too): the tone where it is in both."""
    a, _ = await started(port)
    tone_at = CENTRE + tone_hz
    page = await listening(port, spectrum_message(fft=32768))
    zoomed = await listening(port, spectrum_message(fft=32768),
                             {"type": "zoom", "tuner": 0, "centre_hz": tone_at, "span_hz": 20e3, "bins": 8192})
    frame = (await page.frames_of(SPECTRUM, 5))[-1]
    assert frame["n"] == 1024 and frame["centre"] == CENTRE, (frame["n"], frame["centre"])
    bin_hz = frame["span"] / frame["n"]
    assert abs(peak_hz(frame) - tone_at) <= bin_hz, (peak_hz(frame), tone_at, bin_hz)
    zoom = (await zoomed.frames_of(ZOOM, 2, timeout=60))[-1]
    assert abs(zoom["centre"] - tone_at) <= zoom["span"] / zoom["n"], (zoom["centre"], tone_at)
    for p in (zoomed, page, a):
        await p.close()


def same_frame(a, b):
    """Whether two decoded rows are one frame's, each quantised against its
    own page's floor (an error of half a step each)."""
    if a["n"] != b["n"]:
        return False
    tolerance = (a["step"] + b["step"]) / 2 + 1e-6
    floor = max(a["floor"], b["floor"])
    for x, y in zip(a["values"], b["values"]):
        if (x > floor or y > floor) and abs(x - y) > tolerance:
            return False
    return True


async def joined(port, _control, _tone_hz):
    """Pages that set up the same spectrum at different moments get, once
    their DC removal has settled, the first page's frames: each frame made of
    the same samples (the frames of every page fall on one grid of the
    stream), none lost or repeated. Without averaging (alpha 1) every frame
    stands alone, and the noise tells frames apart."""
    a, _ = await started(port)
    message = spectrum_message(bins=2048, alpha=1)
    first = await listening(port, message)
    await first.frames_of(SPECTRUM, 10)
    second = await listening(port, message)
    await second.frames_of(SPECTRUM, 5)
    third = await listening(port, message)
    # Two seconds of frames on the last page: DC removal settles within one.
    await third.frames_of(SPECTRUM, 50, timeout=60)
    # The pages read in turn: the first may not yet have read the frames the
    # others last read. Ten more of its own and it has.
    await first.frames_of(SPECTRUM, len([f for f in first.frames if f["kind"] == SPECTRUM]) + 10, timeout=60)
    rows = [f for f in first.frames if f["kind"] == SPECTRUM]
    for page in (second, third):
        got = [f for f in page.frames if f["kind"] == SPECTRUM][-20:]
        at = next((j for j, row in enumerate(rows) if same_frame(row, got[0])), None)
        assert at is not None, "a later page's frame is none of the first page's"
        for k, frame in enumerate(got):
            assert at + k < len(rows), "the first page fell behind"
            assert same_frame(rows[at + k], frame), ("frame", k, "is not the first page's next")
    for p in (third, second, first, a):
        await p.close()


CASES = {"tone": tone, "behaviour": behaviour, "restart": restart, "slow": slow, "joined": joined,
         "large": large}

if __name__ == "__main__":
    name, web, control, tone_hz = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    asyncio.run(CASES[name](web, control, tone_hz))
