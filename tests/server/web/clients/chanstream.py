"""A page asking the server harness for narrow channels of the emulated
RSP1A's tuner: one around the emulator's tone, one away from it. The page
keeps every binary payload and text message as iqstream.py does.

    chanstream.py channels WEB_PORT CONTROL_PORT OUT_DIR FS_HZ TONE_OFFSET_HZ
    chanstream.py plans WEB_PORT CONTROL_PORT OUT_DIR FS_HZ STEPS_JSON
    chanstream.py restart WEB_PORT CONTROL_PORT OUT_DIR FS_HZ TONE_OFFSET_HZ
    chanstream.py many WEB_PORT CONTROL_PORT OUT_DIR FS_HZ COUNT
    chanstream.py flood WEB_PORT CONTROL_PORT OUT_DIR FS_HZ LISTS

In "plans" each step of STEPS_JSON ({"list", "band"?, "count"}) is sent as
one "channels" message with rf_hz as offsets from the centre; the page then
waits for that many "chan", "end" and "stream" messages before the next step
and marks the step's end with a {"type":"#step"} line."""

import asyncio
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from iqstream import CENTRE, StreamPage, listener, start_controller, stop  # noqa: E402
from shared import edited  # noqa: E402


async def channels(port, _control, out_dir, fs_hz, tone_offset_hz):
    page = await start_controller(port, float(fs_hz), 1536)
    await page.wait(lambda m: m["type"] == "stream")
    tone = CENTRE + float(tone_offset_hz)
    wanted = [{"id": 1, "rf_hz": tone - 2000, "rate": 12000},
              {"id": 2, "rf_hz": tone + 300000, "rate": 12000}]
    await page.ws.send(json.dumps({"type": "channels", "tuner": 0, "list": wanted}))
    await page.wait(lambda m: m["type"] == "chan" and m["id"] == 2)
    # Enough packets of both channels: 12,500 samples a second each.
    await page.wait(lambda m: sum(1 for x in page.messages if x["type"] == "#packet") >= 150)
    await stop(page)
    page.save(out_dir)
    await page.close()


async def restart(port, _control, out_dir, fs_hz, tone_offset_hz):
    """A listener with a channel where the tone will lie once the controller
    has moved the receiver by Uninit and Init at rf + 1 MHz: out of the band
    before the move, on the tone after it. The listener's capture is kept as
    "listener"."""
    controller = await start_controller(port, float(fs_hz), 1536)
    params = await controller.call("GetDeviceParams")
    moved = CENTRE + 1e6
    page = await listener(port, "listener", None, None)
    await page.wait(lambda m: m["type"] == "stream")
    wanted = [{"id": 7, "rf_hz": moved + float(tone_offset_hz) - 2000, "rate": 12000}]
    await page.ws.send(json.dumps({"type": "channels", "tuner": 0, "list": wanted}))
    await page.wait(lambda m: m["type"] == "chan" and m["id"] == 7)
    assert await controller.outcome("Uninit") == (0, "")
    blocks = edited(params, rf_hz=moved)
    assert await controller.outcome("Init", **blocks) == (0, ""), controller.messages[-1]
    starts = await page.wait(lambda m: m["type"] == "chan" and m["id"] == 7 and "at" not in m, 2)
    mark = page.messages.index(starts[1])
    # Enough packets of the restarted channel: 12,500 samples a second.
    async with page.changed:
        await asyncio.wait_for(page.changed.wait_for(
            lambda: sum(1 for m in page.messages[mark:] if m["type"] == "#packet") >= 100), 30)
    await stop(page)
    page.save(out_dir)
    await page.close()
    await controller.close()


async def many(port, _control, out_dir, fs_hz, count):
    """COUNT channels of 12 kHz spread over the middle of the band, kept
    until every one has had 20 packets, then all removed at once: each ends
    with its "stats" and "end"."""
    count = int(count)
    page = await start_controller(port, float(fs_hz), 1536)
    await page.wait(lambda m: m["type"] == "stream")
    span = 0.6 * float(fs_hz)
    wanted = [{"id": k + 1, "rf_hz": CENTRE - span / 2 + span * k / (count - 1) + 1234.5, "rate": 12000}
              for k in range(count)]
    await page.ws.send(json.dumps({"type": "channels", "tuner": 0, "list": wanted}))
    await page.wait(lambda m: m["type"] == "chan" and "at" not in m, count)
    # 12,500 samples a second in packets of 256 frames: about 49 a second each.
    await page.wait(lambda m: sum(1 for x in page.messages if x["type"] == "#packet") >= 20 * count + 100)
    await page.ws.send(json.dumps({"type": "channels", "tuner": 0, "list": [], "band": False}))
    await page.wait(lambda m: m["type"] == "end" and m.get("id") is not None, count)
    await stop(page)
    page.save(out_dir)
    await page.close()


STEP_TYPES = ("chan", "end", "stream")


async def plans(port, _control, out_dir, fs_hz, steps_json):
    page = await start_controller(port, float(fs_hz), 1536)
    await page.wait(lambda m: m["type"] == "stream")
    with open(steps_json) as f:
        steps = json.load(f)
    for step in steps:
        mark = len(page.messages)
        message = {"type": "channels", "tuner": 0,
                   "list": [dict(c, rf_hz=CENTRE + c["rf_hz"]) for c in step["list"]]}
        if "band" in step:
            message["band"] = step["band"]
        await page.ws.send(json.dumps(message))
        async with page.changed:
            await asyncio.wait_for(page.changed.wait_for(
                lambda: sum(1 for m in page.messages[mark:] if m["type"] in STEP_TYPES) >= step["count"]), 30)
            page.messages.append({"type": "#step"})
    await stop(page)
    page.save(out_dir)
    await page.close()


async def flood(port, _control, out_dir, fs_hz, lists):
    """The controller keeps four channels while a listener, "flooder", once
    its first 16 channels run, sends LISTS fresh lists of them without
    waiting for anything, each moved a little from the last, and then a last
    list of three other channels. Once the last list's channels run, it
    sends 40 times LISTS lists the server refuses, as fast, then makes a
    call, and the controller takes 100 more packets; the
    flooder's Uninit ends its channels and the controller's the receiver."""
    page = await start_controller(port, float(fs_hz), 1536)
    await page.wait(lambda m: m["type"] == "stream")
    steady = [{"id": k, "rf_hz": CENTRE - 600e3 + 400e3 * k, "rate": 12000} for k in range(4)]
    await page.ws.send(json.dumps({"type": "channels", "tuner": 0, "list": steady}))
    await page.wait(lambda m: m["type"] == "chan" and "at" not in m, 4)
    flooder = await listener(port, "flooder", None, None)
    await flooder.wait(lambda m: m["type"] == "stream")
    span = 0.8 * float(fs_hz)

    def moved(step):
        return [{"id": k, "rf_hz": CENTRE - span / 2 + span * (k + 0.5) / 16 + (step % 7) * 1000.0, "rate": 12000}
                for k in range(16)]
    # Its first list as any page sends one: the channels run before the flood.
    await flooder.ws.send(json.dumps({"type": "channels", "tuner": 0, "list": moved(0)}))
    await flooder.wait(lambda m: m["type"] == "chan" and "at" not in m, 16)
    for step in range(1, int(lists) + 1):
        await flooder.ws.send(json.dumps({"type": "channels", "tuner": 0, "list": moved(step), "fresh": True}))
    last = [{"id": 100 + k, "rf_hz": CENTRE + 50000.0 * k + 0.4, "rate": 12000} for k in range(3)]
    await flooder.ws.send(json.dumps({"type": "channels", "tuner": 0, "list": last, "fresh": True}))
    await flooder.wait(lambda m: m["type"] == "chan" and m["id"] == 102 and "at" not in m, timeout=120)
    # Then lists the server refuses, as fast: they change nothing.
    refused = json.dumps({"type": "channels", "tuner": 0, "list": moved(1)[:-1] + [{"id": 99, "rf_hz": CENTRE,
                                                                                    "rate": 7799}]})
    for _ in range(int(lists) * 40):
        await flooder.ws.send(refused)
    assert (await flooder.call("GetDeviceParams"))["err"] == 0
    mark = len(page.messages)
    async with page.changed:
        await asyncio.wait_for(page.changed.wait_for(
            lambda: sum(1 for m in page.messages[mark:] if m["type"] == "#packet") >= 100), 30)
    # A listener's Uninit ends its own channels; the controller's then stops
    # the receiver.
    assert await flooder.outcome("Uninit") == (0, "")
    await flooder.wait(lambda m: m["type"] == "end" and m.get("reason") == "stopped", 3)
    await stop(page)
    for p in (page, flooder):
        p.save(out_dir)
        await p.close()


CASES = {"channels": channels, "plans": plans, "restart": restart, "many": many, "flood": flood}


def main():
    case = CASES[sys.argv[1]]
    port, control_port = int(sys.argv[2]), int(sys.argv[3])
    asyncio.run(case(port, control_port, *sys.argv[4:]))


if __name__ == "__main__":
    main()
