"""Checks of the WebSocket "/iq" against a running server harness.

    protocol.py CASE WEB_PORT CONTROL_PORT [ARG...]

Each case exits 0 when every check held; a failed check raises and exits 1
with its traceback. python3-websockets plays the well-behaved page; the raw
client of wsclient.py plays the others."""

import asyncio
import json
import os
import socket
import struct
import sys

import websockets

from wsclient import Closed, RawWebSocket, control

SERIAL = "1000AB1234"


def url(port):
    return f"ws://127.0.0.1:{port}/iq"


async def recv_json(ws):
    return json.loads(await asyncio.wait_for(ws.recv(), 30))


async def hello(ws, **extra):
    message = {"type": "hello", "protocol": "vantrel-iq"}
    message.update(extra)
    await ws.send(json.dumps(message))
    first, second = await recv_json(ws), await recv_json(ws)
    assert first["type"] == "hello" and second["type"] == "devices", (first, second)
    return first, second


async def call(ws, **fields):
    await ws.send(json.dumps({"type": "call", **fields}))
    reply = await recv_json(ws)
    assert reply["type"] == "reply", reply
    return reply


# ---- hello, devices, pings

async def hello_devices(port, _control):
    async with websockets.connect(url(port)) as ws:
        # Before hello, nothing but hello is answered.
        await ws.send(json.dumps({"type": "ping", "t": 5}))
        server_hello, devices = await hello(ws)
        assert server_hello == {
            "type": "hello", "protocol": "vantrel-iq", "version": 1, "server": "vantrel-sarv 3.15.2-48",
            "max_margin": 20, "features": ["channels", "spectrum", "shared"]}, server_hello
        listed = [(d["serial"], d["usb"]["name"]) for d in devices["devices"]]
        assert listed == [(SERIAL, "RSP1A")], listed
        await ws.send(json.dumps({"type": "ping", "t": 5}))
        assert await recv_json(ws) == {"type": "pong", "t": 5}
        await ws.send(json.dumps({"type": "ping"}))
        assert await recv_json(ws) == {"type": "pong", "t": 0}
        # A second hello is answered again, in the same order.
        await hello(ws)


def ping_frames(port, _control):
    ws = RawWebSocket(port)
    assert ws.status == 101, ws.status
    for stage in ("before hello", "after hello"):
        ws.send_frame(9, b"abc")
        assert ws.read_message() == (10, b"abc"), stage
        if stage == "before hello":
            ws.hello()
    # Binary and pong frames change nothing: the session goes on.
    ws.send_frame(2, b"\x00\x01")
    ws.send_frame(10, b"xyz")
    ws.send_json({"type": "ping", "t": 3})
    assert ws.read_json() == {"type": "pong", "t": 3}
    ws.close()


def server_ping(port, control_port):
    ws = RawWebSocket(port)
    ws.hello()
    control(control_port, "advance 10")
    while True:
        opcode, payload = ws.read_message()
        if opcode == 9:
            assert payload == b"", payload
            break
    ws.close()


# ---- close codes

def message_of_size(size, t):
    """A ping message of exactly size bytes."""
    head = '{"type":"ping","t":%d,"pad":"' % t
    return head + "x" * (size - len(head) - 2) + '"}'


def close_codes(port, control_port):
    # Exactly 65,536 bytes: handled.
    ws = RawWebSocket(port)
    ws.hello()
    text = message_of_size(65536, 1)
    assert len(text) == 65536
    ws.send_text(text)
    assert ws.read_json() == {"type": "pong", "t": 1}
    ws.close()

    cases = []
    # One byte more in one frame.
    ws = RawWebSocket(port)
    ws.hello()
    ws.send_text(message_of_size(65537, 2))
    cases.append(("65,537 bytes", ws.expect_close(), (1009, "message too big")))
    ws.close()
    # 40,000 + 30,000 in two fragments.
    ws = RawWebSocket(port)
    ws.hello()
    ws.send_text("x" * 40000, fin=False)
    ws.send_text("y" * 30000, fin=True, opcode=0)
    cases.append(("40,000 + 30,000 fragments", ws.expect_close(), (1009, "message too big")))
    ws.close()
    # Another protocol.
    for protocol in ("vantrel-iqx", "", "VANTREL-IQ"):
        ws = RawWebSocket(port)
        ws.send_json({"type": "hello", "protocol": protocol})
        cases.append((f"protocol {protocol!r}", ws.expect_close(), (4002, "unknown protocol")))
        ws.close()
    # 64 calls waiting behind one held at the receiver, then one more.
    ws = RawWebSocket(port)
    ws.hello()
    ws.send_json({"type": "call", "id": 1, "fn": "SelectDevice", "serial": SERIAL})
    assert ws.read_json()["err"] == 0
    control(control_port, "hold")
    ws.send_json({"type": "call", "id": 2, "fn": "Init"})
    control(control_port, "gate 1")
    for i in range(64):
        ws.send_json({"type": "call", "id": 100 + i, "fn": "Init"})
    ws.send_json({"type": "ping", "t": 64})  # the 64th waiting call was taken: still open
    assert ws.read_json() == {"type": "pong", "t": 64}
    ws.send_json({"type": "call", "id": 200, "fn": "Init"})
    cases.append(("a call while 64 wait", ws.expect_close(), (1008, "too many calls")))
    control(control_port, "release")
    ws.close()

    for what, got, wanted in cases:
        assert got == wanted, f"{what}: {got} != {wanted}"


def binary_continuation(port, _control):
    """The continuation of a binary message never reaches the text assembly."""
    ws = RawWebSocket(port)
    ws.hello()
    ws.send_frame(2, b"\x00", fin=False)
    ws.send_frame(0, json.dumps({"type": "ping", "t": 9}).encode(), fin=True)
    ws.send_json({"type": "ping", "t": 10})
    assert ws.read_json() == {"type": "pong", "t": 10}
    ws.close()


def protocol_errors(port, _control):
    """Frames the WebSocket standard says fail the connection: each is
    answered with close 1002 and the connection's end, before hello and
    after; a frame of the same kind that keeps the rules is answered."""
    def raw(first, payload, masked=True):
        mask = os.urandom(4) if masked else b""
        bit = 0x80 if masked else 0
        head = struct.pack("!BBH", first, bit | 126, len(payload)) if len(payload) > 125 \
            else struct.pack("!BB", first, bit | len(payload))
        body = bytes(b ^ mask[i & 3] for i, b in enumerate(payload)) if masked else payload
        return head + mask + body

    hello = json.dumps({"type": "hello", "protocol": "vantrel-iq"}).encode()
    cases = [
        ("text with RSV1", raw(0xC1, hello), "reserved bits set"),
        ("binary with RSV2", raw(0xA2, b"\x00\x01"), "reserved bits set"),
        ("ping with RSV3", raw(0x99, b"p"), "reserved bits set"),
        ("an unmasked text", raw(0x81, hello, masked=False), "frame not masked"),
        ("an unmasked ping", raw(0x89, b"p", masked=False), "frame not masked"),
        ("a ping of 126 bytes", raw(0x89, b"p" * 126), "control frame over 125 bytes"),
        ("a close of 200 bytes", raw(0x88, b"\x03\xe8" + b"c" * 198), "control frame over 125 bytes"),
        ("a ping without FIN", raw(0x09, b"p"), "fragmented control frame"),
    ]
    failures = []
    for after_hello in (False, True):
        for what, frame, reason in cases:
            ws = RawWebSocket(port)
            if after_hello:
                ws.hello()
            ws.sock.sendall(frame)
            got = ws.expect_close()
            if got != (1002, reason):
                failures.append(f"{what} (after hello: {after_hello}): {got}")
            ws.close()
    assert not failures, failures
    ws = RawWebSocket(port)
    ws.sock.sendall(raw(0x89, b"q" * 125))
    assert ws.read_message() == (10, b"q" * 125)
    ws.hello()
    ws.close()


def log_floods(port, _control):
    """Twenty of each thing a page may do at will that the server logs: an
    upgrade from another site's page, a refused channel list, a hello
    without the token. Each answered as ever; the test counts the lines."""
    for _ in range(20):
        ws = RawWebSocket(port, origin="https://elsewhere.example")
        assert ws.status == 403, ws.status
        ws.close()
    ws = RawWebSocket(port)
    ws.hello()
    for n in range(20):
        ws.send_json({"type": "channels", "tuner": 0, "list": "not a list %d" % n})
    sync_session(ws)
    for n in range(20):
        ws.send_json({"type": "hello", "protocol": "vantrel-iq"})
        assert ws.read_json()["type"] == "hello"
        assert ws.read_json()["type"] == "devices"
    ws.close()


def server_full(port, _control):
    first = RawWebSocket(port)
    first.hello()
    second = RawWebSocket(port)
    second.send_json({"type": "hello", "protocol": "vantrel-iq"})
    got = second.expect_close()
    assert got == (4005, "server full: 1 of 1 users from this network"), got
    second.close()
    first.close()


# ---- time-outs and pages that do not read

def sync_session(ws):
    """Returns once the server's session exists: its pong proves it. Texts
    before it are passed over: a receiver the server finds after the page's
    hello comes in a "devices" message of its own."""
    ws.send_frame(9, b"s")
    while True:
        opcode, payload = ws.read_message()
        if opcode != 1:
            assert (opcode, payload) == (10, b"s"), (opcode, payload)
            return


def no_hello(port, control_port):
    ws = RawWebSocket(port)
    sync_session(ws)
    control(control_port, "advance 11")
    assert ws.expect_close() == (None, None)  # no close frame: the socket is shut down
    ws.close()


def silence(port, control_port):
    ws = RawWebSocket(port)
    ws.hello()
    control(control_port, "advance 31")
    assert ws.expect_close() == (None, None)
    ws.close()


def not_reading(port, _control):
    # The default receive buffer, never read: the server's writes stall once
    # it and the server's send buffer are full. A tiny one (a few kB) made
    # the loopback connection itself stall: the page's kernel could not
    # hold the server's small segments in it (each costs far more memory than
    # its bytes), dropped them with the acknowledgements of the page's own
    # pings they carried, and the page's sends backed off for 30 s while the
    # server had read everything and waited for more.
    ws = RawWebSocket(port)
    ws.hello()
    ws.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
    payload = b'{"type":"ping","t":1}'
    mask = b"\x00\x00\x00\x00"
    ping = RawWebSocket.frame_header(1, len(payload), mask=mask) + payload
    batch = ping * 256
    sent = 0
    try:
        # Never reads: the server's writes stall, its queue fills, and it ends the session.
        while sent < 2_000_000:
            ws.sock.sendall(batch)
            sent += 256
    except (BrokenPipeError, ConnectionResetError):
        pass
    else:
        raise AssertionError(f"{sent} pings sent and the session still runs")
    ws.close()


# ---- calls and margins

async def calls(port, _control):
    async with websockets.connect(url(port)) as ws:
        await hello(ws)
        reply = await call(ws, id=7, fn="GetDevices")
        assert list(reply)[:4] == ["type", "id", "err", "lastError"], reply
        assert (reply["id"], reply["err"], reply["lastError"]) == (7, 0, ""), reply
        assert [d["serial"] for d in reply["devices"]] == [SERIAL], reply
        table = [
            ({"id": 1, "fn": "Init"}, (1, 10, "no receiver selected")),
            ({"id": "abc", "fn": "Init"}, (0, 10, "no receiver selected")),
            ({"id": 2, "fn": "NoSuchCall"}, (2, 10, "no receiver selected")),
            ({"id": 3, "fn": "getdevices"}, (3, 10, "no receiver selected")),
            ({"id": True, "fn": "ReleaseDevice"}, (1, 10, "no receiver selected")),
            ({"id": 4, "fn": "SelectDevice", "serial": "NOSUCH"}, (4, 1, "receiver not offered by this server")),
        ]
        for fields, wanted in table:
            reply = await call(ws, **fields)
            got = (reply["id"], reply["err"], reply["lastError"])
            assert got == wanted, f"{fields}: {got} != {wanted}"


async def margins(port, _control, highest):
    """highest: the harness's --max-margin; the rest are (asked, effective) pairs."""
    expected_max = "lossless" if highest == "0" else int(highest)
    table = {
        "20": [(13, 13), (26, 20), (0, 20), (-3, 20)],
        "0": [(5, 10), (70, 60), (0, 0), (16.4, 16)],
    }[highest]
    async with websockets.connect(url(port)) as ws:
        server_hello, _ = await hello(ws)
        assert server_hello["max_margin"] == expected_max, server_hello
        for asked, effective in table:
            await ws.send(json.dumps({"type": "set_min_margin", "min_margin": asked}))
            answer = await recv_json(ws)
            assert answer == {"type": "min_margin", "min_margin": effective, "max_margin": expected_max}, \
                (asked, answer)


# ---- resources

def address_ranges(pid):
    """The (start, end) of every mapping of the process, in address order."""
    with open(f"/proc/{pid}/maps") as maps:
        return sorted(tuple(int(x, 16) for x in line.split(None, 1)[0].split("-")) for line in maps)


def largest_new_mapping(before, after):
    """The most address space that one mapping of `after` holds and no
    mapping of `before` held: what the process reserved meanwhile in one
    piece. Growth inside a reservation made earlier (an arena's heap, a
    sanitizer's regions) is not new; a buffer of its own for a frame is."""
    import bisect
    starts = [start for start, _ in before]
    largest = 0
    for start, end in after:
        covered = 0
        k = max(0, bisect.bisect_right(starts, start) - 1)
        while k < len(before) and before[k][0] < end:
            covered += max(0, min(end, before[k][1]) - max(start, before[k][0]))
            k += 1
        largest = max(largest, end - start - covered)
    return largest


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def big_frames(port, _control, pid):
    """Frames declaring 1 GB on 20 connections, each followed by 24 MB of
    its payload, end each connection at its header (1009): the server
    reserves nothing for them, and holds none of what follows, while the
    frames are pending. (A server that took them would by then have read
    their headers and kept most of the 24 MB, which the sockets' buffers
    cannot hold.) Measured per mapping and in resident memory, not in the
    process's whole address space, which its allocator grows by an arena
    for each thread that allocates."""
    before, resident = address_ranges(pid), resident_kb(pid)
    sockets = [RawWebSocket(port) for _ in range(20)]
    for ws in sockets:
        assert ws.status == 101
        ws.sock.sendall(RawWebSocket.frame_header(2, 1 << 30))
    chunk = b"\x00" * 65536
    for ws in sockets:
        try:
            for _ in range(24 * 16):
                ws.sock.sendall(chunk)
        except (BrokenPipeError, ConnectionResetError):
            pass
    reserved = largest_new_mapping(before, address_ranges(pid))
    held = resident_kb(pid) - resident
    assert reserved < 256 << 20, f"{reserved >> 20} MB mapped in one piece for frames declaring 1 GB"
    assert held < 64 * 1024, f"{held} kB more resident while 20 frames of 1 GB were pending"
    for ws in sockets:
        got = ws.expect_close()
        assert got == (1009, "message too big"), got
        ws.close()


def silent_upgrades(port, _control):
    """65 upgrades that never say hello: the server keeps workers for pages."""
    import urllib.request
    sockets = [RawWebSocket(port) for _ in range(65)]
    statuses = sorted(ws.status for ws in sockets)
    assert statuses.count(101) == 56 and statuses.count(503) == 9, statuses
    for path in ("/sarv.json", "/", "/app.js"):
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=30) as answer:
            assert answer.status == 200, (path, answer.status)
    for ws in sockets:
        ws.close()


# ---- TLS

async def tls_traffic(port, _control, ca_file):
    """Pages over wss: messages both ways at once arrive whole and in order
    (the worker reads while the send thread writes on the one TLS stream)."""
    import ssl
    context = ssl.create_default_context(cafile=ca_file)

    async def page(n):
        async with websockets.connect(f"wss://localhost:{port}/iq", ssl=context, max_size=None) as ws:
            await hello(ws)

            async def send():
                for t in range(n):
                    await ws.send(json.dumps({"type": "ping", "t": t, "pad": "x" * (t % 3000)}))

            sender = asyncio.ensure_future(send())
            for t in range(n):
                assert await recv_json(ws) == {"type": "pong", "t": t}
            await sender

    await asyncio.gather(*(page(1500) for _ in range(4)))


CASES = {
    "hello_devices": hello_devices,
    "ping_frames": ping_frames,
    "server_ping": server_ping,
    "close_codes": close_codes,
    "binary_continuation": binary_continuation,
    "server_full": server_full,
    "no_hello": no_hello,
    "silence": silence,
    "not_reading": not_reading,
    "calls": calls,
    "margins": margins,
    "big_frames": big_frames,
    "protocol_errors": protocol_errors,
    "log_floods": log_floods,
    "silent_upgrades": silent_upgrades,
    "tls_traffic": tls_traffic,
}


def main():
    case = CASES[sys.argv[1]]
    port, control_port = int(sys.argv[2]), int(sys.argv[3])
    result = case(port, control_port, *sys.argv[4:])
    if asyncio.iscoroutine(result):
        asyncio.run(result)
    print("ok")


if __name__ == "__main__":
    main()
