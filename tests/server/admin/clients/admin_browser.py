"""Headless Chromium on the admin page of a running vantrel-sarv (HTTPS on
loopback with the server's own certificate).

    admin_browser.py PORT PASSWORD STATE_DIR

Signs in with the password typed in capitals without hyphens, changes the
quality, refuses a user limit of 10001 on the page and takes 7, switches the
LAN token on (a lan-token file of mode 0600 appears, the links carry it, a page
presenting it may control and one presenting another token is told it
listens only: the server logs that), reads each QR
code from a screenshot with zbarimg, shows a page whose peer carries markup
literally (nothing runs) and kicks it (4004), signs out, then shows "Wrong password"
and "Too many tries: wait N s". Prints "ok" at the end."""

import base64
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web", "clients"))
from wsclient import RawWebSocket  # noqa: E402

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=900,3000", "--ignore-certificate-errors",
                 f"--user-data-dir={profile}"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"), options=options)


def text(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def sign_in(driver, wait, password):
    field = driver.find_element(By.ID, "password")
    field.clear()
    field.send_keys(password)
    driver.find_element(By.ID, "signinButton").click()


def status(driver):
    return driver.execute_async_script(
        "const done = arguments[0];"
        "fetch('api/status', {cache: 'no-store'}).then(r => r.json()).then(done, () => done(null));")


def read_qr(driver, image, scratch):
    png = os.path.join(scratch, "qr.png")
    with open(png, "wb") as out:
        out.write(base64.b64decode(image.screenshot_as_base64))
    run = subprocess.run(["zbarimg", "--raw", "-q", "-Sbinary", png], capture_output=True)
    return run.stdout.decode("utf-8", "replace")


def click_in_row(driver, part, button):
    """Clicks the button of the first user row that shows part; false while
    there is none (the list is redrawn as the status changes)."""
    from selenium.common.exceptions import StaleElementReferenceException
    try:
        for row in driver.find_elements(By.CSS_SELECTOR, "#users .item"):
            if part in row.text:
                row.find_element(By.XPATH, ".//button[text()='%s']" % button).click()
                return True
    except StaleElementReferenceException:
        pass
    return False


def main():
    port, password, state_dir = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    base = f"https://127.0.0.1:{port}/admin/"
    with tempfile.TemporaryDirectory() as profile, tempfile.TemporaryDirectory() as scratch:
        driver = browser(profile)
        driver.set_script_timeout(30)
        wait = WebDriverWait(driver, 60)
        try:
            driver.get(base)
            wait.until(lambda d: d.find_element(By.ID, "signin").is_displayed())
            assert not driver.find_element(By.ID, "main").is_displayed()
            typed = password.upper().replace("-", "")
            sign_in(driver, wait, typed)
            wait.until(lambda d: d.find_element(By.ID, "main").is_displayed())
            wait.until(lambda d: text(d, "state").startswith("Running on port "))

            # Quality: the selector posts max_margin, the next status shows it.
            Select(driver.find_element(By.ID, "max_margin")).select_by_value("16")
            wait.until(lambda d: (status(d) or {}).get("settings", {}).get("max_margin") == 16)

            # A user limit of 10001 is refused on the page and not sent.
            field = driver.find_element(By.ID, "max_users")
            field.clear()
            field.send_keys("10001")
            driver.find_element(By.ID, "state").click()  # the change event
            wait.until(lambda d: text(d, "usersError") == "A whole number from 0 (no limit) to 10000")
            assert status(driver)["settings"]["max_users"] == 0
            driver.execute_script("document.getElementById('usersError').textContent = ''")
            field.clear()
            field.send_keys("7")
            driver.find_element(By.ID, "state").click()
            wait.until(lambda d: (status(d) or {}).get("settings", {}).get("max_users") == 7)
            assert text(driver, "usersError") == ""

            # The LAN token: a file of mode 0600 appears and the links carry it.
            driver.find_element(By.ID, "lan_token").click()
            token_file = os.path.join(state_dir, "lan-token")
            wait.until(lambda d: os.path.exists(token_file))
            assert stat.S_IMODE(os.stat(token_file).st_mode) == 0o600
            token = open(token_file).read().strip()
            wait.until(lambda d: (status(d) or {}).get("settings", {}).get("lan_token") is True)
            links = status(driver)["status"]["lan_links"]
            fragment = "#token=" + urllib.parse.quote(token, safe="")
            assert links and all(link.endswith(fragment) for link in links), (links, token)
            # The Hub holds the file's token: the server logs only the other page as listening only.
            for presented in (token, token + "x"):
                page = RawWebSocket(port, tls=True)
                page.hello(auth={"scheme": "token", "token": presented})
                page.close()

            # Every QR code on the page reads back as its link.
            wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#lanLinks img.qr")) == len(links))
            for block in driver.find_elements(By.CSS_SELECTOR, "#lanLinks .item"):
                image = block.find_element(By.CSS_SELECTOR, "img.qr")
                wait.until(lambda d: d.execute_script("return arguments[0].complete && arguments[0].naturalWidth > 0", image))
                link = block.find_element(By.CSS_SELECTOR, ".link").text
                assert read_qr(driver, image, scratch) == link, link

            # A page that sends a "CF-Connecting-IP" carrying markup while no
            # tunnel runs: the header names nobody, so the page is listed by its
            # own address and the markup appears nowhere, nor runs; then it is
            # kicked through its Disconnect button.
            payload = "<img src=x onerror=window.__xss=1></script><b>"
            page = RawWebSocket(port, headers={"CF-Connecting-IP": payload}, tls=True)
            page.hello()
            wait.until(lambda d: any("127.0.0.1" in row.text for row in d.find_elements(By.CSS_SELECTOR, "#users .item")))
            assert not any("<img" in row.text for row in driver.find_elements(By.CSS_SELECTOR, "#users .item"))
            assert driver.execute_script("return window.__xss === undefined")
            assert not driver.find_elements(By.CSS_SELECTOR, "#users img, #users b")
            wait.until(lambda d: click_in_row(d, "127.0.0.1", "Disconnect"))
            closed = page.expect_close()
            page.close()
            assert closed == (4004, "disconnected by the server"), closed
            wait.until(lambda d: d.find_element(By.ID, "usersNone").is_displayed())

            driver.find_element(By.ID, "signoutButton").click()
            wait.until(lambda d: d.find_element(By.ID, "signin").is_displayed())
            driver.get(base)
            wait.until(lambda d: d.find_element(By.ID, "signin").is_displayed())

            sign_in(driver, wait, "not-the-password")
            wait.until(lambda d: text(d, "loginError") == "Wrong password")
            # Two more wrong passwords lock this address; the next try is told how long to wait.
            seen = ""
            for _ in range(10):
                driver.execute_script("document.getElementById('loginError').textContent = ''")
                sign_in(driver, wait, "not-the-password")
                wait.until(lambda d: text(d, "loginError") != "")
                seen = text(driver, "loginError")
                if seen.startswith("Too many tries"):
                    break
            assert re.fullmatch(r"Too many tries: wait \d+ s", seen), seen
        finally:
            driver.quit()
    print("ok")


if __name__ == "__main__":
    main()
