"""PyVISA, PyMeasure, the command line and the stability wait against the
real varnex-host."""

from __future__ import annotations

import csv
import datetime as dt
import json
import os
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

import pytest
from conftest import IDN_TEXT, PACKAGE_ROOT, Host, _free_port, open_instrument

import varnex
from varnex import ChannelError, HostStatistics, StabilityCriterion, wait_until_stable

PT100_AT_22C = 108.5703100


def _resource(host: Host) -> str:
    return f"TCPIP::127.0.0.1::{host.port}::SOCKET"


def test_visa_socket_resource(host: Host) -> None:
    pytest.importorskip("pyvisa")
    pytest.importorskip("pyvisa_py")
    with varnex.Varnex.visa(_resource(host)) as vx:
        assert str(vx.identify()) == IDN_TEXT
        vx.measure_resistance(1, 200, "NORMAL", 4)
        assert vx.read(9) == [pytest.approx(PT100_AT_22C, rel=1e-8)] * 9
        with pytest.raises(ChannelError) as raised:
            vx.channel = 9
        assert raised.value.text == "Error: Channel does not exist"
        assert vx.channel == 1


def test_visa_serial_resource(host: Host) -> None:
    pytest.importorskip("pyvisa")
    pytest.importorskip("pyvisa_py")
    pytest.importorskip("serial")
    with varnex.Varnex.visa(f"ASRL{host.serial_device}::INSTR") as vx:
        assert str(vx.identify()) == IDN_TEXT
        assert vx.scanners.count == 2
        with pytest.raises(ChannelError):
            vx.channel = 31
        assert vx.measure_resistance(1, 200, "NORMAL", 4) == pytest.approx(PT100_AT_22C, rel=1e-8)


def test_pymeasure_instrument(host: Host) -> None:
    pytest.importorskip("pymeasure")
    from varnex.pymeasure import Varnex as PyMeasureVarnex

    from pymeasure.adapters import VISAAdapter

    # A resource name, PyMeasure's own VISA adapter, an open driver; one
    # client at a time: each is shut down before the next connects.
    for make in (lambda: PyMeasureVarnex(_resource(host)),
                 lambda: PyMeasureVarnex(VISAAdapter(_resource(host), visa_library="@py")),
                 lambda: PyMeasureVarnex(open_instrument(host, "tcp"))):
        thermometer = make()
        try:
            assert thermometer.id == IDN_TEXT
            assert thermometer.SCPI is False
            assert thermometer.measure_resistance(1, 200, "NORMAL", 4) == pytest.approx(PT100_AT_22C, rel=1e-8)
            assert (thermometer.channel, thermometer.function, thermometer.wires) == (1, "RESISTANCE", 4)
            thermometer.units = "K"
            assert thermometer.units == "K"
            thermometer.probe = 3
            assert thermometer.probe == "3"
            assert thermometer.reading == pytest.approx(PT100_AT_22C, rel=1e-8)
            assert thermometer.read_readings(2) == [pytest.approx(PT100_AT_22C, rel=1e-8)] * 2
            assert thermometer.junction_temperature == pytest.approx(23.0, abs=0.001)
            assert thermometer.monitor(1, 5).value == pytest.approx(22.0, abs=0.001)
            with pytest.raises(ChannelError) as raised:
                thermometer.channel = 9
            assert raised.value.text == "Error: Channel does not exist"
            assert thermometer.check_errors() == []
            thermometer.units = "C"
        finally:
            thermometer.shutdown()


def _cli(host: Host, *arguments: str) -> subprocess.CompletedProcess:
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_ROOT))
    return subprocess.run([sys.executable, "-m", "varnex", "--tcp", f"127.0.0.1:{host.port}", *arguments],
                          capture_output=True, text=True, env=env, timeout=60)


def test_command_line(host: Host, tmp_path: Path) -> None:
    done = _cli(host, "identify")
    assert (done.returncode, done.stdout) == (0, IDN_TEXT + "\n")

    done = _cli(host, "measure", "resistance", "--channel", "1", "--range", "200", "--count", "2")
    assert done.returncode == 0, done.stderr
    assert [float(v) for v in done.stdout.split()] == [pytest.approx(PT100_AT_22C, rel=1e-8)] * 2

    log = tmp_path / "channel1.csv"
    done = _cli(host, "monitor", "--channel", "1", "--count", "3", "--wait", "5", "--output", str(log))
    assert done.returncode == 0, done.stderr
    rows = list(csv.reader(log.open()))
    assert rows[0] == ["time", "channel", "value", "unit"]
    assert len(rows) == 4
    for time_stamp, channel, value, unit in rows[1:]:
        assert dt.datetime.fromisoformat(time_stamp).tzinfo is not None
        assert (channel, unit) == ("1", "C")
        assert float(value) == pytest.approx(22.0, abs=0.001)

    done = _cli(host, "probes")
    assert done.returncode == 0, done.stderr

    done = _cli(host, "measure", "voltage", "--channel", "5")
    assert done.returncode == 1
    assert "Error: Channel does not exist" in done.stderr


def test_wait_until_stable_without_host_statistics(host: Host) -> None:
    absent = HostStatistics(f"http://127.0.0.1:{_free_port()}/api/log/stability", timeout=1.0)
    seen = []
    with open_instrument(host, "tcp") as vx:
        result = wait_until_stable(vx, 1, StabilityCriterion(window=0.6, max_stdev=0.01, max_drift=1.0,
                                                              min_readings=3),
                                   timeout=30, statistics=absent, on_reading=seen.append)
    assert result.judged_by == "client"
    assert result.mean == pytest.approx(22.0, abs=0.001)
    assert result.count >= 3 and len(seen) >= 3
    assert absent.available is False


def test_lab_script_of_the_readme_runs(host: Host, tmp_path: Path, recovery_password: str) -> None:
    readme = (PACKAGE_ROOT / "README.md").read_text(encoding="utf-8")
    start = readme.index("```python\n# lab.py") + len("```python\n")
    script = tmp_path / "lab.py"
    script.write_text(readme[start:readme.index("```", start)], encoding="utf-8")
    log = tmp_path / "bath.csv"
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_ROOT))
    done = subprocess.run([sys.executable, str(script), "--port", str(host.port), "--password", recovery_password,
                           "--csv", str(log), "--readings", "3", "--window", "0.6", "--probe", "Script PRT",
                           "--statistics", f"http://127.0.0.1:{_free_port()}/api/log/stability"],
                          capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    rows = list(csv.reader(log.open()))
    assert rows[0] == ["time", "channel", "probe", "value", "unit"]
    assert len(rows) == 4
    assert all(float(row[3]) == pytest.approx(21.949, abs=0.01) for row in rows[1:])
    with open_instrument(host, "tcp") as vx:
        vx.remote()
        assert "Script PRT" in vx.probes
        vx.unlock(recovery_password)
        vx.probes.delete("Script PRT")
        vx.local()


def test_host_statistics_follows_the_readings_logs_stability(tmp_path: Path, recovery_password: str) -> None:
    """A criterion set on the page's readings log is what HostStatistics reads."""
    web = _free_port()
    running = Host(tmp_path / "web-state", web_port=web)
    try:
        base = f"http://127.0.0.1:{web}"

        def call(method: str, path: str, body: dict, token: str = "") -> dict:
            request = urllib.request.Request(base + path, data=json.dumps(body).encode(), method=method,
                                             headers={"Content-Type": "application/json",
                                                      "X-Varnex-Session": token})
            with urllib.request.urlopen(request, timeout=10) as reply:
                text = reply.read().decode()
            return json.loads(text) if text else {}

        token = call("POST", "/api/session", {"password": recovery_password})["token"]
        call("PUT", "/api/log/stability",
             {"channel": 1, "maxStddev": 0.01, "maxDriftPerMinute": 1.0, "windowSeconds": 10.0}, token)
        statistics = HostStatistics(base + "/api/log/stability", timeout=5.0)
        end = time.monotonic() + 30
        verdict = statistics.stable(1)
        while verdict is not True and time.monotonic() < end:
            time.sleep(0.2)
            verdict = statistics.stable(1)
        assert verdict is True
        assert HostStatistics(base + "/api/log/stability").stable(2) is None  # no criterion there
    finally:
        running.stop()
