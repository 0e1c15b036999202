"""The benchmark's pages: one process holding several pages of one kind on
the running server, told by the driver on standard input what to do and
answering on standard output, one JSON object a line.

    pages.py ROLE URL COUNT SETTINGS_JSON

Roles: "controller" (selects the receiver, starts it at the settings' rate
and switches its own band off, so that it streams nothing itself), "iq"
(listeners streaming tuner 0's IQ at the margins listed, in turn),
"spectrum" (listeners with the band off and a spectrum, optionally a zoom),
"channels" (listeners with the band off and a list of channels), "churn"
(a channel page that keeps sending fresh lists) and "storm" (pages that
come, listen with a spectrum until the first packet and frame, release
the receiver and go, all at once, at each "storm" command).

Commands: "start" opens the measuring window, "report" answers what the
pages received in it (packets, bytes, frames by kind, the latency of every
codec packet from the time its last frame was due to its receipt, and the
samples the server's "stats" messages counted as missed or dropped) and
closes it (with the stream time the packets covered, so that the driver
tells a stream that fell behind real time), "storm" runs one storm, "quit" closes the pages. The pages keep
up by reading only what they must: a codec packet's header, a frame's first
byte, the text messages."""

import asyncio
import json
import os
import ssl
import sys
import time

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "server", "web", "clients"))
from codec_header import StreamClock  # noqa: E402
from latency import Histogram  # noqa: E402
from shared import SERIAL, Page, edited  # noqa: E402

IQ, CHANNEL = 0, 1
GAIN_REDUCTION_DB = 40  # the emulator's tone at the level it was given


def say(**fields):
    sys.stdout.write(json.dumps(fields) + "\n")
    sys.stdout.flush()


class Window:
    """What all pages of this process received while the window was open."""

    def __init__(self):
        self.open = False
        self.reset()

    def reset(self):
        self.started = time.monotonic()
        self.packets = 0
        self.bytes = 0
        self.frames = {}
        self.latency = Histogram()
        self.spans = {}  # stream -> [due time of its first packet in the window, of its last]

    def report(self, pages):
        lost = {"missed": 0, "dropped": 0}
        for page in pages:
            for name in lost:
                lost[name] += page.lost_since_mark(name)
        stream_ns = sum(last - first for first, last in self.spans.values())
        return {"seconds": time.monotonic() - self.started, "packets": self.packets, "bytes": self.bytes,
                "frames": self.frames, "latency": self.latency.to_json(), "streams": len(self.spans),
                "stream_seconds": stream_ns / 1e9, **lost}


class BenchPage(Page):
    """A page of the web tests' kind (their calls and waits) that reads
    packets and frames lightly into its process's window and keeps the last
    "stats" message of each stream apart from the other messages."""

    def __init__(self, ws, window):
        self.window = window
        self.clocks = {}
        self.stats = {}  # (tuner, stream, id) -> the last "stats" message
        self.mark = {}   # the same at the window's start
        super().__init__(ws)

    @classmethod
    async def open(cls, url, window):
        context = None
        if url.startswith("wss:"):
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
        ws = await websockets.connect(url, max_size=None, ssl=context, compression=None, ping_interval=None,
                                      open_timeout=60, close_timeout=30)
        page = cls(ws, window)
        await ws.send(json.dumps({"type": "hello", "protocol": "vantrel-iq"}))
        await page.wait(lambda m: m["type"] == "devices" and any(d["serial"] == SERIAL for d in m["devices"]),
                        timeout=60)
        return page

    async def _read(self):
        try:
            async for raw in self.ws:
                if isinstance(raw, bytes):
                    self._binary(raw, time.time_ns())
                    continue
                message = json.loads(raw)
                if message["type"] == "stats":
                    self.stats[(message["tuner"], message["stream"], message.get("id"))] = message
                    continue
                async with self.changed:
                    self.messages.append(message)
                    self.changed.notify_all()
        except websockets.ConnectionClosed:
            pass

    def _binary(self, raw, now_ns):
        kind = raw[0] >> 4
        due = None
        stream = (raw[0], raw[1]) if kind == CHANNEL else raw[0]
        if kind == IQ:
            due = self.clocks.setdefault(stream, StreamClock()).due_ns(raw, 1)
        elif kind == CHANNEL:
            due = self.clocks.setdefault(stream, StreamClock()).due_ns(raw, 2)
        window = self.window
        if not window.open:
            return
        window.packets += 1
        window.bytes += len(raw)
        window.frames[kind] = window.frames.get(kind, 0) + 1
        if due is not None:
            window.latency.add((now_ns - due) / 1e6)
            window.spans.setdefault((id(self), stream), [due, due])[1] = due

    def mark_window(self):
        self.mark = dict(self.stats)

    def lost_since_mark(self, name):
        total = 0
        for key, message in self.stats.items():
            before = self.mark.get(key)
            total += message.get(name, 0) - (before.get(name, 0) if before else 0)
        return total

    async def send(self, **message):
        await self.ws.send(json.dumps(message))

    async def done(self, fn, **fields):
        """A call that must succeed."""
        reply = await self.call(fn, **fields)
        if reply["err"] != 0:
            raise RuntimeError(f"{fn}: {reply}")
        return reply


async def band_off(page):
    """No full band for tuner 0: its stream ends, only what else was asked is sent."""
    await page.send(type="channels", tuner=0, list=[], band=False)
    await page.wait(lambda m: m["type"] == "end" and m["tuner"] == 0)


async def listen(url, window, margin=None):
    page = await BenchPage.open(url, window)
    if margin is not None:
        await page.send(type="set_min_margin", min_margin=margin)
        await page.wait(lambda m: m["type"] == "min_margin")
    await page.done("SelectDevice", serial=SERIAL)
    await page.done("Init")
    await page.wait(lambda m: m["type"] == "stream" and m["tuner"] == 0)
    return page


def channel_list(settings, shift_hz=0.0):
    """settings["channels"] channels spread evenly over the middle 80 % of the band."""
    count, rate, centre = settings["channels"], settings["channel_rate"], settings["rf_hz"]
    span = 0.8 * settings["fs_hz"]
    return [{"id": k, "rf_hz": centre - span / 2 + span * (k + 0.5) / count + shift_hz, "rate": rate}
            for k in range(count)]


# ---- roles: each opens its pages and returns them

async def controller(url, window, _count, settings):
    page = await BenchPage.open(url, window)
    await page.done("SelectDevice", serial=SERIAL)
    params = await page.done("GetDeviceParams")
    await page.done("Init", **edited(params, fs_hz=settings["fs_hz"], rf_hz=settings["rf_hz"],
                                     a_ints={0: settings["bw_khz"], 4: 0, 12: GAIN_REDUCTION_DB, 80: 0}))
    stream = (await page.wait(lambda m: m["type"] == "stream" and m["tuner"] == 0))[0]
    await band_off(page)
    return [page], {"sample_rate": stream["sample_rate"]}


async def iq(url, window, count, settings):
    margins = settings.get("margins") or [None]
    first = settings.get("first", 0)
    pages = await asyncio.gather(*(listen(url, window, margins[(first + k) % len(margins)]) for k in range(count)))
    return list(pages), {}


async def spectrum_page(url, window, settings):
    page = await listen(url, window)
    await band_off(page)
    await page.send(type="spectrum", tuner=0, bins=settings["bins"], fft=settings["fft"], fps=settings["fps"])
    if settings.get("zoom_span_hz"):
        await page.send(type="zoom", tuner=0, centre_hz=settings["rf_hz"] + settings.get("zoom_offset_hz", 0.0),
                        span_hz=settings["zoom_span_hz"], bins=settings.get("zoom_bins", 1024))
    return page


async def spectrum(url, window, count, settings):
    return list(await asyncio.gather(*(spectrum_page(url, window, settings) for _ in range(count)))), {}


async def channels_page(url, window, settings):
    page = await listen(url, window)
    wanted = channel_list(settings)
    await page.send(type="channels", tuner=0, list=wanted)
    await page.wait(lambda m: m["type"] == "chan" and "start_ns" in m, count=len(wanted))
    return page


async def channels(url, window, count, settings):
    return list(await asyncio.gather(*(channels_page(url, window, settings) for _ in range(count)))), {}


async def keep_churning(page, settings):
    """Fresh lists, each moved a little from the last, with no pause but the loop's own turn."""
    step = 0
    while True:
        step += 1
        shifted = channel_list(settings, shift_hz=(step % 7) * 1000.0)
        await page.send(type="channels", tuner=0, list=shifted, fresh=True)
        await asyncio.sleep(settings.get("churn_pause_s", 0.0))


async def churn(url, window, count, settings):
    pages = list(await asyncio.gather(*(channels_page(url, window, settings) for _ in range(count))))
    for page in pages:
        page.churner = asyncio.create_task(keep_churning(page, settings))
    return pages, {}


async def storm(_url, _window, _count, _settings):
    return [], {}


async def one_visit(url, settings):
    """A page that comes, listens with a spectrum until it has a packet and a frame, and goes."""
    window = Window()
    window.open = True
    page = await listen(url, window)
    await page.send(type="spectrum", tuner=0, bins=settings["bins"], fft=settings["fft"], fps=settings["fps"])
    deadline = time.monotonic() + 60
    while not (window.frames.get(IQ) and window.frames.get(2)) and time.monotonic() < deadline:
        await asyncio.sleep(0.01)
    await page.done("ReleaseDevice")
    await page.close()


ROLES = {"controller": controller, "iq": iq, "spectrum": spectrum, "channels": channels, "churn": churn,
         "storm": storm}


async def main(role, url, count, settings):
    window = Window()
    pages, facts = await ROLES[role](url, window, count, settings)
    say(ready=len(pages), **facts)
    reader = asyncio.StreamReader()
    await asyncio.get_running_loop().connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = (await reader.readline()).decode().strip()
        if line in ("", "quit"):
            break
        if line == "start":
            for page in pages:
                page.mark_window()
            window.reset()
            window.open = True
            say(started=True)
        elif line == "report":
            window.open = False
            say(**window.report(pages))
        elif line == "storm":
            started = time.monotonic()
            await asyncio.gather(*(one_visit(url, settings) for _ in range(count)))
            say(stormed=count, seconds=time.monotonic() - started)
    for page in pages:
        if hasattr(page, "churner"):
            page.churner.cancel()
    await asyncio.gather(*(page.close() for page in pages), return_exceptions=True)
    say(closed=len(pages))


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2], int(sys.argv[3]), json.loads(sys.argv[4])))
