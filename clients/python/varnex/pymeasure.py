"""A PyMeasure instrument for the Varnex (needs PyMeasure; Debian:
python3-pymeasure).

:class:`Varnex` is an ordinary PyMeasure ``Instrument`` for procedures and
experiments, with the SCPI mixin off (the instrument accepts *STB?, *OPC? and
SYST:ERR? without a reply, so PyMeasure's generic status and error queries
would only wait). Every property and method goes through the checked
exchange of :class:`varnex.Varnex`: an instrument error raises its
:class:`~varnex.errors.VarnexError` subclass at once and no reply line is
left behind, so :meth:`Varnex.check_errors` has nothing to collect.

It is built on a PyMeasure adapter, a VISA resource name, or an open
:class:`varnex.Varnex`::

    from varnex.pymeasure import Varnex
    thermometer = Varnex("TCPIP::localhost::5025::SOCKET")
    thermometer.channel = 1
    print(thermometer.measure_resistance(1, 200, "NORMAL", 4))
"""

from __future__ import annotations

from typing import Any, List, Optional, Union

try:
    from pymeasure.instruments import Instrument
    from pymeasure.instruments.validators import strict_discrete_set
except ImportError as error:  # pragma: no cover - depends on the machine
    raise ImportError("varnex.pymeasure needs PyMeasure (Debian: python3-pymeasure)") from error

from . import instrument as _core
from .transport import Transport, VisaTransport

__all__ = ["Varnex"]


class _AdapterTransport(Transport):
    """Any other PyMeasure adapter: its write() and read(); the adapter's
    own time-out applies to every read."""

    def __init__(self, adapter: Any) -> None:
        super().__init__()
        self._adapter = adapter

    def write_line(self, line: str) -> None:
        self._adapter.write(line)

    def read_line(self, timeout: float) -> str:
        return str(self._adapter.read()).rstrip("\r\n")

    def discard_input(self, quiet: float) -> None:
        pass

    def close(self) -> None:
        connection = getattr(self._adapter, "connection", None)
        if connection is not None and hasattr(connection, "close"):
            connection.close()


def _driver_for(adapter: Any, timeouts: Optional[_core.Timeouts]) -> "_core.Varnex":
    if isinstance(adapter, _core.Varnex):
        return adapter
    if isinstance(adapter, str):
        return _core.Varnex.visa(adapter, timeouts=timeouts)
    connection = getattr(adapter, "connection", None)
    if connection is not None and hasattr(connection, "read_termination"):
        return _core.Varnex(VisaTransport(connection), timeouts)
    return _core.Varnex(_AdapterTransport(adapter), timeouts)


class Varnex(Instrument):  # type: ignore[misc]
    """The Varnex thermometer as a PyMeasure instrument.

    ``adapter``: a VISA resource name (opened with the pyvisa-py backend,
    CR terminations), a PyMeasure adapter, or an open :class:`varnex.Varnex`.
    ``driver`` is the :class:`varnex.Varnex` underneath, with the probe
    database (``probes``), the calibration and the scanners.
    """

    def __init__(self, adapter: Union[str, Any], name: str = "Varnex thermometer",
                 timeouts: Optional[_core.Timeouts] = None, **kwargs: Any) -> None:
        self.driver = _driver_for(adapter, timeouts)
        super().__init__(adapter if not isinstance(adapter, (str, _core.Varnex)) else None, name,
                         includeSCPI=False, **kwargs)
        self.probes = self.driver.probes
        self.calibration = self.driver.calibration
        self.scanners = self.driver.scanners

    # --- the exchange, through the checked driver ---------------------------------

    def write(self, command: str) -> None:
        """Sends a setting command; its error, if any, is raised."""
        self.driver.write(command)

    def ask(self, command: str) -> str:
        """Sends a query and returns its one reply line; an error is raised."""
        return self.driver.query(command, timeout=self.driver.timeouts.measurement + self.driver.timeouts.postbox)

    def read(self) -> str:
        """Not used: every call reads its whole reply, so nothing is left to read."""
        raise NotImplementedError("every call of this instrument reads its own reply")

    def values(self, command: str, separator: str = ",", cast: Any = float, **kwargs: Any) -> List[Any]:
        """The reply of a query split at commas, each part cast (a part that
        does not cast stays text)."""
        out: List[Any] = []
        for part in self.ask(command).split(separator):
            try:
                out.append(cast(part))
            except (TypeError, ValueError):
                out.append(part.strip())
        return out

    def check_errors(self) -> List[Any]:
        """Nothing to collect: errors are raised by the call that drew them."""
        return []

    def shutdown(self) -> None:
        """Closes the connection."""
        self.driver.close()
        super().shutdown()

    @property
    def id(self) -> str:
        """The identification text (*IDN?)."""
        return str(self.driver.identify())

    # --- the setup ----------------------------------------------------------------------

    channel = Instrument.control(
        "SENS:CHAN?", "SENS:CHAN %d",
        """The setup's channel: 1, 2 (sensor inputs), 3 (current), 10-47 (scanners).""",
        get_process=int)
    function = Instrument.control(
        "SENS:FUNC?", "SENS:FUNC %s",
        """The setup's function: VOLTAGE, CURRENT, RESISTANCE or TEMPERATURE.""", cast=str,
        validator=strict_discrete_set, values=("VOLTAGE", "CURRENT", "RESISTANCE", "TEMPERATURE"))
    units = Instrument.control(
        "SENS:UNIT?", "SENS:UNIT %s", """Temperature units: K, C or F.""", cast=str,
        validator=strict_discrete_set, values=("K", "C", "F"))
    range_ohm = Instrument.control(
        "SENS:RANG?", "SENS:RANG %g",
        """Upper value of the resistance range in ohms (setting picks the smallest range that holds it).""",
        get_process=int)
    wires = Instrument.control(
        "SENS:WIR?", "SENS:WIR %d", """Resistance wiring: 3 or 4.""",
        validator=strict_discrete_set, values=(3, 4), get_process=int)
    rjc = Instrument.control(
        "SENS:RJC?", "SENS:RJC %s", """Reference-junction compensation: None or Internal (set NONE or INT).""", cast=str)
    probe = Instrument.control(
        "SENS:PROB?", "SENS:PROB %s", """The setup's probe: a designation or a database index.""", cast=str)
    excitation_current = Instrument.measurement(
        "SENS:CURR?", """The excitation current of the setup's range in amperes.""")

    # --- measuring ------------------------------------------------------------------------

    reading = Instrument.measurement("READ?", """One reading with the setup (READ?).""")
    fetched = Instrument.measurement("FETC?", """The setup's last result (FETCh?).""")
    current = Instrument.measurement("MEAS:CURR?", """The current input (channel 3) in milliamperes.""")
    junction_temperature = Instrument.measurement(
        "MEAS:RJC? 1", """The instrument's reference-junction temperature in degrees Celsius.""")

    def measure_resistance(self, channel: int = 1, range_ohm: float = 460.0, current: str = "NORMAL",
                           wires: int = 4) -> float:
        """A resistance in ohms (see :meth:`varnex.Varnex.measure_resistance`)."""
        return self.driver.measure_resistance(channel, range_ohm, current, wires)

    def measure_voltage(self, channel: int = 2, rjc: Optional[str] = None,
                        thermocouple: Optional[str] = None) -> float:
        """A voltage in volts (see :meth:`varnex.Varnex.measure_voltage`)."""
        return self.driver.measure_voltage(channel, rjc, thermocouple)

    def measure_current(self) -> float:
        """The current input in milliamperes."""
        return self.driver.measure_current()

    def temperature(self, channel: int, probe: Any, unit: str = "C", **options: Any) -> float:
        """A temperature through the host's conversion (see :meth:`varnex.Varnex.temperature`)."""
        return self.driver.temperature(channel, probe, unit, **options)

    def read_readings(self, count: int = 1) -> List[float]:
        """``count`` readings with the setup (READ? n)."""
        return self.driver.read(count)

    def monitor(self, channel: int, timeout: float = 10.0) -> "_core.Reading":
        """The host cycle's next reading of ``channel`` (MONitor)."""
        return self.driver.monitor(channel, timeout)

    def remote(self) -> None:
        """Remote mode on."""
        self.driver.remote()

    def local(self) -> None:
        """Remote mode off."""
        self.driver.local()

    def unlock(self, password: str) -> None:
        """Unlocks the probe database."""
        self.driver.unlock(password)

    def lock(self) -> None:
        """Locks the probe database."""
        self.driver.lock()
