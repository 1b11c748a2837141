"""The bench page's update rate and the bench server's CPU share while it streams.

    python3 bench/page/page_rate.py [--adapter NAME] [--seconds S] [--pages N]
    tools/sim_netns.sh -- python3 bench/page/page_rate.py --adapter '$MXK7_IFACE'

Starts `python3 -m mxk7 bench` (the simulated gripper, or the adapter's), opens N pages in
headless chromium and counts, over S seconds, the updates each page drew and the CPU time
the server process used (user + system, from /proc). The server's share is also measured
with no page open, and while a page watches a jaw that moves back and forth (a move_to
every 0.25 s, each recorded). Without
chromium the stream is read by a plain client instead, which the output says.
Needs mxk7 importable (PYTHONPATH) and its library (MXK7_LIBRARY or installed).
"""

import argparse
import http.client
import json
import os
import pathlib
import sys
import threading
import time
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "package" /
                       "python"))
from bench_support import BrowserMissing, bench_process, start_chromium  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User + system CPU time of process pid and its threads, in seconds."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def share(pid, seconds):
    """The process's CPU share over the next `seconds`, in per cent of one core."""
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100 * (cpu_seconds(pid) - start_cpu) / (time.monotonic() - start)


def post(url, token, name, **arguments):
    host = url.split("/")[2]
    request = urllib.request.Request(url + "api/" + name, method="POST",
                                     data=json.dumps({"token": token, **arguments}).encode(),
                                     headers={"Origin": f"http://{host}"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.load(answer)


class StreamCounter:
    """A plain client that reads /events and counts its updates, for want of a browser."""

    def __init__(self, url):
        host, port = url.split("/")[2].rsplit(":", 1)
        self.connection = http.client.HTTPConnection(host, int(port), timeout=10)
        self.connection.request("GET", "/events")
        self.response = self.connection.getresponse()
        self.updates = 0
        self.open = True
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while self.open:
            line = self.response.fp.readline()
            if not line:
                return
            if line.startswith(b"data: "):
                self.updates += 1

    def count(self):
        return self.updates

    def close(self):
        self.open = False
        self.connection.close()


class Page:
    def __init__(self, url):
        self.session, self.profile = start_chromium()
        self.session.get(url)

    def count(self):
        return self.session.execute_script("return window.benchStats.updates")

    def token(self):
        return self.session.execute_script(
            'return document.querySelector("meta[name=mxk7-token]").content')

    def close(self):
        self.session.quit()


def rates(viewers, seconds, pid):
    counts = [viewer.count() for viewer in viewers]
    start = time.monotonic()
    cpu = share(pid, seconds)
    elapsed = time.monotonic() - start
    return [(viewer.count() - before) / elapsed for viewer, before in zip(viewers, counts)], cpu


def main():
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--adapter", help="a physical gripper (default: the simulated one)")
    options.add_argument("--seconds", type=float, default=10.0)
    options.add_argument("--pages", type=int, default=1)
    options = options.parse_args()
    where = ["--adapter", options.adapter] if options.adapter else ["--dry-run"]
    with bench_process(*where, env=dict(os.environ, MXK7_PROGRESS="0")) as (server, url):
        gripper = f"adapter {options.adapter}" if options.adapter else "the simulated gripper"
        print(f"bench server {url} on {gripper}, {options.seconds:g} s per figure")
        print(f"  no page open:        server CPU {share(server.pid, options.seconds):5.1f} %")
        try:
            viewers = [Page(url) for _ in range(options.pages)]
            kind = "page(s) in headless chromium"
            token = viewers[0].token()
        except BrowserMissing as e:
            print(f"  ({e}: counting the stream with a plain client instead)")
            viewers = [StreamCounter(url) for _ in range(options.pages)]
            kind = "plain stream client(s)"
            with urllib.request.urlopen(url, timeout=10) as answer:
                page = answer.read().decode()
            token = page.split('name="mxk7-token" content="', 1)[1].split('"', 1)[0]
        try:
            time.sleep(2)  # the pages load and connect
            per_page, cpu = rates(viewers, options.seconds, server.pid)
            print(f"  {len(viewers)} {kind}, jaw still: "
                  f"{', '.join(f'{r:.1f}' for r in per_page)} updates/s; server CPU {cpu:5.1f} %")
            moving = threading.Event()

            def shuttle():
                # Back and forth at a user's pace: the simulated gripper arrives within a
                # cycle, and a request a millisecond would measure the requests, not the page.
                target = 4095
                while not moving.wait(0.25):
                    post(url, token, "move_to", target=target, speed=2000)
                    target = 4095 - target

            worker = threading.Thread(target=shuttle, daemon=True)
            worker.start()
            per_page, cpu = rates(viewers, options.seconds, server.pid)
            moving.set()
            worker.join(timeout=30)
            print(f"  {len(viewers)} {kind}, jaw moving: "
                  f"{', '.join(f'{r:.1f}' for r in per_page)} updates/s; server CPU {cpu:5.1f} %")
        finally:
            for viewer in viewers:
                viewer.close()


if __name__ == "__main__":
    main()
