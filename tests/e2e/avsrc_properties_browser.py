#!/usr/bin/env python3
"""avsrc properties as a user meets it: the page's safety checks over plain
HTTP, then the "Satellite Info" page in headless Chromium on the simulated
card: load, retune to 11836 MHz low with DiSEqC position A/option A and PIDs
0x100/0x101, Apply, and the live panel reports the new frequency; a bad number
shows its message and gives the focus back; Cancel ends avsrc.

Exit status 0: passed; 77: no browser can start here (one line says why);
anything else: failed. Run by avsrc_PropertiesBrowserTest.cpp under CTest.
"""
import argparse
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

SKIP = 77
BAD_NUMBER = "Please enter a correct format of number, start with 0x for Hex"
BOUND = 30  # seconds for anything the page or the card has to do


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok:", what, flush=True)


def wait_for(condition, what, bound=BOUND):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        try:
            value = condition()
        except Exception:  # the page may be between states
            value = None
        if value:
            return value
        time.sleep(0.05)
    raise Failure("timed out waiting for " + what)


def start_avsrc(avsrc, workdir):
    env = {k: v for k, v in os.environ.items() if not k.startswith("AVSRC_REGISTRY") and k != "NUBO_CONFIG"}
    env["AVSRC_REGISTRY"] = os.path.join(workdir, "registry.txt")
    env.pop("BROWSER", None)
    process = subprocess.Popen([avsrc, "properties"], cwd=workdir, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    match = re.search(r"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))", line)
    if not match:
        process.kill()
        raise Failure("avsrc printed no address: %r %r" % (line, process.stderr.read()))
    return process, match.group(1), int(match.group(2)), match.group(3)


def request(port, method, path, body=None, host=None, extra=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=BOUND)
    headers = {"Host": host or "127.0.0.1:%d" % port}
    if body is not None:
        headers["Content-Type"] = "application/json"
        body = json.dumps(body)
    headers.update(extra or {})
    connection.request(method, path, body=body, headers=headers)
    response = connection.getresponse()
    data = response.read().decode()
    connection.close()
    return response.status, data


def frequency_text(port, token):
    status, data = request(port, "GET", "/api/state?token=" + token)
    if status != 200:
        raise Failure("state with the token: %d %s" % (status, data))
    return next(c["text"] for c in json.loads(data)["controls"] if c["id"] == 1025)


def http_checks(port, token):
    check(request(port, "GET", "/")[0] == 403, "the page without the token is refused")
    check(request(port, "GET", "/?token=" + "0" * len(token))[0] == 403, "a wrong token is refused")
    event = {"id": 1025, "event": "killfocus", "text": "12188"}
    status, _ = request(port, "POST", "/api/event", event)
    check(status == 403, "a change without the token is refused")
    status, _ = request(port, "POST", "/api/event?token=" + token, event, host="avsrc.example:%d" % port)
    check(status == 403, "a change naming another host is refused")
    status, _ = request(port, "POST", "/api/apply")
    check(status == 403, "an apply without the token is refused")
    check(request(port, "GET", "/api/apply?token=" + token)[0] == 405, "an apply by GET is refused")
    status, _ = request(port, "POST", "/api/event?token=" + token, event,
                        extra={"Origin": "http://evil.example", "Content-Type": "text/plain"})
    check(status == 403, "a change with the token from another origin is refused")
    status, _ = request(port, "POST", "/api/event?token=" + token, event, extra={"Content-Type": "text/plain"})
    check(status == 415, "a change with the token that is not JSON is refused")
    status, _ = request(port, "POST", "/api/event?token=" + token, {"text": "x" * 20000})
    check(status == 413, "a body over the bound is refused")
    check(frequency_text(port, token) == "11778", "the refused requests changed nothing")


def find_browser():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def open_browser(profile):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError as error:
        return None, "python3-selenium is not installed (%s)" % error
    browser = find_browser()
    driver_path = shutil.which("chromedriver")
    if browser is None or driver_path is None:
        return None, "no chromium or chromedriver on PATH"
    options = webdriver.ChromeOptions()
    options.binary_location = browser
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    for argument in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--window-size=1000,520", "--user-data-dir=" + profile):
        options.add_argument(argument)
    try:
        return webdriver.Chrome(service=Service(driver_path), options=options), None
    except Exception as error:  # noqa: BLE001 - any start failure means no browser here
        return None, "%s would not start: %s" % (browser, str(error).splitlines()[0] if str(error) else error)


def browser_checks(driver, address, screenshot):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select

    def control(cid):
        return driver.find_element(By.ID, "c%d" % cid)

    def retype(cid, text):
        element = control(cid)
        element.click()
        driver.execute_script("arguments[0].select()", element)  # typing replaces the selection
        element.send_keys(text)

    driver.get(address)
    wait_for(lambda: control(1025).get_attribute("value") == "11778", "the page to show the tuned frequency")
    check(driver.find_element(By.ID, "caption").text == "Vexlor MPEG-2 Source Properties", "the frame's caption")
    check(driver.find_element(By.CLASS_NAME, "tab").text == "Satellite Info", "the page's tab")
    ids = [int(e.get_attribute("data-ctl")) for e in driver.find_elements(By.CSS_SELECTOR, "[data-ctl]")]
    check(sorted(ids) == [1025, 1026, 1027, 1028, 1029, 1030, 1031, 1032, 1033, 1034, 1035, 1037, 1039, 1040, 1041],
          "every control of dialog 103 is a form element with its id")
    box = control(1025).rect
    check((box["x"] - driver.find_element(By.ID, "dialog").rect["x"], box["width"]) == (82, 69),
          "the frequency edit sits at 55 dialog units and is 46 wide")
    check(driver.find_element(By.ID, "apply").get_attribute("disabled") is not None, "Apply starts disabled")
    wait_for(lambda: "frequency: 11778 MHz" in driver.find_element(By.ID, "report").text, "the live panel")
    overlaps = driver.execute_script("""
        const fields = [...document.querySelectorAll('#dialog input.edit, #dialog select')].map(e => e.getBoundingClientRect());
        const touching = [];
        for (const label of document.querySelectorAll('#dialog .label')) {
          const range = document.createRange();
          range.selectNodeContents(label);
          const text = range.getBoundingClientRect();
          if (fields.some(f => text.right > f.left && text.left < f.right && text.bottom > f.top && text.top < f.bottom))
            touching.push(label.textContent);
        }
        return touching;""")
    check(overlaps == [], "no label's text runs into a field")
    clipped = driver.execute_script("""
        const canvas = document.createElement('canvas').getContext('2d');
        const cut = [];
        for (const list of document.querySelectorAll('#dialog select')) {
          const style = getComputedStyle(list);
          canvas.font = style.font;
          const room = list.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
          for (const option of list.options)
            if (canvas.measureText(option.text).width > room + 0.5) cut.push(option.text);
        }
        return cut;""")
    check("Auto" not in clipped, "the FEC list shows 'Auto' whole")
    check("routes only the video and audio PIDs" in driver.find_element(By.ID, "note").text,
          "the page says which PIDs the filter routes")
    if screenshot:
        driver.save_screenshot(screenshot)

    retype(1025, "11836")
    control(1028).click()  # leaving the frequency, then the polarity
    Select(control(1041)).select_by_index(3)
    retype(1031, "0x100")
    retype(1032, "0x101")
    control(1032).send_keys(Keys.TAB)
    wait_for(lambda: driver.find_element(By.ID, "apply").get_attribute("disabled") is None, "Apply to be enabled")
    driver.find_element(By.ID, "apply").click()
    wait_for(lambda: driver.find_element(By.ID, "status").text == "Applied.", "the apply to finish")
    check(driver.find_element(By.ID, "apply").get_attribute("disabled") is not None, "a clean page disables Apply")
    wait_for(lambda: "frequency: 11836 MHz" in driver.find_element(By.ID, "report").text and
             "lock: locked" in driver.find_element(By.ID, "report").text, "the tuner to report 11836 MHz, locked")
    print("ok: the tuner reports the new frequency", flush=True)
    retype(1031, "0x200")
    control(1031).send_keys(Keys.TAB)
    wait_for(lambda: driver.find_element(By.ID, "apply").get_attribute("disabled") is None, "Apply after an edit")
    check(driver.find_element(By.ID, "status").text == "", "'Applied.' goes with the next edit")

    retype(1033, "0X")
    control(1033).send_keys(Keys.TAB)
    wait_for(lambda: driver.find_element(By.ID, "box-text").is_displayed(), "the message box")
    check(driver.find_element(By.ID, "box-text").text == BAD_NUMBER, "a bad number shows the message")
    driver.find_element(By.ID, "box-ok").click()
    wait_for(lambda: driver.switch_to.active_element.get_attribute("id") == "c1033", "the focus back on the field")
    print("ok: the focus is back on the refused field", flush=True)
    retype(1033, "0")
    control(1033).send_keys(Keys.TAB)

    driver.find_element(By.ID, "cancel").click()
    wait_for(lambda: driver.find_element(By.ID, "closed").is_displayed(), "the frame to close")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--avsrc", required=True)
    parser.add_argument("--screenshot", help="save a screenshot of the loaded page here")
    args = parser.parse_args()

    workdir = tempfile.mkdtemp(prefix="avsrc-properties-")
    process = None
    driver = None
    try:
        process, address, port, token = start_avsrc(args.avsrc, workdir)
        http_checks(port, token)
        driver, reason = open_browser(os.path.join(workdir, "profile"))
        if driver is None:
            print("SKIP: no browser can start here: " + reason, flush=True)
            return SKIP
        try:
            browser_checks(driver, address, args.screenshot)
        except Failure:
            raise
        except Exception as error:  # noqa: BLE001 - a selenium error is this test's failure
            shown = driver.execute_script("return document.getElementById('box-text').textContent")
            raise Failure("%s (message box: %r)" % (str(error).splitlines()[0], shown)) from error
        driver.quit()
        driver = None
        status = process.wait(timeout=BOUND)
        check(status == 0, "avsrc ended with status 0 after Cancel")
        process = None
        return 0
    except Failure as failure:
        print("FAILED:", failure, flush=True)
        return 1
    finally:
        if driver is not None:
            driver.quit()
        if process is not None:
            process.kill()
            _, err = process.communicate()
            if err:
                print("avsrc said:", err.strip(), flush=True)
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
