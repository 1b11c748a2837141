"""The bench page in headless chromium on the simulated gripper: no network, no rights
needed. Connect, jog by raw value and by degrees, see the position and the record follow,
and close the page."""

import json
import urllib.request

import pytest
from bench_support import bench_process, chromium, wait_until

import mxk7

pytest.importorskip("selenium", reason="needs python3-selenium (tools/setup.sh --full)")
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402


def text(browser, element_id):
    return browser.find_element(By.ID, element_id).text


def enter(browser, element_id, value):
    field = browser.find_element(By.ID, element_id)
    field.clear()
    field.send_keys(str(value))


def server_state(url):
    with urllib.request.urlopen(url + "api/state", timeout=10) as answer:
        return json.load(answer)


def test_connect_jog_record_and_close_on_the_simulated_gripper():
    with bench_process() as (_, url), chromium() as browser:
        browser.get(url)
        wait_until(lambda: "capture adapter" in text(browser, "adapters-note") or
                   text(browser, "adapters-note"), "the adapter list")
        assert Select(browser.find_element(By.ID, "adapter")).first_selected_option.text == \
            "Simulated gripper (no hardware)"
        browser.find_element(By.ID, "connect").click()
        wait_until(lambda: text(browser, "link-text") == "Simulated gripper", "connected")
        assert (text(browser, "serial"), text(browser, "version"), text(browser, "library")) == \
            ("SIM-0001", "MX-K7-SIM_V1.0", mxk7.__version__)

        enter(browser, "jog-target", 2500)
        browser.find_element(By.ID, "move-to").click()
        wait_until(lambda: text(browser, "status-position") == "2500", "the position at 2500")
        wait_until(lambda: text(browser, "jog-result").startswith("arrived"), "the move's result")
        assert text(browser, "field-target") == "2500raw"

        Select(browser.find_element(By.ID, "jog-unit")).select_by_value("deg")
        enter(browser, "jog-target", 10)
        browser.find_element(By.ID, "move").click()
        raw = str(mxk7.position(10.0))
        wait_until(lambda: text(browser, "status-position") == raw, f"the position at {raw}")
        assert text(browser, "status-angle") == f"{mxk7.angle(int(raw)):.2f}"
        wait_until(lambda: "cycles of move" in text(browser, "record-text"), "the record")

        browser.find_element(By.ID, "grip").click()  # nothing between the fingers
        wait_until(lambda: text(browser, "verdict") == "no part", "the verdict no part")
        assert text(browser, "holding-text") == "not holding"

        # Everything the page loaded came from the bench server.
        loaded = browser.execute_script(
            "return performance.getEntriesByType('resource').map((e) => e.name)")
        assert loaded and all(name.startswith(url) for name in loaded), loaded

        updates = browser.execute_script("return window.benchStats.updates")
        wait_until(lambda: browser.execute_script("return window.benchStats.updates") > updates + 5,
                   "live updates")

        browser.get("about:blank")  # the page is closed
        wait_until(lambda: not server_state(url)["connected"], "the gripper closed")
