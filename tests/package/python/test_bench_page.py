"""The bench page in headless chromium on the simulated gripper: no network, no rights
needed. Connect, jog by raw value and by degrees, see the position and the record follow,
and close the page."""

import http.server
import json
import socket
import threading
import time
import urllib.request

import pytest
from bench_support import bench_process, chromium, screenshot, wait_until

import mxk7

pytest.importorskip("selenium", reason="needs python3-selenium (tools/setup.sh --full)")
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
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


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def open_tab(browser, url):
    browser.switch_to.new_window("tab")
    browser.get(url)
    wait_until(lambda: text(browser, "link-text") == "Simulated gripper", "the live view")
    return browser.current_window_handle


def controls(browser, handle):
    browser.switch_to.window(handle)
    return not browser.find_element(By.ID, "watching").is_displayed()


def test_seven_tabs_stop_from_any_within_200_ms_and_one_controls(tmp_path):
    with bench_process("--dry-run") as (_, url), chromium() as browser:
        browser.get(url)
        wait_until(lambda: text(browser, "link-text") == "Simulated gripper", "the live view")
        tabs = [browser.current_window_handle] + [open_tab(browser, url) for _ in range(6)]
        assert [controls(browser, tab) for tab in tabs] == [True] + [False] * 6
        # A watching page's commands are refused; its buttons are off.
        assert not browser.find_element(By.ID, "move").is_enabled()
        # (The simulated gripper reaches any target at once; the jaw stopped mid-way is
        # shown on mxk7_slave_sim in test_bench_wire.py.)
        for tab in reversed(tabs):
            browser.switch_to.window(tab)
            count = browser.execute_script("return window.benchStats.stops.length")
            browser.find_element(By.ID, "stop").click()
            answer = wait_until(lambda: browser.execute_script(
                "return window.benchStats.stops[arguments[0]]", count), "Stop answered")
            assert answer["ok"] and answer["ms"] < 200, answer
        before = server_state(url)["status"]["position"]
        browser.switch_to.window(tabs[3])
        screenshot(browser, tmp_path / "watching.png")
        ActionChains(browser).send_keys(Keys.ESCAPE).perform()  # Esc stops too
        wait_until(lambda: browser.execute_script("return window.benchStats.stops.length") == 2,
                   "Stop by Esc")  # this tab's second
        time.sleep(0.3)
        assert server_state(url)["status"]["position"] == before  # nothing moved it later
        # Take control from a watching page: the first one watches then.
        browser.find_element(By.ID, "take-control").click()
        wait_until(lambda: not browser.find_element(By.ID, "watching").is_displayed(),
                   "control taken")
        assert not controls(browser, tabs[0])


def test_a_reload_or_a_closed_tab_leaves_the_other_page_in_control():
    with bench_process("--dry-run") as (_, url), chromium() as browser:
        browser.get(url)
        wait_until(lambda: text(browser, "link-text") == "Simulated gripper", "the live view")
        first = browser.current_window_handle
        second = open_tab(browser, url)
        browser.refresh()  # the watching tab reloads
        wait_until(lambda: text(browser, "link-text") == "Simulated gripper", "reloaded")
        assert controls(browser, first) and not controls(browser, second)
        browser.switch_to.window(first)
        browser.refresh()  # the controlling one reloads: it keeps control
        wait_until(lambda: text(browser, "link-text") == "Simulated gripper", "reloaded")
        assert controls(browser, first)
        browser.switch_to.window(second)
        browser.close()  # the other tab is closed
        browser.switch_to.window(first)
        time.sleep(3.5)  # past the grace the server gives a page to come back
        state = server_state(url)
        assert state["connected"] and state["pages"] == 1
        enter(browser, "jog-target", 1200)
        browser.find_element(By.ID, "move-to").click()
        wait_until(lambda: text(browser, "jog-result").startswith("arrived"), "the move")


FOREIGN_PAGE = """<!doctype html><title>elsewhere</title>
<img src="{bench}events"><script>
new EventSource("{bench}events");
const socket = new WebSocket("{bench}events?page=foreign-page-1".replace("http", "ws"));
socket.onclose = () => {{ document.title = "refused"; }};
</script>"""


def test_a_foreign_pages_stream_leaves_the_gripper_connected():
    with bench_process("--dry-run") as (_, url), chromium() as browser:
        foreign = FOREIGN_PAGE.format(bench=url).encode()

        class Elsewhere(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(foreign)

            def log_message(self, *args):
                pass

        with http.server.ThreadingHTTPServer(("127.0.0.1", 0), Elsewhere) as other:
            threading.Thread(target=other.serve_forever, daemon=True).start()
            browser.get(f"http://127.0.0.1:{other.server_address[1]}/")
            wait_until(lambda: browser.title == "refused", "the foreign stream refused")
            time.sleep(3.5)  # past the grace
            state = server_state(url)
            assert state["connected"] and state["pages"] == 0
            other.shutdown()


def test_a_server_restart_is_announced_and_a_reload_recovers(tmp_path):
    port = str(free_port())
    with chromium() as browser:
        with bench_process("--dry-run", port=port) as (_, url):
            browser.get(url)
            wait_until(lambda: text(browser, "link-text") == "Simulated gripper", "the live view")
        wait_until(lambda: browser.find_element(By.ID, "unreachable").is_displayed(),
                   "the server gone")
        with bench_process("--dry-run", port=port) as (_, again):
            assert again == url
            wait_until(lambda: browser.find_element(By.ID, "restarted").is_displayed(),
                       "the restart announced")
            assert not browser.find_element(By.ID, "stop").is_enabled()
            screenshot(browser, tmp_path / "restarted.png")
            browser.find_element(By.ID, "reload").click()
            wait_until(lambda: text(browser, "link-text") == "Simulated gripper", "reloaded")
            assert not browser.find_element(By.ID, "restarted").is_displayed()


def test_units_fields_and_keys_as_a_person_uses_them():
    with bench_process("--dry-run") as (_, url), chromium() as browser:
        browser.get(url)
        wait_until(lambda: text(browser, "link-text") == "Simulated gripper", "the live view")
        # Stop is the first stop of the Tab key.
        ActionChains(browser).send_keys(Keys.TAB).perform()
        assert browser.switch_to.active_element.get_attribute("id") == "stop"
        assert text(browser, "jog-speed-note") == "= 100.0 % of the stroke a second"
        assert text(browser, "field-speed") == "0gripper units"

        # Text that is no number is refused on its field, never replaced by a default.
        enter(browser, "jog-speed", "abc")
        browser.find_element(By.ID, "move").click()
        assert text(browser, "message-text") == \
            'Speed ‰ stroke/s: "abc" is not a whole number'
        assert "invalid" in browser.find_element(By.ID, "jog-speed").get_attribute("class")
        assert server_state(url)["result"]["command"] == "connect"  # nothing was sent
        enter(browser, "jog-speed", 3000)

        # Degrees both ways; beyond the stroke is refused in degrees.
        Select(browser.find_element(By.ID, "jog-unit")).select_by_value("deg")
        enter(browser, "jog-target", 45)
        browser.find_element(By.ID, "move").click()
        assert text(browser, "message-text") == "Target: 45° is outside 0..37.24°"
        enter(browser, "jog-target", "12,5")  # a decimal comma is a number too
        browser.find_element(By.ID, "jog-target").send_keys(Keys.ENTER)  # Enter moves
        raw = mxk7.position(12.5)
        wait_until(lambda: text(browser, "status-position") == str(raw), f"the jaw at {raw}")
        wait_until(lambda: text(browser, "jog-result") == f"arrived at {raw} raw",
                   "the move's end")
        assert not browser.find_element(By.ID, "message").is_displayed()  # the old error gone

        # A click on the slider's track proposes a target; only a second click moves.
        browser.execute_script("""const s = document.getElementById('jog-slider');
            s.value = 3500; s.dispatchEvent(new Event('input')); s.dispatchEvent(new Event('change'));""")
        assert text(browser, "jog-confirm-text") == "Move the jaw to 3500 raw?"
        time.sleep(0.3)
        assert server_state(url)["status"]["position"] == raw
        browser.find_element(By.ID, "jog-confirm-yes").click()
        wait_until(lambda: text(browser, "status-position") == "3500", "the jaw at 3500")
        assert not browser.find_element(By.ID, "jog-confirm").is_displayed()
