"""Headless Chromium against the harness over HTTPS.

    browser.py WEB_PORT SPKI_SHA256_BASE64

Loads the page, which must be crossOriginIsolated and say hello on the
WebSocket; then a page of another origin (another port of this host) tries
the server's WebSocket and must be refused. The certificate is trusted by
its public key's hash, as the test's own CA made it."""

import functools
import http.server
import sys
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

FOREIGN_PAGE = """<!doctype html><title>elsewhere</title><script>
window.result = null;
const ws = new WebSocket("wss://localhost:%d/iq");
ws.onopen = () => { window.result = "opened"; };
ws.onerror = () => { if (!window.result) window.result = "refused"; };
ws.onclose = () => { if (!window.result) window.result = "refused"; };
</script>"""


def browser(spki, profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", f"--user-data-dir={profile}",
                 f"--ignore-certificate-errors-spki-list={spki}"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"), options=options)


def main():
    port, spki = int(sys.argv[1]), sys.argv[2]
    with tempfile.TemporaryDirectory() as profile, tempfile.TemporaryDirectory() as foreign_root:
        with open(f"{foreign_root}/foreign.html", "w") as page:
            page.write(FOREIGN_PAGE % port)
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=foreign_root)
        other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=other.serve_forever, daemon=True).start()
        driver = browser(spki, profile)
        try:
            driver.get(f"https://localhost:{port}/")
            wait = WebDriverWait(driver, 60)
            wait.until(lambda d: d.execute_script("return window.vantrel && window.vantrel.status") == "connected")
            state = driver.execute_script("return window.vantrel")
            assert state["isolated"] is True, state
            assert state["hello"]["protocol"] == "vantrel-iq", state
            assert [d["serial"] for d in state["devices"]] == ["1000AB1234"], state
            assert driver.find_element("id", "isolated").text == "yes"

            driver.get(f"http://localhost:{other.server_address[1]}/foreign.html")
            wait.until(lambda d: d.execute_script("return window.result") is not None)
            result = driver.execute_script("return window.result")
            assert result == "refused", result
            print(f"other origin port {other.server_address[1]}")
        finally:
            driver.quit()
            other.shutdown()
    print("ok")


if __name__ == "__main__":
    main()
