"""Pages streaming the IQ of a running server harness with the emulated
RSP1A behind the real receiver API. Each page keeps every codec packet it
receives and every text message (a long stream's packets go straight to
disk as they come); the test program decodes the packets with
its own decoder and checks them.

    iqstream.py CASE WEB_PORT CONTROL_PORT OUT_DIR [ARGS...]

With the environment's IQSTREAM_CA naming a CA file, the pages connect over
wss:// to "localhost", verified against it.

A page named NAME leaves OUT_DIR/NAME.iq (records of a 4-byte little-endian
length and one binary payload: the tuner byte, then the packet) and
OUT_DIR/NAME.json (its text messages in order, one per line, with a
{"type":"#packet"} line where each packet came, carrying tuner 0's packets
and codec bytes so far). Each text message gets "#at", the page's monotonic
clock on arrival in seconds, and "stream" also "#wall_ns", the page's
system clock in nanoseconds, and "#init_wall_ns", that clock as the page
sent its Init. Each case exits 0 when its
own checks held; a failed check raises and exits 1."""

import asyncio
import json
import os
import struct
import subprocess
import sys
import time

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shared import SERIAL, Page, edited  # noqa: E402

CENTRE = 100.1e6
GAIN_REDUCTION_DB = 40  # the emulator's reference: its tone at the level it was given


class StreamPage(Page):
    """A page that keeps its binary frames as they come: in memory, or, given
    an output directory, written to NAME.iq there as they arrive."""

    def __init__(self, ws, name, out_dir=None):
        self.name = name
        self.records = bytearray()
        self.file = open(os.path.join(out_dir, name + ".iq"), "wb") if out_dir else None
        self.packets = 0
        self.tuner0 = [0, 0]  # tuner 0's packets and codec bytes (without the tuner byte)
        self.per_tuner = {}   # packets by their first byte
        self.init_wall_ns = None  # the system clock as the page sent its Init
        super().__init__(ws)

    @classmethod
    async def open_named(cls, port, name, out_dir=None):
        ca_file = os.environ.get("IQSTREAM_CA")
        if ca_file:
            import ssl
            context = ssl.create_default_context(cafile=ca_file)
            ws = await websockets.connect(f"wss://localhost:{port}/iq", ssl=context, max_size=None)
        else:
            ws = await websockets.connect(f"ws://127.0.0.1:{port}/iq", max_size=None)
        page = cls(ws, name, out_dir)
        await ws.send(json.dumps({"type": "hello", "protocol": "vantrel-iq"}))
        await page.wait(lambda m: m["type"] == "devices")
        return page

    async def _read(self):
        try:
            async for raw in self.ws:
                if isinstance(raw, bytes):
                    record = struct.pack("<I", len(raw)) + raw
                    if self.file:
                        self.file.write(record)
                    else:
                        self.records += record
                    self.packets += 1
                    if raw[:1] == b"\x00":
                        self.tuner0[0] += 1
                        self.tuner0[1] += len(raw) - 1
                    if raw:
                        self.per_tuner[raw[0]] = self.per_tuner.get(raw[0], 0) + 1
                    # A marker in the text list: where each packet came among the messages.
                    async with self.changed:
                        self.messages.append({"type": "#packet", "n": self.packets, "tuner0": self.tuner0[0],
                                              "tuner0_bytes": self.tuner0[1]})
                        self.changed.notify_all()
                    continue
                message = json.loads(raw)
                message["#at"] = time.monotonic()
                if message.get("type") == "stream":
                    message["#wall_ns"] = time.time_ns()
                    message["#init_wall_ns"] = self.init_wall_ns
                async with self.changed:
                    self.messages.append(message)
                    self.changed.notify_all()
        except websockets.ConnectionClosed:
            pass

    def save(self, out_dir):
        if self.file:
            self.file.close()
        else:
            with open(os.path.join(out_dir, self.name + ".iq"), "wb") as f:
                f.write(self.records)
        with open(os.path.join(out_dir, self.name + ".json"), "w") as f:
            for message in self.messages:
                f.write(json.dumps(message, separators=(",", ":")) + "\n")


async def start_controller(port, fs_hz, bw_khz, out_dir=None):
    page = await StreamPage.open_named(port, "controller", out_dir)
    assert await page.outcome("SelectDevice", serial=SERIAL) == (0, "")
    params = await page.call("GetDeviceParams")
    assert params["err"] == 0, params
    blocks = edited(params, fs_hz=fs_hz, rf_hz=CENTRE, a_ints={0: bw_khz, 4: 0, 12: GAIN_REDUCTION_DB, 80: 0})
    page.init_wall_ns = time.time_ns()
    assert await page.outcome("Init", **blocks) == (0, ""), page.messages[-1]
    return page


async def listener(port, name, margin, out_dir):
    page = await StreamPage.open_named(port, name, out_dir)
    if margin is not None:
        await page.ws.send(json.dumps({"type": "set_min_margin", "min_margin": margin}))
        await page.wait(lambda m: m["type"] == "min_margin")
    assert await page.outcome("SelectDevice", serial=SERIAL) == (0, "")
    page.init_wall_ns = time.time_ns()
    assert await page.outcome("Init") == (0, ""), page.messages[-1]
    return page


async def stop(page):
    assert await page.outcome("Uninit") == (0, "")
    await page.wait(lambda m: m["type"] == "end")


async def stream(port, _control, out_dir, fs_hz, bw_khz, seconds, listeners):
    """A controller at fs with the bandwidth code, and listeners at the given
    margins ("-" for none), streaming for the given seconds."""
    pages = [await start_controller(port, float(fs_hz), int(bw_khz), out_dir)]
    margins = [] if listeners == "-" else [float(m) for m in listeners.split(",")]
    for n, margin in enumerate(margins):
        pages.append(await listener(port, f"listener{n + 1}", margin, out_dir))
    for page in pages:
        await page.wait(lambda m: m["type"] == "stream")
    await asyncio.sleep(float(seconds))  # the stream's length: real time is the subject here
    for page in reversed(pages):
        await stop(page)
    for page in pages:
        page.save(out_dir)
        await page.close()


def codec_workers(server_pid):
    """The thread ids of the server's "iqpush" codec workers."""
    tids = set()
    for tid in os.listdir(f"/proc/{server_pid}/task"):
        try:
            with open(f"/proc/{server_pid}/task/{tid}/comm") as f:
                if f.read().strip() == "iqpush":
                    tids.add(int(tid))
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return tids


def starve(tids):
    """Leaves the threads only what the idle class gets beside a process that
    spins on the one processor they may run on: a small fraction of a per
    cent of a core, far below what a stream needs. Returns the spinner,
    which the caller ends."""
    cpu = max(os.sched_getaffinity(0))
    spinner = subprocess.Popen([sys.executable, "-c", f"import os\nos.sched_setaffinity(0, {{{cpu}}})\nwhile True: pass"])
    for tid in tids:
        os.sched_setaffinity(tid, {cpu})
        os.sched_setscheduler(tid, os.SCHED_IDLE, os.sched_param(0))
    return spinner


async def stall(port, _control, out_dir, fs_hz, bw_khz, server_pid):
    """A controller and two listeners at margin 0, the last of whose codec
    workers (those its Init made) are starved once all three stream, until
    its page's "stats" count samples missed; then all three stop."""
    pages = [await start_controller(port, float(fs_hz), int(bw_khz), out_dir)]
    pages.append(await listener(port, "listener1", 0, out_dir))
    before = codec_workers(int(server_pid))
    pages.append(await listener(port, "listener2", 0, out_dir))
    stalled = codec_workers(int(server_pid)) - before
    assert stalled, "the last page's Init made no codec worker"
    for page in pages:
        await page.wait(lambda m: m["type"] == "stream")
    spinner = starve(stalled)
    try:
        await pages[2].wait(lambda m: m["type"] == "stats" and m["missed"] > 0, timeout=300)
    finally:
        spinner.kill()
        spinner.wait()
    for page in reversed(pages):
        await stop(page)
    for page in pages:
        page.save(out_dir)
        await page.close()


CASES = {"stream": stream, "stall": stall}


def main():
    case = CASES[sys.argv[1]]
    port, control_port = int(sys.argv[2]), int(sys.argv[3])
    asyncio.run(case(port, control_port, *sys.argv[4:]))


if __name__ == "__main__":
    main()
