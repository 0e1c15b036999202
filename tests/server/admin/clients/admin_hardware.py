"""The admin API's hardware change against a running vantrel-sarv (plain
HTTP on loopback) with emulated RSP1As that log their control transfers,
each started by a page of its own.

    admin_hardware.py CASE PORT PASSWORD ARGS...

    one_of_two SERIAL_A LOG_A SERIAL_B LOG_B
        While A streams, a change to B reaches not a byte of it A's
        receiver; a change to A reaches A's.
    not_taken SERIAL LOG STATE_DIR
        A receiver that refuses the change: the answer says so (400), and
        the settings are kept for its next start.

Each case exits 0 when every check held and prints "ok"."""

import asyncio
import http.client
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "web", "clients"))
from shared import Page, edited  # noqa: E402

NOTCHES_ON = {"tuners": [{"fm": True, "dab": True, "bias": False}]}


class Admin:
    """A signed-in client of the admin API, as the admin page's own requests are made."""

    def __init__(self, port, password):
        self.port = port
        self.cookie = None
        status, _ = self.post("/admin/api/login", {"password": password})
        assert status == 200, status

    def post(self, path, body):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        headers = {"Content-Type": "application/json", "Origin": f"http://127.0.0.1:{self.port}"}
        if self.cookie:
            headers["Cookie"] = self.cookie
        c.request("POST", path, json.dumps(body), headers)
        r = c.getresponse()
        text = r.read().decode()
        cookie = r.getheader("Set-Cookie")
        if cookie:
            self.cookie = cookie.split(";", 1)[0]
        c.close()
        return r.status, json.loads(text) if text else None

    def hardware(self, serial, settings):
        return self.post("/admin/api/set", {"key": "hardware", "value": {"serial": serial, "settings": settings}})


async def streaming(port, serial):
    """A page that started this receiver (its AGC off, so that the receiver's
    own control traffic is only what a change asks for) and receives its stream."""
    page = await Page.open(port)
    assert await page.outcome("SelectDevice", serial=serial) == (0, "")
    params = await page.call("GetDeviceParams")
    assert params["err"] == 0, params
    blocks = edited(params, fs_hz=2e6, rf_hz=100.1e6, a_ints={80: 0})
    assert await page.outcome("Init", **blocks) == (0, ""), page.messages[-1]
    await page.wait(lambda m: m["type"] == "stream")
    return page


def lines(path):
    """The control transfers logged so far; none before the receiver is opened."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().splitlines()


async def one_of_two(port, password, serial_a, log_a, serial_b, log_b):
    """A streams (the server runs one receiver at a time); a change to B is
    kept for B and does not touch A, and a change to A reaches A."""
    page = await streaming(port, serial_a)
    admin = Admin(port, password)
    before_a, before_b = lines(log_a), lines(log_b)
    status, body = admin.hardware(serial_b, NOTCHES_ON)
    assert status == 200, (status, body)
    assert lines(log_a) == before_a, lines(log_a)[len(before_a):]
    assert lines(log_b) == before_b, lines(log_b)[len(before_b):]
    status, body = admin.hardware(serial_a, NOTCHES_ON)
    assert status == 200, (status, body)
    new_a = lines(log_a)[len(before_a):]
    assert any(line.split()[1] == "49" for line in new_a), new_a  # A's GPIO took the notches
    await page.close()


async def not_taken(port, password, serial, _log, state_dir):
    page = await streaming(port, serial)
    admin = Admin(port, password)
    status, body = admin.hardware(serial, NOTCHES_ON)
    assert status == 400, (status, body)
    assert "did not take the new settings" in body["error"], body
    with open(os.path.join(state_dir, "hardware.json")) as f:
        kept = json.load(f)
    assert any(v.get("tuners", [{}])[0].get("fm") is True for v in kept.values()), kept
    await page.close()


CASES = {"one_of_two": one_of_two, "not_taken": not_taken}

if __name__ == "__main__":
    asyncio.run(CASES[sys.argv[1]](int(sys.argv[2]), *sys.argv[3:]))
    print("ok")
