"""A real varnex-host for the driver's tests.

The program comes from the project's build: VARNEX_HOST names it (CTest sets
it), else build/default/bin/varnex-host of the checkout is used. The host
runs with a state folder of its own, a free TCP port, serial channel A on a
simulated scanner line with two scanners (the line's computer end is the
serial device the tests open), and the measurement cycle on channel 1 every
0.2 s. VARNEX_TIME_SCALE makes the instrument's fixed waits shorter.
"""

from __future__ import annotations

import itertools
import os
import re
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Iterator

import pytest

HERE = Path(__file__).resolve().parent
PACKAGE_ROOT = HERE.parent
sys.path.insert(0, str(PACKAGE_ROOT))

import varnex  # noqa: E402

TIME_SCALE = "5"
IDN_TEXT = "Ostrovan,Varnex,Not Specified,4.0.0"
CYCLE_PERIOD = "0.2"


def _program(variable: str, name: str) -> Path:
    given = os.environ.get(variable)
    if given:
        return Path(given)
    return PACKAGE_ROOT.parent.parent / "build" / "default" / "bin" / name


_next_port = itertools.count(os.getpid() * 131)


def _free_port() -> int:
    """A TCP port that was free a moment ago, below the ephemeral range so
    that no outgoing connection takes it meanwhile; each call walks on from
    where the last one stopped."""
    for _ in range(12000):
        port = 20000 + next(_next_port) % 12000
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free TCP port")


class Host:
    """varnex-host as a child process; ``output`` collects what it prints."""

    def __init__(self, state: Path, cycle: bool = True, web_port: int = 0) -> None:
        program = _program("VARNEX_HOST", "varnex-host")
        if not program.exists():
            raise RuntimeError(f"varnex-host not found at {program} (set VARNEX_HOST)")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("VARNEX_COM", "VARNEX_CARD_ROOT"))}
        env["VARNEX_TIME_SCALE"] = TIME_SCALE
        self._lock = threading.Lock()
        # A port found free can be taken by a test running beside this one
        # before the host binds it: then the host says so and stops, and
        # another port is tried.
        for attempt in range(5):
            self.port = _free_port()
            self.output = ""
            arguments = [str(program), "--port", str(self.port), "--state", str(state), "--web-port", str(web_port),
                         "--scanners-a", "2"]
            if cycle:
                arguments += ["--cycle", "1", "--cycle-period", CYCLE_PERIOD]
            self.process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
            self._reader = threading.Thread(target=self._collect, daemon=True)
            self._reader.start()
            if self.wait_for("running; stop with", 30.0):
                break
            self.stop()
            self._reader.join(5)
            if "cannot listen on TCP port" not in self.output:
                raise RuntimeError(f"varnex-host did not start:\n{self.output}")
        else:
            raise RuntimeError(f"varnex-host found no free port:\n{self.output}")
        found = re.search(r"type on it at (\S+)", self.output)
        if not found:
            self.stop()
            raise RuntimeError(f"no serial line in:\n{self.output}")
        self.serial_device = found.group(1)

    def _collect(self) -> None:
        assert self.process.stdout is not None
        for raw in iter(self.process.stdout.readline, b""):
            with self._lock:
                self.output += raw.decode("utf-8", "replace")

    def wait_for(self, text: str, limit: float) -> bool:
        end = time.monotonic() + limit
        while time.monotonic() < end:
            with self._lock:
                if text in self.output:
                    return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


@pytest.fixture(scope="session")
def host(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Host]:
    """One instrument for the whole run."""
    running = Host(tmp_path_factory.mktemp("state"))
    yield running
    running.stop()


@pytest.fixture(scope="module")
def quiet_host(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Host]:
    """An instrument without a measurement cycle: nothing reports readings."""
    running = Host(tmp_path_factory.mktemp("quiet-state"), cycle=False)
    yield running
    running.stop()


@pytest.fixture(scope="session")
def recovery_password() -> str:
    """The password that opens both password slots of the host's
    factory-fresh card: the recovery password of the slot's recovery key
    (the factory digest in hexadecimal), worked out with varnex-digest as
    README says."""
    digest = int(os.environ.get("VARNEX_FACTORY_DIGEST", "2166136261"))
    tool = _program("VARNEX_DIGEST", "varnex-digest")
    done = subprocess.run([str(tool), "--recovery"], input=f"{digest:x}\n", capture_output=True, text=True,
                          check=True, timeout=30)
    return done.stdout.strip()


def open_instrument(host: Host, how: str) -> varnex.Varnex:
    if how == "tcp":
        return varnex.Varnex.tcp("127.0.0.1", host.port)
    return varnex.Varnex.serial(host.serial_device)


def opened_for_a_test(host: Host, how: str) -> Iterator[varnex.Varnex]:
    """The instrument opened as `how` says; remote mode off, the probe
    database and the calibration locked when the test ends."""
    instrument = open_instrument(host, how)
    try:
        yield instrument
    finally:
        try:
            instrument.write("LOC", "PROB:LOCK", "CAL:LOCK")
        finally:
            instrument.close()


@pytest.fixture(params=["tcp", "serial"])
def vx(request: pytest.FixtureRequest, host: Host) -> Iterator[varnex.Varnex]:
    """The instrument over TCP and over the serial line, in turn."""
    yield from opened_for_a_test(host, request.param)


@pytest.fixture
def tcp(host: Host) -> Iterator[varnex.Varnex]:
    """The instrument over TCP only."""
    yield from opened_for_a_test(host, "tcp")
