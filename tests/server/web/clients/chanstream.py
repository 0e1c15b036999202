"""A page asking the server harness for narrow channels of the emulated
RSP1A's tuner: one around the emulator's tone, one away from it. The page
keeps every binary payload and text message as iqstream.py does.

    chanstream.py channels WEB_PORT CONTROL_PORT OUT_DIR FS_HZ TONE_OFFSET_HZ
    chanstream.py plans WEB_PORT CONTROL_PORT OUT_DIR FS_HZ STEPS_JSON

In "plans" each step of STEPS_JSON ({"list", "band"?, "count"}) is sent as
one "channels" message with rf_hz as offsets from the centre; the page then
waits for that many "chan", "end" and "stream" messages before the next step
and marks the step's end with a {"type":"#step"} line."""

import asyncio
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from iqstream import CENTRE, StreamPage, start_controller, stop  # noqa: E402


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


CASES = {"channels": channels, "plans": plans}


def main():
    case = CASES[sys.argv[1]]
    port, control_port = int(sys.argv[2]), int(sys.argv[3])
    asyncio.run(case(port, control_port, *sys.argv[4:]))


if __name__ == "__main__":
    main()
