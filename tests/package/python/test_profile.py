"""python3 -m mxk7 profile on the simulated gripper, run as its user runs it."""

import csv
import subprocess
import sys

import pytest

COLUMNS = ["time_s", "command", "fault", "position", "target", "speed", "current", "load",
           "voltage", "temperature", "moving", "angle"]


def profile(*arguments, prelude=""):
    """Runs the command in a fresh interpreter; prelude runs first (to hide a module)."""
    code = f"{prelude}\nimport runpy; runpy.run_module('mxk7', run_name='__main__')"
    return subprocess.run([sys.executable, "-B", "-c", code, "profile", *arguments],
                          capture_output=True, text=True, timeout=60)


def test_csv_has_a_row_per_cycle_until_arrival(tmp_path):
    out = tmp_path / "move.csv"
    run = profile("--dry-run", "2048", "--speed", "500", "--torque", "30", "--out", str(out))
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith("arrived at 2048 after ")
    with open(out, newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == COLUMNS
    last = dict(zip(COLUMNS, rows[-1]))
    assert (last["command"], last["position"], last["target"], last["moving"]) == \
        ("170", "2048", "2048", "0")
    times = [float(row[0]) for row in rows[1:]]
    assert times == sorted(times)


def test_png_is_a_plot(tmp_path):
    pytest.importorskip("matplotlib")
    out = tmp_path / "move.PNG"
    run = profile("1000", "--out", str(out))
    assert run.returncode == 0, run.stderr
    assert out.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


def test_plot_has_a_unit_on_every_axis_and_every_line_in_a_legend():
    pytest.importorskip("matplotlib")
    import mxk7
    import mxk7.profile

    status = mxk7.Status(command=0xAA, fault=0, position=10, target=3000, speed=30,
                         current=150, load=30, voltage=120, temperature=25, moving=1)
    plt = mxk7.profile.pyplot()
    drawn = mxk7.profile.figure([(0.0, status), (0.01, status)], "a move", plt)
    try:
        entries = []
        for axis in drawn.axes:
            assert axis.get_ylabel().endswith(")"), axis.get_ylabel()  # "name (unit)"
            legend = axis.get_legend()
            shown = [text.get_text() for text in legend.get_texts()] if legend else []
            assert shown == [line.get_label() for line in axis.get_lines()]
            entries += shown
        assert entries == ["position", "target", "speed", "current", "load"]
        assert drawn.axes[-1].get_xlabel() == "time since the move began (s)"
    finally:
        plt.close(drawn)


def test_png_without_matplotlib_says_what_to_install(tmp_path):
    out = tmp_path / "move.png"
    run = profile("1000", "--out", str(out), prelude="import sys; sys.modules['matplotlib'] = None")
    assert run.returncode == 1
    assert "matplotlib" in run.stderr and "python3-matplotlib" in run.stderr
    assert not out.exists()


@pytest.mark.parametrize("arguments, text", [
    (["5000", "--out", "{dir}/x.csv"],
     "mxk7: position must be 0..4095, not 5000\n"),
    (["100", "--out", "{dir}/x.txt"], "mxk7: --out must name a .csv or .png file: {dir}/x.txt\n"),
])
def test_failures_are_one_line_on_stderr(tmp_path, arguments, text):
    run = profile(*(a.format(dir=tmp_path) for a in arguments))
    assert (run.returncode, run.stdout, run.stderr) == (1, "", text.format(dir=tmp_path))
    assert list(tmp_path.iterdir()) == []


def test_usage_errors_come_from_argparse():
    run = profile("--dry-run", "--adapter", "eth0", "100", "--out", "x.csv")
    assert run.returncode == 2 and "not allowed with argument" in run.stderr
