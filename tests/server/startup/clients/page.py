"""A page of the real program over wss: hello, then the devices list, then
it stays connected until the server ends the connection.

    page.py PORT CA_FILE SERIAL

Prints "ready" once the devices list has come (the test then stops the
server), and "closed CODE" when the server has ended the connection. A
failed check raises and exits 1 with its traceback."""

import asyncio
import json
import ssl
import sys

import websockets


async def main(port, ca_file, serial):
    context = ssl.create_default_context(cafile=ca_file)
    async with websockets.connect(f"wss://localhost:{port}/iq", ssl=context) as ws:
        await ws.send(json.dumps({"type": "hello", "protocol": "vantrel-iq"}))
        hello = json.loads(await asyncio.wait_for(ws.recv(), 30))
        devices = json.loads(await asyncio.wait_for(ws.recv(), 30))
        assert hello["type"] == "hello" and hello["server"] == "vantrel-sarv 3.15.2-48", hello
        assert devices["type"] == "devices", devices
        listed = [(d["serial"], d["usb"]["name"]) for d in devices["devices"]]
        assert listed == [(serial, "RSP1A")], listed
        print("ready", flush=True)
        try:
            while True:
                await ws.recv()  # pings and status until the server goes
        except websockets.ConnectionClosed as closed:
            print(f"closed {closed.code}", flush=True)


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), sys.argv[2], sys.argv[3]))
