"""Fifty pages at once connecting, calling and closing at random, then the
server stopped under pages still connected.

    soak.py WEB_PORT CONTROL_PORT [SEED]

Exits 0 when every connection behaved as the protocol says and the stop
closed the pages that were left."""

import asyncio
import json
import random
import sys

import websockets

from wsclient import control

SERIAL = "1000AB1234"
CLIENTS = 50
VISITS = 6  # connections per client


def random_message(rng, call_id):
    choice = rng.randrange(12)
    if choice == 0:
        return {"type": "ping", "t": rng.random()}
    if choice == 1:
        return {"type": "set_min_margin", "min_margin": rng.choice([0, 5, 13, 20, 70, -1])}
    if choice == 2:
        return {"type": "tuning", "dial": rng.uniform(1e6, 1e9), "mode": rng.randrange(4), "bw": 1e4}
    if choice == 3:
        return {"type": "fresh", "tuner": rng.randrange(3)}
    if choice == 4:
        return {"type": rng.choice(["spectrum", "zoom", "channels", "nonsense"]), "tuner": 0}
    fn = rng.choice(["GetDevices", "SelectDevice", "SelectDevice", "Init", "Update", "Uninit", "ReleaseDevice",
                     "TakeControl", "GetDeviceParams", "AirspyHfPreamp", "Nonsense"])
    return {"type": "call", "id": call_id, "fn": fn, "serial": SERIAL}


async def connect(port):
    """A new page. While the server still closes earlier ones it may be full
    (503): nothing tells when a place frees, so ask again for a while."""
    for _ in range(300):
        try:
            return await websockets.connect(f"ws://127.0.0.1:{port}/iq", max_size=None)
        except websockets.InvalidStatusCode as refused:
            assert refused.status_code == 503, refused
            await asyncio.sleep(0.1)
    raise AssertionError("the server stayed full")


async def visit(port, rng):
    ws = await connect(port)
    try:
        await converse(ws, rng)
    finally:
        await ws.close()


async def converse(ws, rng):
    if rng.random() < 0.1:
        return  # leaves without a word
    await ws.send(json.dumps({"type": "hello", "protocol": "vantrel-iq"}))
    hello = json.loads(await asyncio.wait_for(ws.recv(), 60))
    devices = json.loads(await asyncio.wait_for(ws.recv(), 60))
    assert hello["type"] == "hello" and devices["type"] == "devices", (hello, devices)
    calls = 0
    for _ in range(rng.randrange(1, 25)):
        message = random_message(rng, calls)
        await ws.send(json.dumps(message))
        if message["type"] == "call":
            calls += 1
        if rng.random() < 0.3:
            await asyncio.sleep(0)
    # Every call gets one reply, in order.
    replies = 0
    while replies < calls:
        answer = json.loads(await asyncio.wait_for(ws.recv(), 60))
        if answer["type"] == "reply":
            assert answer["id"] == replies, answer
            replies += 1
    if rng.randrange(3) == 1:
        ws.transport.abort()  # the connection just drops


async def client(port, seed):
    rng = random.Random(seed)
    for _ in range(VISITS):
        try:
            await visit(port, rng)
        except websockets.ConnectionClosedError:
            pass  # an aborted transport ends this way


async def left_connected(port, control_port):
    """Pages still connected when the server stops: each is closed by it."""
    pages = []
    for _ in range(10):
        ws = await connect(port)
        await ws.send(json.dumps({"type": "hello", "protocol": "vantrel-iq"}))
        await asyncio.wait_for(ws.recv(), 60)
        pages.append(ws)
    control(control_port, "stop")
    for ws in pages:
        await asyncio.wait_for(ws.wait_closed(), 60)


async def main():
    port, control_port = int(sys.argv[1]), int(sys.argv[2])
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    await asyncio.gather(*(client(port, seed * 1000 + i) for i in range(CLIENTS)))
    await left_connected(port, control_port)
    print("ok")


if __name__ == "__main__":
    asyncio.run(main())
