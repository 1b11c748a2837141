"""python3 -m mxk7 scan against the simulator on a veth pair in a private network
namespace (see wire.py): the table a person reads, the JSON a program reads, and the exit
status that tells whether a gripper was found."""

import json
import os
import subprocess
import sys

import pytest


def scan(*arguments, simulator=()):
    """Runs the scan of the namespace's master end; its exit status and standard output."""
    command = [os.environ["MXK7_SIM_NETNS"], *simulator, "--", "sh", "-c",
               f'exec "{sys.executable}" -B -m mxk7 scan --adapter "$MXK7_IFACE" "$@"',
               "scan", *arguments]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if done.returncode == 77:
        pytest.skip(done.stderr.strip())
    return done.returncode, done.stdout


def test_the_table_names_each_slave_its_state_and_its_code_in_words():
    status, table = scan(simulator=("--slaves", "3", "--start-error", "0:safeop:0x001B",
                                    "--error-counter", "1:0x0300=3"))
    assert status == 0, table
    lines = table.splitlines()
    assert lines[0].split() == ["ADAPTER", "POS", "NAME", "STATE", "CODE", "SERIAL", "LINK",
                                "ERRORS"]
    assert len(lines) == 4
    assert "Zentrak1 (gripper)" in lines[1] and "SAFE-OP +ERR" in lines[1]
    assert "0x001B sync manager watchdog" in lines[1] and " 123 " in lines[1]
    assert "Digital inputs 16" in lines[2] and "crc0=3" in lines[2]
    assert "1:closed" in lines[3]


def test_json_holds_every_field_and_no_gripper_exits_1():
    status, output = scan("--json", simulator=("--slaves", "2", "--sii", "0:name=Other"))
    assert status == 1, output
    entries = json.loads(output)
    assert [e["position"] for e in entries] == [0, 1]
    first = entries[0]
    assert (first["device_name"], first["is_gripper"], first["al_state_name"]) == \
        ("Other", False, "INIT")
    assert first["al_status_text"] == "0x0000 no error"
    assert first["serial_number"] == 123 and first["product_code"] == 0x4B37
    assert [p["present"] for p in first["ports"]] == [True, True, False, False]
    assert set(first) >= {"adapter", "adapter_description", "station_address", "al_state",
                          "al_error", "al_status_code", "vendor_id", "revision",
                          "sii_read", "processing_unit_errors", "pdi_errors", "problem"}


def test_an_adapter_that_cannot_be_opened_is_a_line_with_its_reason():
    command = [os.environ["MXK7_SIM_NETNS"], "--", sys.executable, "-B", "-m", "mxk7", "scan",
               "--adapter", "mxk7-none0"]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if done.returncode == 77:
        pytest.skip(done.stderr.strip())
    assert done.returncode == 1
    assert "mxk7-none0: Unable to open libpcap interface mxk7-none0" in done.stdout
