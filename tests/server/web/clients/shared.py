"""Pages sharing one receiver, against a running server harness with the
emulated RSP1A behind the real receiver API.

    shared.py CASE WEB_PORT CONTROL_PORT [ARG...]

Each case exits 0 when every check held; a failed check raises and exits 1
with its traceback. The parameter blocks are edited here from their byte
layout: dev fsHz is the double at byte 8, a block's rfHz the double at 40."""

import asyncio
import base64
import json
import random
import struct
import sys

import websockets

SERIAL = "1000AB1234"
TOKEN = "s3cret"


class Page:
    """One page: every message it receives is kept, in order."""

    def __init__(self, ws):
        self.ws = ws
        self.messages = []
        self.changed = asyncio.Condition()
        self.next_id = 0
        self.reader = asyncio.create_task(self._read())

    @classmethod
    async def open(cls, port, auth=None):
        ws = await websockets.connect(f"ws://127.0.0.1:{port}/iq", max_size=None)
        page = cls(ws)
        hello = {"type": "hello", "protocol": "vantrel-iq"}
        if auth is not None:
            hello["auth"] = auth
        await ws.send(json.dumps(hello))
        await page.wait(lambda m: m["type"] == "devices")
        return page

    async def _read(self):
        try:
            async for raw in self.ws:
                if isinstance(raw, bytes):
                    continue
                async with self.changed:
                    self.messages.append(json.loads(raw))
                    self.changed.notify_all()
        except websockets.ConnectionClosed:
            pass

    async def wait(self, test, count=1, timeout=30):
        async with self.changed:
            await asyncio.wait_for(self.changed.wait_for(lambda: len(self.matching(test)) >= count), timeout)
        return self.matching(test)

    def matching(self, test):
        return [m for m in self.messages if test(m)]

    def of_type(self, kind):
        return self.matching(lambda m: m["type"] == kind)

    async def call(self, fn, **fields):
        self.next_id += 1
        wanted = self.next_id
        await self.ws.send(json.dumps({"type": "call", "id": wanted, "fn": fn, **fields}))
        replies = await self.wait(lambda m: m["type"] == "reply" and m["id"] == wanted)
        return replies[0]

    async def outcome(self, fn, **fields):
        reply = await self.call(fn, **fields)
        return reply["err"], reply["lastError"]

    async def close(self):
        await self.ws.close()
        await self.reader


def token_auth(token=TOKEN, scheme="token"):
    return {"scheme": scheme, "token": token}


def edited(params, fs_hz=None, rf_hz=None, dev_bytes=None, a_bytes=None, a_ints=None):
    """The blocks of a params payload with fields changed, as base64 texts."""
    dev = bytearray(base64.b64decode(params["dev"]))
    a = bytearray(base64.b64decode(params["a"]))
    if fs_hz is not None:
        struct.pack_into("<d", dev, 8, fs_hz)
    if rf_hz is not None:
        struct.pack_into("<d", a, 40, rf_hz)
    for offset, value in (dev_bytes or {}).items():
        dev[offset] = value
    for offset, value in (a_bytes or {}).items():
        a[offset] = value
    for offset, value in (a_ints or {}).items():
        struct.pack_into("<i", a, offset, value)
    return {"dev": base64.b64encode(bytes(dev)).decode(), "a": base64.b64encode(bytes(a)).decode()}


async def controller(port, auth=None, **edits):
    """A page that selects, fetches the blocks and starts the receiver."""
    page = await Page.open(port, auth)
    assert await page.outcome("SelectDevice", serial=SERIAL) == (0, "")
    params = await page.call("GetDeviceParams")
    assert params["err"] == 0, params
    assert params["b"] is None, params
    blocks = edited(params, **({"fs_hz": 2e6, "rf_hz": 100.1e6} | edits))
    assert await page.outcome("Init", **blocks) == (0, ""), page.messages[-1]
    return page, params


def last_control(page):
    controls = page.of_type("control")
    assert controls, page.messages
    return controls[-1]


# ---- cases

async def share(port, _control):
    a, params = await controller(port)
    b = await Page.open(port)
    c = await Page.open(port)
    for page in (b, c):
        assert await page.outcome("SelectDevice", serial=SERIAL) == (0, "")
        assert await page.outcome("Init") == (0, "")
    for page, you in ((a, True), (b, False), (c, False)):
        await page.wait(lambda m: m["type"] == "control" and m["users"] == 3)
        control = last_control(page)
        assert (control["you"], control["may"], control["running"], control["controlled"]) == \
            (you, True, True, True), control
        assert control["serial"] == SERIAL, control
    await c.wait(lambda m: m["type"] == "devices" and m["devices"][0].get("shared", {}).get("users") == 3)
    # The controller's Update reaches the others as "params", not itself.
    update = edited(params, fs_hz=2e6, rf_hz=101.3e6)
    assert await a.outcome("Update", tuner=1, reason=0x20000, **update) == (0, "")
    for page in (b, c):
        got = await page.wait(lambda m: m["type"] == "params")
        rf = struct.unpack_from("<d", base64.b64decode(got[-1]["a"]), 40)[0]
        assert rf == 101.3e6, rf
    assert not a.of_type("params"), a.of_type("params")
    for page in (a, b, c):
        await page.close()


def rf_of(payload):
    return struct.unpack_from("<d", base64.b64decode(payload["a"]), 40)[0]


async def refused_update(port, _control):
    """A refused Update changes nothing: for its tuner (before the blocks are
    looked at) or by the receiver. The reply, GetDeviceParams and a
    listener's "params" keep the old frequency, and a later Update without
    blocks retunes to nothing the refused calls carried."""
    a, params = await controller(port)
    b = await Page.open(port)
    assert await b.outcome("SelectDevice", serial=SERIAL) == (0, "")
    assert await b.outcome("Init") == (0, "")
    moved = edited(params, fs_hz=2e6, rf_hz=101.1e6)
    table = [
        (0, moved, (2, "bad tuner: not 1, 2 or 3")),
        (4, moved, (2, "bad tuner: not 1, 2 or 3")),
        ("1", moved, (2, "bad tuner: not 1, 2 or 3")),
        (1, edited(params, fs_hz=2e6, rf_hz=0.0),
         (3, "Tuner1: rfFreq rfHz out of range (1000.000000:2000000000.000000) = 0.000000")),
    ]
    for tuner, blocks, wanted in table:
        reply = await a.call("Update", tuner=tuner, reason=0x20000, **blocks)
        assert (reply["err"], reply["lastError"]) == wanted, (tuner, reply)
        assert rf_of(reply) == 100.1e6, (tuner, rf_of(reply))
        fetched = await a.call("GetDeviceParams")
        assert rf_of(fetched) == 100.1e6, (tuner, rf_of(fetched))
    assert not b.of_type("params"), b.of_type("params")
    # The receiver retunes to what its blocks hold: the frequency of before.
    assert await a.outcome("Update", tuner=1, reason=0x20000) == (0, "")
    got = await b.wait(lambda m: m["type"] == "params")
    assert rf_of(got[-1]) == 100.1e6, rf_of(got[-1])
    for page in (a, b):
        await page.close()


async def tokens(port, _control):
    a, _ = await controller(port, token_auth())
    b = await Page.open(port)
    assert await b.outcome("SelectDevice", serial=SERIAL) == (0, "")
    assert await b.outcome("TakeControl") == (1, "a token is needed to take control of this receiver")
    for auth in (token_auth("wrong!"), token_auth(TOKEN[:-1]), token_auth(TOKEN + "x"),
                 token_auth(TOKEN, "Token")):
        page = await Page.open(port, auth)
        assert await page.outcome("SelectDevice", serial=SERIAL) == (0, "")
        assert await page.outcome("TakeControl") == (1, "a token is needed to take control of this receiver"), auth
        assert last_control(page)["may"] is False
        await page.close()
    d = await Page.open(port, token_auth())
    assert await d.outcome("SelectDevice", serial=SERIAL) == (0, "")
    assert await d.outcome("TakeControl") == (0, "")
    await a.wait(lambda m: m["type"] == "control" and m["you"] is False)
    assert last_control(d)["you"] is True
    for page in (a, b, d):
        await page.close()


async def refusals(port, _control):
    nobody = await Page.open(port)
    assert await nobody.outcome("SelectDevice", serial=SERIAL) == \
        (1, "not running: someone with control has to start it")
    a = await Page.open(port, token_auth())
    assert await a.outcome("SelectDevice", serial=SERIAL) == (0, "")
    params = await a.call("GetDeviceParams")
    good = edited(params, fs_hz=2e6, rf_hz=100e6)
    dev = good["dev"]
    one = base64.b64encode(b"\xff" * 64).decode()
    table = [
        (a, "Init", {"dev": dev[:87]}, (2, "bad parameters: dev")),
        (a, "Init", {"dev": dev[:10] + "-" + dev[11:]}, (2, "bad parameters: dev")),
        (a, "Init", {"dev": dev[:85] + "==="}, (2, "bad parameters: dev")),
        (a, "Init", {"dev": one[:85] + "B=="}, (2, "bad parameters: dev")),
        (a, "Init", edited(params, fs_hz=2e6, rf_hz=2e10), (3, "parameters out of range")),
        (a, "Init", edited(params, fs_hz=8e6, rf_hz=100e6), (3, "the server limits this receiver to 2 MS/s")),
        # Found as faults: the driver's refusal came with an empty text, or
        # with an earlier refusal's; each call gets its own reason, or none.
        (a, "Init", edited(params, fs_hz=2e6, rf_hz=0.0),
         (1, "Tuner1: rfFreq rfHz out of range (1000.000000:2000000000.000000) = 0.000000")),
        (a, "Init", edited(params, fs_hz=2e6, rf_hz=100e6, a_bytes={74: 1, 75: 3}),
         (1, "Tuner1: decimation decimationFactor 3 is not 1, 2, 4, 8, 16 or 32")),
        (a, "Uninit", {}, (10, "")),
        (a, "Init", good, (0, "")),
        (a, "Init", good, (9, "")),
        (a, "RtlDirectSampling", {}, (2, "RtlDirectSampling: not this receiver's setting")),
    ]
    for page, fn, fields, wanted in table:
        got = await page.outcome(fn, **fields)
        assert got == wanted, (fn, list(fields), got, wanted)
    b = await Page.open(port, token_auth())
    assert await b.outcome("SelectDevice", serial=SERIAL) == (0, "")
    assert await b.outcome("Update", reason=0x20000, **good) == (1, "another user is in control of this receiver")
    assert await b.outcome("Uninit") == (10, "")
    # Once another page opened it, the tokenless page listens.
    assert await nobody.outcome("SelectDevice", serial=SERIAL) == (0, "")
    for page in (nobody, a, b):
        await page.close()


async def tuning(port, _control):
    a, _ = await controller(port)
    b = await Page.open(port)
    assert await b.outcome("SelectDevice", serial=SERIAL) == (0, "")
    await b.ws.send(json.dumps({"type": "tuning", "dial": 7100000, "mode": 1, "bw": 2400}))
    await a.ws.send(json.dumps({"type": "tuning", "dial": 145500000.4, "mode": 2, "bw": 12500}))
    relayed = {"type": "tuning", "serial": SERIAL, "dial": 145500000, "mode": 2, "bw": 12500}
    await b.wait(lambda m: m == relayed)
    c = await Page.open(port)
    assert await c.outcome("SelectDevice", serial=SERIAL) == (0, "")
    kinds = [m["type"] for m in c.messages]
    at = kinds.index("control")
    assert c.messages[at + 1] == relayed, c.messages
    assert not a.of_type("tuning"), a.of_type("tuning")
    # A burst ends no listener.
    for i in range(10000):
        await a.ws.send(json.dumps({"type": "tuning", "dial": 7000001 + i, "mode": 1, "bw": 2400}))
    last = {"type": "tuning", "serial": SERIAL, "dial": 7010000, "mode": 1, "bw": 2400}
    for page in (b, c):
        await page.wait(lambda m: m == last, timeout=60)
        assert await page.outcome("GetDevices") == (0, "")
    for page in (a, b, c):
        await page.close()


async def events(port, _control):
    """The emulated front end clips for a few seconds while two pages share
    the receiver with the AGC off (its enable at byte 80): both pages hear the
    overload once and then its end. The server acknowledges each change; an
    unacknowledged report would come again every 1000 blocks."""
    a, _ = await controller(port, a_ints={80: 0})
    b = await Page.open(port)
    assert await b.outcome("SelectDevice", serial=SERIAL) == (0, "")

    def overload(kind):
        return lambda m: m["type"] == "event" and m["event"] == 1 and m["tuner"] == 1 and m["overload"] == kind

    for page in (a, b):
        await page.wait(overload(0))
        await page.wait(overload(1))
        assert len(page.matching(overload(0))) == 1, page.of_type("event")
        assert len(page.matching(overload(1))) == 1, page.of_type("event")
    for page in (a, b):
        await page.close()


async def gain_events(port, _control):
    """With the AGC on, the emulated front end clips for a while and the AGC
    moves the gain: both pages hear each change as event 0 with its gain
    object. The controller then starts again with the blocks it began with,
    whose gain the AGC has long since written over: that asks the receiver
    for nothing new, so the listener's stream runs on without a restart. The
    AGC's set point (byte 84) is -30 dBFS, above the emulated noise, so that
    it settles within its range before the clipping and after it."""
    a, params = await controller(port, a_ints={84: -30})
    b = await Page.open(port)
    assert await b.outcome("SelectDevice", serial=SERIAL) == (0, "")
    assert await b.outcome("Init") == (0, "")

    def gain_event(m):
        return m["type"] == "event" and m["event"] == 0 and m["tuner"] == 1

    for page in (a, b):
        events = await page.wait(gain_event, count=2)
        for event in events:
            assert set(event["gain"]) == {"gRdB", "lnaGRdB", "currGain"}, event
    heard_by_b = [e["gain"] for e in b.matching(gain_event)]
    heard_by_a = [e["gain"] for e in a.matching(gain_event)]
    assert heard_by_b[0] in heard_by_a, (heard_by_a, heard_by_b)
    assert len({g["gRdB"] for g in heard_by_a}) >= 2, heard_by_a
    assert await a.outcome("Uninit") == (0, "")
    assert await a.outcome("Init", **edited(params, fs_hz=2e6, rf_hz=100.1e6, a_ints={84: -30})) == (0, "")
    for page in (a, b):
        await page.close()


async def unplug(port, _control):
    """The emulated receiver leaves the bus while two pages stream from it:
    both hear event 2 at once; the receiver stays theirs until they let it
    go, and then leaves the list."""
    a, _ = await controller(port)
    b = await Page.open(port)
    assert await b.outcome("SelectDevice", serial=SERIAL) == (0, "")
    for page in (a, b):
        await page.wait(lambda m: m["type"] == "event" and m["event"] == 2, timeout=15)
    for page in (b, a):
        assert await page.outcome("ReleaseDevice") == (0, "")
    c = await Page.open(port)
    listed = c.of_type("devices")[0]["devices"]
    assert not any(SERIAL in json.dumps(d) for d in listed), listed
    for page in (a, b, c):
        await page.close()


def gpio_state(log_path):
    """The GPIO expander bytes the control log leaves, by expander register."""
    state = {}
    with open(log_path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 3 and fields[1] == "49":
                state[fields[2][:2]] = fields[2][2:]
    return state


async def start_with(port, _control, bias, notches, log_path):
    """A controller starting with the RSP1A's bias-T and notch fields set as
    given; prints the GPIO bytes while the receiver runs."""
    on = 1 if bias == "1" else 0
    notch = 1 if notches == "1" else 0
    a, _ = await controller(port, dev_bytes={44: notch, 45: notch}, a_bytes={104: on})
    print("gpio", json.dumps(gpio_state(log_path), sort_keys=True))
    assert await a.outcome("Uninit") == (0, "")
    assert await a.outcome("ReleaseDevice") == (0, "")
    await a.close()


async def listen_default(port, _control):
    """A page without the token starts the stopped receiver on the stored default."""
    a = await Page.open(port)
    assert await a.outcome("SelectDevice", serial=SERIAL) == (0, "")
    assert await a.outcome("Init") == (0, "")
    control = await a.wait(lambda m: m["type"] == "control" and m["running"])
    assert control[-1]["you"] is False and control[-1]["controlled"] is False, control[-1]
    params = await a.wait(lambda m: m["type"] == "params")
    rf = struct.unpack_from("<d", base64.b64decode(params[-1]["a"]), 40)[0]
    assert rf == 145e6, rf
    assert await a.outcome("Uninit") == (0, "")
    assert await a.outcome("ReleaseDevice") == (0, "")
    await a.close()


async def update_bits(port, _control, log_path):
    """Every reason and ext1 bit of an Update: no GPIO byte changes that the
    RSP1A's own fields do not ask for, though the blocks carry other models'
    switches turned on."""
    foreign = {108: 1, 112: 1, 116: 6, 120: 1, 124: 1, 132: 1, 133: 1, 134: 1}
    dev_foreign = {52: 1, 53: 1, 56: 2, 60: 1, 61: 1}
    a, params = await controller(port)

    def gpio_writes():
        with open(log_path) as f:
            return [line.split()[2] for line in f if line.split()[1] == "49"]

    before = gpio_writes()
    blocks = edited(params, fs_hz=2e6, rf_hz=100.1e6, dev_bytes=dev_foreign, a_bytes=foreign)
    for bit in range(32):
        reason = 1 << bit
        if reason in (0x1, 0x20000, 0x4000000):
            continue  # rate, frequency and the overload acknowledgement restart or need no switch
        if reason >= 1 << 31:
            reason -= 1 << 32  # sent as the int the API's word holds
        err, text = await a.outcome("Update", tuner=1, reason=reason, **blocks)
        assert err in (0, 2, 3, 4, 5, 6, 7), (bit, err, text)
    for bit in range(6):
        await a.outcome("Update", tuner=1, reason=0, ext1=1 << bit, **blocks)
    after = gpio_writes()[len(before):]
    settled = {w[:2]: w for w in before}
    for value in after:
        assert settled.get(value[:2]) == value, (value, settled, after)
    await a.close()


async def churn(port, _control):
    """Three pages selecting, starting, taking control and leaving at random."""
    rng = random.Random(7)

    async def one(n):
        for _ in range(12):
            page = await Page.open(port)
            await page.call("SelectDevice", serial=SERIAL)
            for _ in range(rng.randrange(1, 5)):
                fn = rng.choice(["Init", "Uninit", "TakeControl", "GetDeviceParams", "ReleaseDevice",
                                 "SelectDevice"])
                await page.call(fn, serial=SERIAL)
            await page.close()

    await asyncio.gather(*(one(n) for n in range(3)))


async def hf_rates_and_info(port, _control, serial):
    """An Airspy HF+: once it runs, the receiver list offers the rates it
    reports; a listener taking only channels gets "info" when the receiver's
    own state changes, without a call of its own."""
    a = await Page.open(port)
    assert await a.outcome("SelectDevice", serial=serial) == (0, "")
    params = await a.call("GetDeviceParams")
    assert params["err"] == 0, params
    rf = 14.1e6
    blocks = edited(params, fs_hz=768000, rf_hz=rf)
    assert await a.outcome("Init", **blocks) == (0, ""), a.messages[-1]

    def rates(m):
        return next(d["rates"] for d in m["devices"] if d["serial"] == serial)
    # The emulator's 912 and 456 kS/s are none of the list offered before a probe.
    await a.wait(lambda m: m["type"] == "devices" and 912000 in rates(m) and 456000 in rates(m))

    b = await Page.open(port)
    assert await b.outcome("SelectDevice", serial=serial) == (0, "")
    assert await b.outcome("Init") == (0, "")
    await b.ws.send(json.dumps({"type": "channels", "tuner": 0,
                                "list": [{"id": 1, "rf_hz": rf + 20000, "rate": 12000}]}))
    await b.wait(lambda m: m["type"] == "chan")
    agc = (await b.wait(lambda m: m["type"] == "info"))[-1]["airspyhf"]["agc"]
    blocks = edited(params, fs_hz=768000, rf_hz=rf, a_ints={80: 0 if agc else 1})
    assert await a.outcome("Update", tuner=1, reason=0x01000000, **blocks) == (0, "")
    await b.wait(lambda m: m["type"] == "info" and m["airspyhf"]["agc"] != agc)
    for page in (b, a):
        await page.close()


async def two_dongles(port, _control, plain, v4):
    """Two RTL-SDR dongles, started in turn (the server selects one receiver
    at a time): a plain one whose stored direct sampling is the I input, and
    a Blog V4 left automatic. Each page's "info" describes the dongle it
    started, with that dongle's own option."""
    def info(m):
        return m["rtlsdr"] if m["type"] == "info" and "rtlsdr" in m else None

    for serial, v4_flag, product, direct in ((plain, False, "RTL2838UHIDIR", 1), (v4, True, "Blog V4", 0)):
        page = await Page.open(port)
        assert await page.outcome("SelectDevice", serial=serial) == (0, "")
        params = await page.call("GetDeviceParams")
        assert params["err"] == 0, params
        assert await page.outcome("Init", **edited(params, fs_hz=2.4e6, rf_hz=100e6)) == (0, ""), page.messages[-1]
        # Once it streams (a rate set), the dongle has taken its options; an
        # "info" sent while it was still opening may describe it before that.
        seen = (await page.wait(lambda m: info(m) is not None and info(m)["open"] and info(m)["fsHz"] > 0))[-1][
            "rtlsdr"]
        assert seen["blogV4"] == v4_flag and seen["product"] == product, (serial, seen)
        assert seen["directSamplingActive"] == direct, (serial, seen)
        assert await page.outcome("ReleaseDevice") == (0, "")
        await page.close()


async def probed_name(port, _control, serial):
    """A Blog V4 is listed under its USB ids' name until it runs; once the
    start has probed it, the pages hear its own name without asking: the
    page using it, a page that only watches, and a page that comes later."""
    V4, GENERIC = "RTL-SDR Blog V4", "Generic RTL2832U OEM"

    def name_in(m):
        return next((d["usb"]["name"] for d in m["devices"] if d["serial"] == serial), None)

    def listed(m, name):
        return m["type"] == "devices" and name_in(m) == name

    watcher = await Page.open(port)
    assert name_in(watcher.of_type("devices")[-1]) == GENERIC, watcher.of_type("devices")[-1]
    user = await Page.open(port)
    assert await user.outcome("SelectDevice", serial=serial) == (0, "")
    params = await user.call("GetDeviceParams")
    assert params["err"] == 0, params
    assert await user.outcome("Init", **edited(params, fs_hz=2.4e6, rf_hz=100e6)) == (0, ""), user.messages[-1]
    for page in (user, watcher):
        await page.wait(lambda m: listed(m, V4))
    late = await Page.open(port)
    assert name_in(late.of_type("devices")[0]) == V4, late.of_type("devices")[0]
    # Stopped and given back, it keeps the name it was found to have.
    before = len(watcher.of_type("devices"))
    assert await user.outcome("ReleaseDevice") == (0, "")
    await watcher.wait(lambda m: m["type"] == "devices", count=before + 1)
    after = watcher.of_type("devices")[before:]
    assert all(name_in(m) == V4 for m in after), after
    for page in (late, user, watcher):
        await page.close()

CASES = {
    "share": share, "tokens": tokens, "refusals": refusals, "refused_update": refused_update, "tuning": tuning, "events": events,
    "gain_events": gain_events, "unplug": unplug,
    "start_with": start_with, "listen_default": listen_default, "hf_rates_and_info": hf_rates_and_info,
    "update_bits": update_bits, "churn": churn, "two_dongles": two_dongles, "probed_name": probed_name,
}


def main():
    case = CASES[sys.argv[1]]
    port, control_port = int(sys.argv[2]), int(sys.argv[3])
    asyncio.run(case(port, control_port, *sys.argv[4:]))


if __name__ == "__main__":
    main()
