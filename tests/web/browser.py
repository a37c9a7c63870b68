"""Debian's Chromium, headless, driven through chromium-driver: the browser of the web tests.

Run as a program it is a browser on a line protocol, for a test written in C++ that holds the
panel itself: one command a line on stdin, one answer a line on stdout ("ok [VALUE]" or
"error WHY"). VALUE is JSON.

    open URL | tab URL      load URL in this tab / in a new tab; answers when the page
                            shows the panel's state (its WebSocket is up)
    get URL                 load URL in this tab, whatever it is
    switch N | close        go to tab N (from 0) / close this tab
    click NAME              click the control whose data-control is NAME
    press NAME | release    hold the mouse button down on the arrow NAME / let it go
    status NAME             the text of the status box that shows control NAME
    wait-status NAME TEXT   waits (bounded) until that box shows TEXT (JSON string)
    js CODE                 runs CODE in the page and answers its value
    wait-js CODE            waits (bounded) until CODE's value is true
    key K | keydown K | keyup K
                            a key's press and release / press / release, to the element that
                            has the focus (K: space, enter, escape, tab, f10, up, down, left,
                            right)
    name NAME               the accessible name, as the browser computes it, of the control
                            or status box named NAME
    viewport W H            the page's viewport W x H CSS px (a phone's below 600 wide)
    shot FILE               a screenshot of the viewport, as PNG
    quit
"""
import json
import shutil
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

BOUND = 20  # seconds: generous, for a loaded machine


def chromium():
    """A new headless Chromium with an empty profile of its own; the profile goes with quit()."""
    profile = tempfile.mkdtemp(prefix="telvis-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync",
                 # Pages in background tabs keep their pace (the tests watch several at once).
                 "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                 "--disable-backgrounding-occluded-windows",
                 "--window-size=1280,800", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    # A certificate made by the test for 127.0.0.1 is taken as it is.
    options.accept_insecure_certs = True
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(BOUND)
    quit_driver = driver.quit

    def quit_all():
        try:
            quit_driver()
        finally:
            shutil.rmtree(profile, ignore_errors=True)
    driver.quit = quit_all
    return driver


def wait_linked(driver):
    """Waits until the page is built and its WebSocket is up."""
    WebDriverWait(driver, BOUND).until(
        lambda d: d.execute_script("return document.body.dataset.link === 'up'"))


def control(driver, name):
    return driver.find_element(By.CSS_SELECTOR, f'[data-control="{name}"]')


def status(driver, name):
    return driver.execute_script(
        "const e = document.querySelector(`[data-status~='${arguments[0]}']`);"
        "return e ? e.textContent : null;", name)


KEYS = {"space": Keys.SPACE, "enter": Keys.ENTER, "escape": Keys.ESCAPE, "tab": Keys.TAB,
        "f10": Keys.F10, "up": Keys.ARROW_UP, "down": Keys.ARROW_DOWN, "left": Keys.ARROW_LEFT,
        "right": Keys.ARROW_RIGHT}


def accessible_name(driver, name):
    return driver.find_element(
        By.CSS_SELECTOR, f'[data-control="{name}"], [data-box="{name}"]').accessible_name


def serve(driver):
    for line in sys.stdin:
        word, _, rest = line.strip().partition(" ")
        try:
            value = None
            if word == "open":
                driver.get(rest)
                wait_linked(driver)
            elif word == "get":
                driver.get(rest)
            elif word == "tab":
                driver.switch_to.new_window("tab")
                driver.get(rest)
                wait_linked(driver)
            elif word == "switch":
                driver.switch_to.window(driver.window_handles[int(rest)])
            elif word == "close":
                driver.close()
                driver.switch_to.window(driver.window_handles[0])
            elif word == "click":
                control(driver, rest).click()
            elif word == "press":
                ActionChains(driver).click_and_hold(control(driver, rest)).perform()
            elif word == "release":
                ActionChains(driver).release().perform()
            elif word == "status":
                value = status(driver, rest)
            elif word == "wait-status":
                name, _, text = rest.partition(" ")
                want = json.loads(text)
                WebDriverWait(driver, BOUND).until(lambda d: status(d, name) == want)
            elif word == "wait-js":
                WebDriverWait(driver, BOUND).until(lambda d: d.execute_script(rest))
            elif word == "js":
                value = driver.execute_script(rest)
            elif word == "key":
                ActionChains(driver).key_down(KEYS[rest]).key_up(KEYS[rest]).perform()
            elif word == "keydown":
                ActionChains(driver).key_down(KEYS[rest]).perform()
            elif word == "keyup":
                ActionChains(driver).key_up(KEYS[rest]).perform()
            elif word == "name":
                value = accessible_name(driver, rest)
            elif word == "viewport":
                w, h = map(int, rest.split())
                driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": w, "height": h, "deviceScaleFactor": 1, "mobile": w < 600})
            elif word == "shot":
                if not driver.save_screenshot(rest):
                    raise OSError(f"no screenshot in {rest}")
            elif word == "quit":
                print("ok", flush=True)
                return
            else:
                raise ValueError(f"unknown command {word!r}")
            print("ok" if value is None else "ok " + json.dumps(value), flush=True)
        except Exception as e:  # the C++ side reports it as the test's failure
            print("error " + repr(e).replace("\n", " ")[:500], flush=True)


if __name__ == "__main__":
    the_driver = chromium()
    try:
        serve(the_driver)
    finally:
        the_driver.quit()
