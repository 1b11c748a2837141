"""The bench page in headless chromium on a physical gripper: mxk7_slave_sim with a part at
1500 on a veth pair, the whole run inside the namespace of tools/sim_netns.sh:

    tools/sim_netns.sh --obstacle 1500 -- python3 -m pytest test_bench_wire.py

Connect, jog and watch the position follow; grip the part and see "holding", take the part
out (the simulator's SIGUSR2) and see the lamp go out; pull the cable and see the lost
connection; put it back and reconnect; close the page, or press Ctrl+C in the server's
terminal, during a slow move and find the jaw stopped. MXK7_BENCH_SCREENSHOT names where
the picture of the page during the grip goes (default: the test's own folder).
"""

import json
import os
import signal
import subprocess
import time
import urllib.request

import pytest
from bench_support import bench_process, chromium, screenshot, wait_until

import mxk7

pytest.importorskip("selenium", reason="needs python3-selenium (tools/setup.sh --full)")
from selenium.common.exceptions import (  # noqa: E402
    ElementNotInteractableException, StaleElementReferenceException)
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

IFACE = os.environ.get("MXK7_IFACE")
pytestmark = pytest.mark.skipif(IFACE is None or "MXK7_SIM_PID" not in os.environ,
                                reason="runs inside tools/sim_netns.sh (MXK7_IFACE, "
                                       "MXK7_SIM_PID)")
PART = 1500  # the simulator's --obstacle
# Set where the simulator runs with --fault-during-motion CODE: the fault test runs, the
# others do not (the fault would end every move).
FAULT = os.environ.get("MXK7_BENCH_SIM_FAULT")
needs_fault = pytest.mark.skipif(FAULT is None, reason="the simulator reports no fault "
                                                       "(MXK7_BENCH_SIM_FAULT)")
# Set where the simulator's gripper starts left in an error (--start-error 0:safeop:0x1B):
# only the scan's test runs.
START_ERROR = os.environ.get("MXK7_BENCH_SIM_START_ERROR")
needs_no_fault = pytest.mark.skipif(FAULT is not None or START_ERROR is not None,
                                    reason="the simulator reports a fault during every move, "
                                           "or starts in an error")


def text(browser, element_id):
    return browser.find_element(By.ID, element_id).text


def enter(browser, values):
    for element_id, value in values.items():
        field = browser.find_element(By.ID, element_id)
        field.clear()
        field.send_keys(str(value))


def cable(state):
    subprocess.run(["ip", "link", "set", IFACE, state], check=True)


@pytest.fixture
def page():
    """The page of a fresh bench server, connected to the simulator's gripper."""
    with bench_process(env=dict(os.environ, MXK7_PROGRESS="0")) as (server, url), \
            chromium() as browser:
        browser.bench_server = server
        browser.get(url)
        wait_until(lambda: IFACE in [o.get_attribute("value") for o in
                                     browser.find_elements(By.CSS_SELECTOR, "#adapter option")],
                   f"{IFACE} in the adapter list")
        # The simulator's adapter is chosen already; its own end is last, and said so.
        adapter = Select(browser.find_element(By.ID, "adapter"))
        assert adapter.first_selected_option.get_attribute("value") == IFACE
        assert adapter.options[-1].text == (f"{os.environ['MXK7_SIM_IFACE']} — the "
                                            "simulator's own end (no gripper)")
        enter(browser, {"station": 0})
        browser.find_element(By.ID, "connect").click()
        wait_until(lambda: text(browser, "link-text") == f"{IFACE}, station 0", "connected",
                   timeout=15)
        assert text(browser, "serial") not in ("", "–")
        yield browser
        if server.poll() is None and browser.current_url == url:
            browser.find_element(By.ID, "stop").click()


def jog_and_watch(browser, target, speed):
    """Jogs to target; returns every position the page showed until it stood there."""
    enter(browser, {"jog-target": target, "jog-speed": speed})
    browser.find_element(By.ID, "move").click()
    seen = []

    def arrived():
        seen.append(int(text(browser, "status-position")))
        return abs(seen[-1] - target) <= 2

    wait_until(arrived, f"the position at {target}", timeout=15)
    return seen


@needs_no_fault
def test_jog_and_see_the_position_follow(page):
    start = int(text(page, "status-position"))
    target = 1000 if start > 1200 else start + 1000
    seen = jog_and_watch(page, target, 300)  # about 0.8 s of travel
    between = [p for p in seen if min(start, target) + 50 < p < max(start, target) - 50]
    assert len(set(between)) >= 3, f"the page showed no travel: {seen}"
    assert seen == sorted(seen) or seen == sorted(seen, reverse=True)


@needs_no_fault  # before the part is taken out of the simulator's jaw for good
def test_teach_a_recipe_test_its_repeatability_and_download_the_report(page, tmp_path):
    jog_and_watch(page, 0, 2000)
    enter(page, {"point-name": "open"})
    page.find_element(By.ID, "teach").click()
    wait_until(lambda: "open · 0 raw" in text(page, "points"), "the point taught")
    enter(page, {"grip-target": 4095, "grip-speed": 500, "grip-torque": 30, "part-min": "",
                 "part-max": "", "recipe-name": "part at 1500"})
    page.find_element(By.ID, "save-recipe").click()
    def saved():
        try:
            return any(o.is_selected() and o.text.startswith("part at 1500") for o in
                       page.find_elements(By.CSS_SELECTOR, "#recipe option"))
        except StaleElementReferenceException:
            return False  # the page drew the list anew while it was read: look again

    wait_until(saved, "the recipe saved")
    page.find_element(By.ID, "run-recipe").click()
    wait_until(lambda: text(page, "verdict") == "holding", "the recipe's grip holding")
    page.find_element(By.CSS_SELECTOR, "#points button").click()  # Go: back to "open"
    wait_until(lambda: int(text(page, "status-position")) <= 2, "back at the point")
    wait_until(lambda: text(page, "verdict") == "released", "the verdict released by the Go")

    enter(page, {"repeat-count": 5})
    page.find_element(By.ID, "repeat").click()
    wait_until(lambda: page.find_element(By.ID, "repeat-result").is_displayed(),
               "the repeatability result", timeout=60)
    rows = {row.find_element(By.TAG_NAME, "th").text:
            [cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
            for row in page.find_elements(By.CSS_SELECTOR, "#repeat-rows tr")}
    mean, low, high, _ = map(float, rows["rest position (raw)"])
    assert abs(mean - PART) <= 3 and low <= mean <= high
    assert text(page, "repeat-outcomes") == "verdicts: 5 × holding"
    low, high = map(int, text(page, "repeat-window").removesuffix(" raw").split(" .. "))
    assert low < PART < high and high - low <= 40
    page.find_element(By.ID, "repeat-card").location_once_scrolled_into_view
    screenshot(page, os.environ.get("MXK7_BENCH_REPEAT_SCREENSHOT",
                                    tmp_path / "bench-repeatability.png"))
    page.find_element(By.ID, "keep-window").click()
    url = page.current_url
    wait_until(lambda: json.load(urllib.request.urlopen(url + "api/recipes.json"))["recipes"][0]
               .get("part") == [low, high], "the window saved into the recipe")

    book = json.load(urllib.request.urlopen(url + "api/recipes.json", timeout=10))
    recipe = mxk7.load_recipe(book["file"], "part at 1500")  # the file Python reads
    assert (recipe.target, recipe.speed, recipe.torque, recipe.part) == (4095, 500, 30,
                                                                         (low, high))
    with urllib.request.urlopen(url + "api/report.json", timeout=10) as answer:
        assert "-report-" in answer.headers["Content-Disposition"]
        report = json.load(answer)
    assert report["where"] == {"adapter": IFACE, "station": 0, "dry_run": False}
    assert report["serial"] and report["version"] and report["library"] == mxk7.__version__
    assert report["grip_settings"]["contact_load"] >= 1
    assert report["recipes"]["points"] == {"open": 0}
    assert report["repeatability"]["count"] == 5
    assert report["record"]["samples"] and report["events"]


@needs_no_fault
def test_grip_the_part_see_holding_then_lose_it(page, tmp_path):
    jog_and_watch(page, 0, 2000)
    enter(page, {"grip-target": 4095, "grip-speed": 500, "grip-torque": 30,
                 "part-min": PART - 100, "part-max": PART + 100})
    page.find_element(By.ID, "grip").click()
    wait_until(lambda: text(page, "verdict") == "holding", "the verdict holding")
    assert "on" in page.find_element(By.ID, "holding").get_attribute("class")
    assert text(page, "holding-text") == "holding"
    assert abs(int(text(page, "status-position")) - PART) <= 2
    assert text(page, "grip-result").startswith("holding in ")
    wait_until(lambda: "cycles of grip" in text(page, "record-text"), "the grip's record")
    screenshot(page, os.environ.get("MXK7_BENCH_SCREENSHOT", tmp_path / "bench-page.png"))

    os.kill(int(os.environ["MXK7_SIM_PID"]), signal.SIGUSR2)  # the part is taken out
    wait_until(lambda: text(page, "holding-text") == "not holding", "the lamp off")
    assert "on" not in page.find_element(By.ID, "holding").get_attribute("class")
    wait_until(lambda: text(page, "verdict") == "part lost", "the verdict part lost")
    wait_until(lambda: int(text(page, "status-position")) > PART + 100, "the jaw closing on")


@needs_no_fault
def test_stop_ends_a_slow_grip_and_a_second_command_is_refused(page):
    jog_and_watch(page, 0, 2000)
    enter(page, {"grip-target": 4095, "grip-speed": 30, "grip-torque": "", "part-min": "",
                 "part-max": ""})  # about 12 s to the part
    page.find_element(By.ID, "grip").click()
    wait_until(lambda: text(page, "busy-text") == "grip running", "the grip running")
    # What a second tab of the page would send meanwhile: refused at once, not queued.
    answer = page.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const token = document.querySelector('meta[name="mxk7-token"]').content;
        fetch("/api/move", {method: "POST", body: JSON.stringify({token, page: PAGE,
                                                                    target: 100})})
            .then(async (r) => done([r.status, (await r.json()).error]));""")
    assert answer == [409, "Refused: grip is still running; wait for it to end or press Stop"]
    page.find_element(By.ID, "stop").click()
    wait_until(lambda: text(page, "verdict") == "stopped", "the verdict stopped")
    wait_until(lambda: text(page, "field-moving") == "no", "the jaw at rest")  # it halts
    stopped_at = int(text(page, "status-position"))
    assert 0 < stopped_at < PART
    assert text(page, "holding-text") == "not holding"
    time.sleep(0.5)
    assert abs(int(text(page, "status-position")) - stopped_at) <= 2  # nothing ran after it


@needs_no_fault
def test_pull_the_cable_see_the_lost_connection_and_reconnect(page):
    cable("down")
    try:
        wait_until(lambda: page.find_element(By.ID, "lost").is_displayed(),
                   "the lost connection shown")
        assert text(page, "lost-text").endswith("close and reconnect")
        assert "connection lost" in text(page, "link-text")
        assert not page.find_element(By.ID, "move").is_enabled()
        # The tiles keep the last values, said to be stale.
        assert page.find_element(By.ID, "stale").is_displayed()
        assert "stale" in page.find_element(By.CSS_SELECTOR, ".card.live").get_attribute("class")
    finally:
        cable("up")

    def reconnected():
        # As a user would: press Reconnect until the gripper answers again.
        button = page.find_element(By.ID, "reconnect")
        try:
            if button.is_displayed() and button.is_enabled():
                button.click()
        except ElementNotInteractableException:
            pass  # the banner went away between the look and the click: reconnected
        return text(page, "link-text") == f"{IFACE}, station 0"

    wait_until(reconnected, "reconnected", timeout=40)
    start = int(text(page, "status-position"))
    jog_and_watch(page, 500 if start > 1000 else start + 500, 2000)


@needs_fault
def test_a_fault_during_a_move_stops_the_jaw_and_its_banner_goes_with_it(page):
    enter(page, {"jog-target": 3000, "jog-speed": 300})
    page.find_element(By.ID, "move-to").click()
    failure = f"Gripper fault {FAULT} during the move; the jaw was stopped"
    try:
        wait_until(lambda: text(page, "jog-result") == failure, "the move's failure")
    except AssertionError as e:
        raise AssertionError(f"{e}; the page says {text(page, 'jog-result')!r}") from None
    # The bench stopped the jaw after the failed move. The stop's target lies up to three
    # cycles' travel ahead of the jaw (37 raw at speed 300), which a jaw that the page saw
    # at rest may still cover; then it stays where it stopped.
    wait_until(lambda: text(page, "field-moving") == "no", "the jaw at rest")
    seen_at = int(text(page, "status-position"))
    time.sleep(0.5)
    stopped_at = int(text(page, "status-position"))
    assert abs(stopped_at - seen_at) <= 37 + 2
    time.sleep(0.5)
    assert abs(int(text(page, "status-position")) - stopped_at) <= 2
    # The simulator reports the fault only while the jaw moves: the banner goes with it,
    # and the page says it cleared.
    wait_until(lambda: page.find_element(By.ID, "fault-cleared").is_displayed(),
               "the fault cleared")
    assert not page.find_element(By.ID, "fault").is_displayed()
    assert text(page, "cleared-code") == FAULT and text(page, "field-fault") == "none"
    for line in (f"gripper fault {FAULT} at position", f"gripper fault {FAULT} cleared"):
        wait_until(lambda: any(line in e.text for e in
                               page.find_elements(By.CSS_SELECTOR, "#events li")),
                   f"{line!r} in the event log")


def open_afresh():
    """The gripper, opened in this process once the server has let go of the adapter: it
    reports the gripper gone as soon as it stopped using it, and its close (the gripper
    to PRE-OP, then the adapter, which one process drives at a time) follows."""
    deadline = time.monotonic() + 10
    while True:
        try:
            return mxk7.Gripper(adapter=IFACE)
        except mxk7.OpenError as e:
            if " is in use by " not in str(e) or time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def jaw_travel(seconds=0.5):
    """Opens the gripper afresh; returns its position and how far the jaw went in
    `seconds` (a jaw left moving at speed 30 goes about 60 steps)."""
    with open_afresh() as gripper:
        first = gripper.read().position
        time.sleep(seconds)
        return first, abs(gripper.read().position - first)


def start_a_slow_move(page):
    jog_and_watch(page, 0, 2000)
    enter(page, {"jog-target": 4095, "jog-speed": 30})  # about 33 s to the end
    page.find_element(By.ID, "move").click()
    wait_until(lambda: int(text(page, "status-position")) > 20, "the jaw on its way")


@pytest.mark.parametrize("leave", ["close the page", "ctrl+c"])
@needs_no_fault
def test_leaving_stops_the_jaw_and_closes_the_gripper(page, leave):
    start_a_slow_move(page)
    if leave == "ctrl+c":
        page.bench_server.send_signal(signal.SIGINT)
        assert page.bench_server.wait(timeout=20) == 0
    else:
        url = page.current_url
        page.get("about:blank")
        wait_until(lambda: not json.load(urllib.request.urlopen(url + "api/state",
                                                                timeout=10))["connected"],
                   "the gripper closed")
    # Opening works only once the server has closed the gripper. The jaw may settle by a
    # step or two onto the position it was stopped at.
    where, travel = jaw_travel()
    assert where < 1000 and travel <= 3


@needs_no_fault
def test_seven_tabs_stop_a_moving_jaw_from_the_last_within_200_ms(page, capsys):
    start_a_slow_move(page)
    url = page.current_url
    for _ in range(6):
        page.switch_to.new_window("tab")
        page.get(url)
        wait_until(lambda: text(page, "link-text") == f"{IFACE}, station 0", "the live view")
    assert page.find_element(By.ID, "watching").is_displayed()  # the first tab controls
    moving_at = int(text(page, "status-position"))
    page.find_element(By.ID, "stop").click()
    answer = wait_until(lambda: page.execute_script("return window.benchStats.stops[0]"),
                        "Stop answered")
    assert answer["ok"] and answer["ms"] < 200, answer
    with capsys.disabled():  # shown also when the test passes (ctest -V)
        print(f"\nStop from the seventh tab answered in {answer['ms']:.0f} ms")
    wait_until(lambda: text(page, "field-moving") == "no", "the jaw at rest")
    stopped_at = int(text(page, "status-position"))
    assert stopped_at >= moving_at
    time.sleep(0.5)
    assert abs(int(text(page, "status-position")) - stopped_at) <= 2
    page.switch_to.window(page.window_handles[0])


@needs_no_fault
def test_find_grippers_lists_what_the_scan_found_and_connects_to_it(page, tmp_path):
    page.find_element(By.ID, "scan").click()
    wait_until(lambda: text(page, "scan-note").endswith("gripper(s) found"), "the scan",
               timeout=20)
    items = page.find_elements(By.CSS_SELECTOR, "#found li")
    ours = [item for item in items if f"{IFACE} · " in item.text]
    assert len(ours) == 1 and "OP" in ours[0].text and "serial" in ours[0].text, \
        [item.text for item in items]
    assert text(page, "scan-note") == "1 gripper(s) found"  # not the simulator's own end
    screenshot(page, os.environ.get("MXK7_BENCH_SCAN_SCREENSHOT", tmp_path / "bench-scan.png"))
    ours[0].find_element(By.TAG_NAME, "button").click()  # Connect: the same gripper again
    wait_until(lambda: text(page, "link-text") == f"{IFACE}, station 0", "connected")
    wait_until(lambda: text(page, "busy-text") == "", "the connect ended")
    assert not page.find_element(By.ID, "message").is_displayed(), text(page, "message-text")
    jog_and_watch(page, 300, 2000)


@pytest.mark.skipif(START_ERROR is None, reason="the simulator's gripper starts in no error "
                                                "(MXK7_BENCH_SIM_START_ERROR)")
def test_find_grippers_shows_a_slave_left_in_error_with_its_code_in_words(tmp_path):
    with bench_process(env=dict(os.environ, MXK7_PROGRESS="0")) as (_, url), \
            chromium() as browser:
        browser.get(url)
        wait_until(lambda: text(browser, "adapters-note"), "the adapter list")
        browser.find_element(By.ID, "scan").click()
        wait_until(lambda: text(browser, "scan-note").endswith("gripper(s) found"), "the scan",
                   timeout=20)
        ours = [item for item in browser.find_elements(By.CSS_SELECTOR, "#found li")
                if f"{IFACE} · " in item.text]
        assert len(ours) == 1
        assert "SAFE-OP" in ours[0].text and f"error {START_ERROR}" in ours[0].text, ours[0].text
        assert "error" in ours[0].get_attribute("class")
        screenshot(browser, os.environ.get("MXK7_BENCH_SCAN_SCREENSHOT",
                                           tmp_path / "bench-scan-error.png"))
