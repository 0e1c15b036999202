"""Headless Chromium on the admin page of a running vantrel-sarv (plain HTTP
on loopback) started with --tunnel, --tunnel-max-margin, --tunnel-max-rate, an emulated
RSP1A with a control log, an emulated RSP2 whose serial carries markup, and
its system description read from a fixture tree whose texts carry markup.

    admin_controls.py PORT PASSWORD STATE_DIR CONTROL_LOG MARKUP_JSON

MARKUP_JSON names a file holding {"serial": the RSP2's serial, "texts": {name:
text}} with the texts the system description shows.

Checks, in order: a page of this network gets "min_margin" when the quality
changes; a rate cap set on the page reaches the status and max-rates.json;
the fixed key's controls are disabled and its change refused; the hardware
dialog's range faults in their order, then a good set saved; the RSP1A's
bias-T switched through the dialog while a page streams reaches the
receiver's GPIO (the control log) and back; a client through the running
tunnel (the program's --tunnel with a stand-in cloudflared; the client named
by CF-Connecting-IP) blocked from its row (4003 "blocked", its next
request 403), a loopback address refused, then unblocked (its next request
200); the system texts and the serial shown literally with nothing run; the
page refused inside a frame. Prints "ok" at the end."""

import asyncio
import functools
import http.client
import http.server
import json
import os
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "web", "clients"))
sys.path.insert(0, HERE)
from admin_browser import browser, sign_in, status, text  # noqa: E402
from shared import Page, SERIAL, controller, gpio_state  # noqa: E402
from wsclient import RawWebSocket  # noqa: E402

from selenium.common.exceptions import StaleElementReferenceException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

TUNNEL_ADDRESS = "203.0.113.7"


class PageLoop:
    """An asyncio loop on its own thread, so websocket pages keep reading
    while the browser is driven from this one."""

    def __init__(self):
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()

    def run(self, coroutine, timeout=60):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(timeout)

    def stop(self):
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join()


def http_status(port, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request("GET", "/", headers=headers or {})
    answer = connection.getresponse()
    answer.read()
    connection.close()
    return answer.status


def set_value(driver, element, value):
    driver.execute_script(
        "arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('change'));", element, value)


def receiver(data, serial):
    return next(r for r in data["status"]["receivers"] if r["serial"] == serial)


def receiver_item(driver, serial):
    return next(item for item in driver.find_elements(By.CSS_SELECTOR, "#receivers > .item")
                if serial in item.find_element(By.TAG_NAME, "strong").text)


def open_hardware(driver, wait, serial):
    receiver_item(driver, serial).find_element(By.XPATH, ".//button[text()='Hardware\u2026']").click()
    wait.until(lambda d: d.find_element(By.ID, "hwDialog").is_displayed())


def close_hardware(driver, wait):
    driver.find_element(By.ID, "hwCancel").click()
    wait.until(lambda d: not d.find_element(By.ID, "hwDialog").is_displayed())


def check_quality_reaches_pages(driver, wait, loop, port):
    page = loop.run(Page.open(port))
    assert Select(driver.find_element(By.ID, "max_margin")).first_selected_option.get_attribute("value") == "10"
    Select(driver.find_element(By.ID, "max_margin")).select_by_value("16")
    loop.run(page.wait(lambda m: m["type"] == "min_margin" and m["min_margin"] == 16 and m["max_margin"] == 16))
    loop.run(page.close())


def check_rate_cap(driver, wait, state_dir):
    select = Select(receiver_item(driver, SERIAL).find_elements(By.TAG_NAME, "select")[0])
    assert select.first_selected_option.get_attribute("value") == "0"
    select.select_by_value("2000000")
    wait.until(lambda d: receiver(status(d), SERIAL)["max_rate"] == 2e6)
    with open(os.path.join(state_dir, "max-rates.json")) as f:
        stored = json.load(f)
    assert stored == {"RSP1A " + SERIAL: 2000000}, stored


def check_fixed_keys(driver):
    assert not driver.find_element(By.ID, "tunnel_max_margin").is_enabled()
    assert driver.find_element(By.ID, "max_margin").is_enabled()
    note = driver.find_element(By.ID, "tunnel_max_margin_note")
    assert note.is_displayed() and note.text == "Set by the server's command line (--tunnel-max-margin)", note.text
    # Only the RSP1A's tunnel cap is fixed.
    for item in driver.find_elements(By.CSS_SELECTOR, "#receivers > .item"):
        fixed = SERIAL in item.find_element(By.TAG_NAME, "strong").text
        lan, tunnel = item.find_elements(By.TAG_NAME, "select")
        assert lan.is_enabled() and tunnel.is_enabled() != fixed, item.text
        assert ("A cap set by the server's command line cannot be changed here." in item.text) == fixed, item.text
    answer = driver.execute_async_script(
        "const done = arguments[0];"
        "fetch('api/set', {method: 'POST', headers: {'Content-Type': 'application/json'},"
        " body: JSON.stringify({key: 'tunnel_max_margin', value: 10})})"
        ".then(r => r.json().then(j => done([r.status, j])), () => done(null));")
    assert answer is not None and answer[0] != 200, answer
    assert answer[1].get("error") == "tunnel_max_margin is set by the server's command line", answer


# Each case: the rows typed (from, to, input index or "" for none) and the
# fault shown; the first fault in a row's order of checks wins, and the first
# row with a fault.
RANGE_CASES = [
    ([("", "10", "0")], "Range 1: Enter both frequencies in MHz."),
    ([("1", "ten", "")], "Range 1: The frequencies must be numbers."),
    ([("20", "10", "")], "Range 1: Choose an input."),
    ([("20", "10", "0")], "Range 1: \u201cFrom\u201d must be below \u201cto\u201d."),
    ([("0.0001", "3000", "2")], "Range 1: Frequencies run from 0.001 to 2000 MHz."),
    ([("1", "50", "2")], "Range 1: Hi-Z goes up to 30 MHz."),
    ([("0.1", "30", "2"), ("10", "50", "0"), ("", "", "")], "Range 2: Overlaps range 1 (0.1 to 30 MHz)"),
    ([("0.1", "30", "2"), ("30", "2000", "0"), ("2000", "1", "")], "Range 3: Choose an input."),
]


def type_rows(driver, rows):
    add = driver.find_element(By.XPATH, "//dialog[@id='hwDialog']//button[text()='Add a range']")
    for _ in rows:
        add.click()
    fields = driver.find_elements(By.CSS_SELECTOR, "#hwBody input[placeholder='From MHz']")
    assert len(fields) == len(rows), len(fields)
    for (lo, hi, which), field in zip(rows, fields):
        line = field.find_element(By.XPATH, "..")
        set_value(driver, field, lo)
        set_value(driver, line.find_element(By.CSS_SELECTOR, "input[placeholder='to MHz']"), hi)
        set_value(driver, line.find_element(By.TAG_NAME, "select"), which)


def check_range_faults(driver, wait, serial):
    for rows, fault in RANGE_CASES:
        open_hardware(driver, wait, serial)
        type_rows(driver, rows)
        driver.find_element(By.ID, "hwSave").click()
        assert text(driver, "hwError") == fault, (rows, text(driver, "hwError"), fault)
        close_hardware(driver, wait)
    open_hardware(driver, wait, serial)
    type_rows(driver, [("0.1", "30", "2"), ("30", "2000", "0")])
    driver.find_element(By.ID, "hwSave").click()
    wait.until(lambda d: not d.find_element(By.ID, "hwDialog").is_displayed())
    wait.until(lambda d: receiver(status(d), serial)["hardware"].get("rules", {}).get("rows")
               == [{"input": 2, "lo": 100000, "hi": 30000000}, {"input": 0, "lo": 30000000, "hi": 2000000000}])


def switch_bias_t(driver, wait, now_on):
    """Opens the RSP1A's dialog once it shows the bias-T as stored (the page
    learns a save on its next poll) and switches it."""
    def opened_as_stored(d):
        open_hardware(d, wait, SERIAL)
        box = d.find_element(By.XPATH, "//div[@id='hwBody']//label[contains(., 'Bias-T')]/input")
        if box.is_selected() != now_on:
            return box
        close_hardware(d, wait)
        return None
    wait.until(opened_as_stored).click()
    driver.find_element(By.ID, "hwSave").click()
    wait.until(lambda d: not d.find_element(By.ID, "hwDialog").is_displayed())
    wait.until(lambda d: receiver(status(d), SERIAL)["hardware"]["tuners"][0]["bias"] is now_on)


def check_hardware_reaches_the_receiver(driver, wait, loop, port, control_log):
    page, _ = loop.run(controller(port))
    before = gpio_state(control_log)
    switch_bias_t(driver, wait, True)
    wait.until(lambda d: gpio_state(control_log) != before)
    switch_bias_t(driver, wait, False)
    wait.until(lambda d: gpio_state(control_log) == before)
    loop.run(page.close())


def click(element):
    element.click()
    return True


def user_row(driver, part):
    rows = [r for r in driver.find_elements(By.CSS_SELECTOR, "#users .item") if part in r.text]
    return rows[0] if rows else None


def check_block_and_unblock(driver, wait, port):
    through = {"CF-Connecting-IP": TUNNEL_ADDRESS}
    assert http_status(port, through) == 200
    local = RawWebSocket(port)
    local.hello()
    remote = RawWebSocket(port, headers=through)
    remote.hello()
    wait.until(lambda d: user_row(d, TUNNEL_ADDRESS) is not None)
    wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#users .item")) == 2)
    # The list is redrawn as the status changes: rows are looked up and used
    # inside the waits, which look again when a row goes stale under them.
    wait.until(lambda d: not next(r for r in d.find_elements(By.CSS_SELECTOR, "#users .item")
                                  if TUNNEL_ADDRESS not in r.text)
               .find_element(By.XPATH, ".//button[text()='Block\u2026']").is_displayed())
    local.close()

    wait.until(lambda d: click(user_row(d, TUNNEL_ADDRESS).find_element(By.XPATH, ".//button[text()='Block\u2026']")))
    wait.until(lambda d: d.find_element(By.ID, "blockDialog").is_displayed())
    assert text(driver, "blockWho").startswith(TUNNEL_ADDRESS), text(driver, "blockWho")
    driver.find_element(By.ID, "blockConfirm").click()
    closed = remote.expect_close()
    remote.close()
    assert closed == (4003, "blocked"), closed
    wait.until(lambda d: not d.find_element(By.ID, "blockDialog").is_displayed())
    assert http_status(port, through) == 403
    assert http_status(port) == 200
    wait.until(lambda d: TUNNEL_ADDRESS in text(d, "blocked"))

    # Loopback is never blocked.
    set_value(driver, driver.find_element(By.ID, "blockAddress"), "127.0.0.1")
    driver.find_element(By.ID, "blockButton").click()
    wait.until(lambda d: text(d, "blockError") == "a loopback address (this device) cannot be blocked")
    assert [b["ip"] for b in status(driver)["status"]["blocked"]] == [TUNNEL_ADDRESS]

    wait.until(lambda d: click(next(i for i in d.find_elements(By.CSS_SELECTOR, "#blocked .item")
                                    if TUNNEL_ADDRESS in i.text).find_element(By.XPATH, ".//button[text()='Unblock']")))
    wait.until(lambda d: d.find_element(By.ID, "blockedNone").is_displayed())
    assert http_status(port, through) == 200


def check_literal_texts(driver, wait, payloads, rsp2_serial):
    wait.until(lambda d: all(p in text(d, "system") for p in payloads.values()))
    wait.until(lambda d: rsp2_serial in text(d, "receivers"))
    for area in ("system", "receivers"):
        made = driver.find_elements(By.CSS_SELECTOR, f"#{area} img, #{area} b, #{area} i, #{area} script, #{area} svg")
        assert not made, (area, [m.tag_name for m in made])
    open_hardware(driver, wait, rsp2_serial)
    assert text(driver, "hwTitle") == "Hardware \u00b7 RSP2 " + rsp2_serial, text(driver, "hwTitle")
    assert not driver.find_elements(By.CSS_SELECTOR, "#hwTitle *")
    close_hardware(driver, wait)
    assert driver.execute_script("return window.__xss === undefined")


class FramePages(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def check_framing_refused(driver, wait, port, scratch):
    """A page of another origin frames the admin page and, as a control, a
    page of its own: the control shows, the admin page does not."""
    with open(os.path.join(scratch, "parent.html"), "w") as f:
        f.write(f'<iframe id="admin" src="http://127.0.0.1:{port}/admin/"></iframe>'
                '<iframe id="own" src="child.html"></iframe>')
    with open(os.path.join(scratch, "child.html"), "w") as f:
        f.write('<p id="inside">framed</p>')
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(FramePages, directory=scratch))
    serving = threading.Thread(target=server.serve_forever, daemon=True)
    serving.start()
    try:
        driver.get(f"http://127.0.0.1:{server.server_address[1]}/parent.html")
        driver.switch_to.frame(driver.find_element(By.ID, "own"))
        wait.until(lambda d: d.find_elements(By.ID, "inside"))
        driver.switch_to.default_content()
        driver.switch_to.frame(driver.find_element(By.ID, "admin"))
        wait.until(lambda d: d.execute_script("return document.readyState") == "complete")
        assert not driver.find_elements(By.ID, "password"), "the admin page showed inside a frame"
        driver.switch_to.default_content()
    finally:
        server.shutdown()
        serving.join()


def main():
    port, password, state_dir, control_log = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    with open(sys.argv[5]) as f:
        markup = json.load(f)
    rsp2_serial, payloads = markup["serial"], markup["texts"]
    base = f"http://127.0.0.1:{port}/admin/"
    loop = PageLoop()
    with tempfile.TemporaryDirectory() as profile, tempfile.TemporaryDirectory() as scratch:
        driver = browser(profile)
        driver.set_script_timeout(30)
        # Rows of pages that just left are removed under the waits' feet.
        wait = WebDriverWait(driver, 60, ignored_exceptions=(StaleElementReferenceException,))
        try:
            driver.get(base)
            wait.until(lambda d: d.find_element(By.ID, "signin").is_displayed())
            sign_in(driver, wait, password)
            wait.until(lambda d: d.find_element(By.ID, "main").is_displayed())
            wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#receivers > .item")) == 2)

            check_quality_reaches_pages(driver, wait, loop, port)
            check_fixed_keys(driver)
            check_rate_cap(driver, wait, state_dir)
            check_range_faults(driver, wait, rsp2_serial)
            check_hardware_reaches_the_receiver(driver, wait, loop, port, control_log)
            check_block_and_unblock(driver, wait, port)
            check_literal_texts(driver, wait, payloads, rsp2_serial)
            check_framing_refused(driver, wait, port, scratch)
        finally:
            driver.quit()
            loop.stop()
    print("ok")


if __name__ == "__main__":
    main()
