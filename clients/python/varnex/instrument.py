"""The Varnex thermometer over any of its command channels.

The dialect, and how this driver keeps in step with it:

* A set command answers nothing on success and one error line on failure;
  some refusals answer nothing at all. So every command line this driver
  sends ends with ``;TEST``, whose reply "YOU TYPED TEST!" is fixed: the
  driver reads every line up to that reply, raises the first error line
  among them and leaves nothing unread.
* The IEEE 488.2 queries and SYST:ERR? answer nothing; the driver never
  sends them.
* ``READ? n`` answers n lines, and a reply holds at most 1023 bytes, so
  :meth:`Varnex.read` asks for a few readings per line.
* MONitor and the commands that ask the host application (probe database,
  temperatures) can wait for seconds: each kind of call has its own
  time-out (:class:`Timeouts`). A call that times out raises
  :class:`~varnex.errors.NoReplyError`; its late reply is read and dropped
  before the next call.
"""

from __future__ import annotations

import datetime as _dt
import enum
import math
import threading
import time
from dataclasses import dataclass, replace
from typing import Any, Callable, Dict, Iterable, List, Optional, Sequence, Union

from .errors import (
    NoReplyError,
    ProtocolError,
    VarnexError,
    classify,
    is_error_line,
)
from .transport import SerialTransport, SocketTransport, Transport, VisaTransport

__all__ = ["Varnex", "Timeouts", "CallKind", "Identity", "Reading", "Scanners"]

#: The command that ends every line this driver sends, and its reply.
SENTINEL_COMMAND = "TEST"
SENTINEL_REPLY = "YOU TYPED TEST!"

# The instrument abandons the rest of a line at a command of 256 bytes or
# more, and keeps at most 1024 bytes of a line.
_LONGEST_COMMAND = 250
_LONGEST_LINE = 1000
# Readings asked for by one READ? line: a reply holds 1023 bytes, a reading
# at most 16 and an error line at most 128.
_READINGS_PER_LINE = 7
# What the instrument keeps of a text parameter.
_LONGEST_TEXT = 127


class CallKind(enum.Enum):
    """What a call waits for, which chooses its time-out."""

    COMMAND = "command"
    MEASUREMENT = "measurement"
    POSTBOX = "postbox"
    MONITOR = "monitor"


@dataclass(frozen=True)
class Timeouts:
    """Seconds a call waits for its whole reply, by kind of call.

    ``command``: settings and read-outs answered at once. ``measurement``:
    one measurement (READ? waits this per reading). ``postbox``: a command
    that asks the host application (the probe database, a conversion), and
    which the instrument itself never gives up. ``monitor_margin``: added to
    a MONitor's own wait. ``open``: the first reply after opening (a serial
    channel first searches its line for scanners).
    """

    command: float = 5.0
    measurement: float = 15.0
    postbox: float = 15.0
    monitor_margin: float = 5.0
    open: float = 15.0


@dataclass(frozen=True)
class Identity:
    """The identification (*IDN?): manufacturer, model, serial number and
    firmware version."""

    manufacturer: str
    model: str
    serial_number: str
    version: str

    @classmethod
    def parse(cls, text: str) -> "Identity":
        """Splits an identification reply into its four fields."""
        manufacturer, _, rest = text.partition(",")
        rest, _, version = rest.rpartition(",")
        model, _, serial_number = rest.partition(",")
        return cls(manufacturer, model, serial_number, version)

    def __str__(self) -> str:
        return f"{self.manufacturer},{self.model},{self.serial_number},{self.version}"


@dataclass(frozen=True)
class Reading:
    """A reading the host application reported (MONitor): its channel, its
    value and unit as reported, and when this computer received it (UTC)."""

    channel: int
    value: float
    unit: str
    received: _dt.datetime


def number_text(value: float) -> str:
    """A number as the instrument's number reader takes it."""
    if isinstance(value, bool):
        raise TypeError("a number is needed, not a bool")
    if isinstance(value, int):
        return str(value)
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"not a finite number: {value}")
    return format(value, ".12g")


def text_parameter(text: str, what: str = "text") -> str:
    """Checks that ``text`` reaches the instrument as typed: ASCII, at most
    127 characters, none of the characters that split or quote parameters
    (, ; " '), parentheses only in pairs, and no line end. Returns it; raises ValueError otherwise."""
    if not isinstance(text, str):
        raise TypeError(f"{what} must be a str")
    if len(text) > _LONGEST_TEXT:
        raise ValueError(f"{what} longer than {_LONGEST_TEXT} characters")
    bad = [c for c in text if c in ",;\"'\r\n\0" or not (" " <= c <= "~")]
    depth = 0
    for c in text:
        depth += {"(": 1, ")": -1}.get(c, 0)
        if depth < 0:
            break
    if depth != 0:
        bad.append("(" if depth > 0 else ")")
    if bad:
        raise ValueError(f"{what} {text!r} holds characters the instrument cannot take: {''.join(sorted(set(bad)))!r}")
    return text


# The set command of each setup field, in the order configure() sends them;
# the property setters send the same.
_SET_COMMANDS: Dict[str, Callable[[Any], str]] = {
    "channel": lambda channel: f"SENS:CHAN {int(channel)}",
    "function": lambda function: "SENS:FUNC " + text_parameter(function, "function"),
    "units": lambda units: "SENS:UNIT " + text_parameter(units, "units"),
    "range_ohm": lambda ohm: "SENS:RANG " + number_text(ohm),
    "wires": lambda wires: f"SENS:WIR {int(wires)}",
    "current": lambda mode: "SENS:CURR " + text_parameter(mode, "current"),
    "probe": lambda probe: "SENS:PROB " + _probe_parameter(probe),
    "rjc": lambda rjc: "SENS:RJC " + text_parameter(rjc, "rjc"),
}


def _float(line: str, command: str) -> float:
    try:
        return float(line)
    except ValueError:
        raise ProtocolError(f"not a number: {line!r}", command) from None


def _int(line: str, command: str) -> int:
    try:
        return int(line.strip())
    except ValueError:
        raise ProtocolError(f"not a whole number: {line!r}", command) from None


class Varnex:
    """A Varnex thermometer on one command channel.

    Open it with :meth:`tcp`, :meth:`serial` or :meth:`visa`, preferably as a
    context manager::

        with Varnex.tcp("localhost") as vx:
            print(vx.identify())
            print(vx.measure_resistance(1, 200, "NORMAL", 4))

    Every call sends one command line and reads its whole reply; an error
    line raises the matching :class:`~varnex.errors.VarnexError` subclass
    with the instrument's text. Threads may share one instance: its
    exchanges take turns. A connection keeps its own measurement setup
    (channel, function, range, ...): each MEASure query changes it.
    """

    def __init__(self, transport: Transport, timeouts: Optional[Timeouts] = None) -> None:
        """Takes over an open ``transport`` and waits for the instrument's
        first reply (within ``timeouts.open``)."""
        self.transport = transport
        self.timeouts = timeouts or Timeouts()
        self._owed = 0  # sentinel replies of timed-out calls still to come
        self._closed = False
        self._lock = threading.RLock()  # one exchange at a time
        try:
            self._synchronise()
        except BaseException:
            transport.close()
            raise
        from .calibration import Calibration
        from .probes import ProbeDatabase

        #: The probe database of the host application (see :class:`~varnex.probes.ProbeDatabase`).
        self.probes = ProbeDatabase(self)
        #: Calibration read-outs and adjustments (see :class:`~varnex.calibration.Calibration`).
        self.calibration = Calibration(self)
        #: The Orvalink scanners (see :class:`Scanners`).
        self.scanners = Scanners(self)

    # --- opening ---------------------------------------------------------------

    @classmethod
    def tcp(cls, host: str, port: int = 5025, *, timeouts: Optional[Timeouts] = None,
            connect_timeout: float = 5.0) -> "Varnex":
        """Connects to the Ethernet command server at ``host``:``port``. The
        server serves one client at a time: while another is connected,
        the first reply waits up to ``timeouts.open``."""
        return cls(SocketTransport(host, port, connect_timeout), timeouts)

    @classmethod
    def serial(cls, device: str, *, baudrate: int = 9600, timeouts: Optional[Timeouts] = None,
               **settings: Any) -> "Varnex":
        """Opens a serial command channel on ``device`` (pyserial; 9600 baud,
        8N1 by default; ``settings`` go to ``serial.Serial``)."""
        return cls(SerialTransport(device, baudrate, **settings), timeouts)

    @classmethod
    def visa(cls, resource: str, *, resource_manager: Optional[Any] = None,
             timeouts: Optional[Timeouts] = None) -> "Varnex":
        """Opens a VISA resource through PyVISA, for example
        ``"TCPIP::localhost::5025::SOCKET"`` (``resource_manager`` defaults
        to the pyvisa-py backend)."""
        return cls(VisaTransport.open(resource, resource_manager), timeouts)

    def close(self) -> None:
        """Closes the connection (the instrument keeps remote mode and locks
        as they are)."""
        if not self._closed:
            self._closed = True
            self.transport.close()

    def __enter__(self) -> "Varnex":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    # --- the exchange --------------------------------------------------------------

    def timeout_for(self, kind: CallKind) -> float:
        """The time-out of a call of ``kind`` (MONitor: the margin alone)."""
        return {
            CallKind.COMMAND: self.timeouts.command,
            CallKind.MEASUREMENT: self.timeouts.measurement,
            CallKind.POSTBOX: self.timeouts.postbox,
            CallKind.MONITOR: self.timeouts.monitor_margin,
        }[kind]

    def exchange(self, commands: Sequence[str], *, kind: CallKind = CallKind.COMMAND,
                 timeout: Optional[float] = None, expect: Optional[int] = None) -> List[str]:
        """Sends ``commands`` joined on one line, ended by the sentinel
        command, and returns every reply line before the sentinel's reply,
        error lines included (nothing is raised for them here).

        With ``expect``, exactly that many lines are read before the
        sentinel's reply is required, so a reply that happens to equal the
        sentinel's (a stored text) is still read as data; use it only for
        commands that always answer one line each.
        """
        if self._closed:
            raise VarnexError("the connection is closed")
        for command in commands:
            if len(command) > _LONGEST_COMMAND:
                raise ValueError(f"command longer than {_LONGEST_COMMAND} characters: {command[:40]}...")
        line = ";".join([*commands, SENTINEL_COMMAND])
        if len(line) > _LONGEST_LINE:
            raise ValueError(f"command line longer than {_LONGEST_LINE} characters")
        wait = self.timeout_for(kind) if timeout is None else timeout
        with self._lock:
            return self._exchange_line(line, commands, wait, expect)

    def _exchange_line(self, line: str, commands: Sequence[str], wait: float, expect: Optional[int]) -> List[str]:
        self._settle()
        self.transport.write_line(line)
        self._owed += 1
        deadline = time.monotonic() + wait
        lines: List[str] = []
        while True:
            reply = self._read(deadline, wait, commands)
            if expect is not None and len(lines) < expect:
                lines.append(reply)
                continue
            if reply == SENTINEL_REPLY:
                self._owed -= 1
                break
            if expect is not None:
                # The line had more replies than its commands give: keep
                # reading to the sentinel, then say so.
                while self._read(deadline, wait, commands) != SENTINEL_REPLY:
                    pass
                self._owed -= 1
                raise ProtocolError(f"unexpected reply line {reply!r}", ";".join(commands))
            lines.append(reply)
        return lines

    def _read(self, deadline: float, wait: float, commands: Sequence[str]) -> str:
        left = deadline - time.monotonic()
        try:
            return self.transport.read_line(max(left, 0.0))
        except NoReplyError:
            raise NoReplyError(f"no reply within {wait:g} s", ";".join(commands) or None) from None

    def _settle(self) -> None:
        """Reads and drops the late replies of calls that timed out. When
        one has still not come within the command time-out, the call raises
        and the next call waits for it again (an instrument that never
        finishes makes every call say so)."""
        while self._owed > 0:
            deadline = time.monotonic() + self.timeouts.command
            try:
                while self.transport.read_line(max(deadline - time.monotonic(), 0.0)) != SENTINEL_REPLY:
                    pass
            except NoReplyError:
                raise NoReplyError("the instrument has not finished the command that timed out before") from None
            self._owed -= 1

    def _synchronise(self) -> None:
        """Waits for the instrument's first reply. On a line that drops what
        came before the instrument opened it, the sentinel is repeated until
        it is answered and the replies to the repeats are dropped."""
        if not self.transport.drops_early_input:
            self.exchange([], timeout=self.timeouts.open)
            return
        deadline = time.monotonic() + self.timeouts.open
        while True:
            self.transport.write_line(SENTINEL_COMMAND)
            try:
                while self.transport.read_line(0.5) != SENTINEL_REPLY:
                    pass
                break
            except NoReplyError:
                if time.monotonic() > deadline:
                    raise NoReplyError(f"no reply within {self.timeouts.open:g} s of opening") from None
        self.transport.discard_input(0.5)

    def check(self, lines: Iterable[str], command: str) -> None:
        """Raises the first error line among ``lines`` as its
        :class:`~varnex.errors.VarnexError` subclass."""
        for line in lines:
            if is_error_line(line):
                raise classify(line, command)

    def write(self, *commands: str, kind: CallKind = CallKind.COMMAND, timeout: Optional[float] = None) -> None:
        """Sends setting commands on one line. Raises the first error any of
        them answers; a reply that is not an error is a ProtocolError."""
        joined = ";".join(commands)
        lines = self.exchange(commands, kind=kind, timeout=timeout)
        self.check(lines, joined)
        if lines:
            raise ProtocolError(f"unexpected reply {lines[0]!r} to a setting", joined)

    def query(self, command: str, *, kind: CallKind = CallKind.COMMAND, timeout: Optional[float] = None) -> str:
        """Sends one query and returns its one reply line (an error line is
        raised). For replies that may hold stored texts use :meth:`query_text`."""
        lines = self.exchange([command], kind=kind, timeout=timeout)
        self.check(lines, command)
        if len(lines) != 1:
            raise ProtocolError(f"{len(lines)} reply lines where one was expected", command)
        return lines[0]

    def query_text(self, command: str, *, kind: CallKind = CallKind.COMMAND,
                   timeout: Optional[float] = None) -> str:
        """Like :meth:`query` for a query that always answers one line,
        whatever text it holds."""
        return self.query_many([command], kind=kind, timeout=timeout)[0]

    def query_many(self, commands: Sequence[str], *, kind: CallKind = CallKind.COMMAND,
                   timeout: Optional[float] = None) -> List[str]:
        """Sends queries that answer one line each on one line and returns
        their replies; the first error line is raised."""
        lines = self.exchange(commands, kind=kind, timeout=timeout, expect=len(commands))
        for command, line in zip(commands, lines):
            self.check([line], command)
        return lines

    # --- identity ----------------------------------------------------------------------

    def identify(self) -> Identity:
        """The identification (*IDN?)."""
        return Identity.parse(self.query_text("*IDN?"))

    # --- remote mode and the probe-database lock ------------------------------------------

    def remote(self) -> None:
        """Switches remote mode on (REMote): the probe database and the
        temperature measurements need it."""
        self.write("REM")

    def local(self) -> None:
        """Switches remote mode off (LOCal)."""
        self.write("LOC")

    def unlock(self, password: str) -> None:
        """Unlocks the probe database for stores (PROBe:UNLock with the
        probe-database password)."""
        self.write("PROB:UNL " + text_parameter(password, "password"))

    def lock(self) -> None:
        """Locks the probe database again (PROBe:LOCK)."""
        self.write("PROB:LOCK")

    # --- the measurement setup (SENSe) ----------------------------------------------------

    @property
    def channel(self) -> int:
        """The setup's channel (SENSe:CHANnel): 1 and 2 the sensor inputs, 3
        the current input, 10 to 47 scanner channels."""
        return _int(self.query("SENS:CHAN?"), "SENS:CHAN?")

    @channel.setter
    def channel(self, channel: int) -> None:
        self.write(_SET_COMMANDS["channel"](channel))

    @property
    def function(self) -> str:
        """The setup's function (SENSe:FUNCtion): "VOLTAGE", "CURRENT",
        "RESISTANCE" or "TEMPERATURE"; set with any of them or their short
        forms (VOLT, CURR, RES, TEMP)."""
        return self.query("SENS:FUNC?")

    @function.setter
    def function(self, function: str) -> None:
        self.write(_SET_COMMANDS["function"](function))

    @property
    def units(self) -> str:
        """The setup's temperature units (SENSe:UNITs): "K", "C" or "F"."""
        return self.query("SENS:UNIT?")

    @units.setter
    def units(self, units: str) -> None:
        self.write(_SET_COMMANDS["units"](units))

    @property
    def range_ohm(self) -> int:
        """The resistance range's upper value in ohms (SENSe:RANGe): setting
        a value picks the smallest range that holds it (115, 460 or 500000)."""
        return _int(self.query("SENS:RANG?"), "SENS:RANG?")

    @range_ohm.setter
    def range_ohm(self, ohm: float) -> None:
        self.write(_SET_COMMANDS["range_ohm"](ohm))

    @property
    def wires(self) -> int:
        """The resistance wiring (SENSe:WIRes): 3 or 4."""
        return _int(self.query("SENS:WIR?"), "SENS:WIR?")

    @wires.setter
    def wires(self, wires: int) -> None:
        self.write(_SET_COMMANDS["wires"](wires))

    @property
    def excitation_current(self) -> float:
        """The excitation current of the setup's range in amperes
        (SENSe:CURRent?); set the mode with :meth:`set_excitation`."""
        return _float(self.query("SENS:CURR?"), "SENS:CURR?")

    def set_excitation(self, mode: str) -> None:
        """Sets the excitation current (SENSe:CURRent): "NORMAL" or "ROOT2"
        (root 2 times normal, for self-heating checks)."""
        self.write(_SET_COMMANDS["current"](mode))

    @property
    def probe(self) -> str:
        """The setup's probe (SENSe:PROBe): a designation such as
        "IEC60751(4-Wire)" or "Type K", or a probe-database index as text;
        set with a designation or an int."""
        return self.query_text("SENS:PROB?")

    @probe.setter
    def probe(self, probe: Union[str, int]) -> None:
        self.write(_SET_COMMANDS["probe"](probe))

    @property
    def rjc(self) -> str:
        """The reference-junction compensation (SENSe:RJC): "None" or
        "Internal"; set with "NONE" or "INTERNAL"."""
        return self.query("SENS:RJC?")

    @rjc.setter
    def rjc(self, rjc: str) -> None:
        self.write(_SET_COMMANDS["rjc"](rjc))

    def configure(self, *, channel: Optional[int] = None, function: Optional[str] = None,
                  units: Optional[str] = None, range_ohm: Optional[float] = None, wires: Optional[int] = None,
                  current: Optional[str] = None, probe: Union[str, int, None] = None,
                  rjc: Optional[str] = None) -> None:
        """Sets several setup fields on one line (those given), in the order
        channel, function, units, range, wires, current, probe, rjc. The
        first refusal is raised; the settings before and after it on the
        line are made."""
        given: Dict[str, Any] = {"channel": channel, "function": function, "units": units, "range_ohm": range_ohm,
                                 "wires": wires, "current": current, "probe": probe, "rjc": rjc}
        commands = [_SET_COMMANDS[name](given[name]) for name in _SET_COMMANDS if given[name] is not None]
        if commands:
            self.write(*commands)

    # --- measuring ----------------------------------------------------------------------

    def _measure(self, command: str, host: bool = False) -> float:
        timeout = self.timeouts.measurement + (self.timeouts.postbox if host else 0.0)
        return _float(self.query(command, timeout=timeout), command)

    def measure_resistance(self, channel: int = 1, range_ohm: float = 460.0, current: str = "NORMAL",
                           wires: int = 4) -> float:
        """Measures a resistance in ohms (MEASure:RESistance): ``range_ohm``
        picks the range that holds it, ``current`` is "NORMAL" or "ROOT2",
        ``wires`` 3 or 4. The setup keeps these settings afterwards."""
        return self._measure(f"MEAS:RES{int(channel)}? {number_text(range_ohm)},"
                             f"{text_parameter(current, 'current')},{int(wires)}")

    def measure_voltage(self, channel: int = 2, rjc: Optional[str] = None,
                        thermocouple: Optional[str] = None) -> float:
        """Measures a voltage in volts (MEASure:VOLTage). With ``rjc``
        "INTERNAL" and a ``thermocouple`` type ("TYPE K", ...) the reading
        is compensated by the junction's thermoelectric voltage (this needs
        remote mode and the host application)."""
        params = [text_parameter(p, "parameter") for p in (rjc, thermocouple) if p is not None]
        if thermocouple is not None and rjc is None:
            params.insert(0, "NONE")
        command = f"MEAS:VOLT{int(channel)}?" + (" " + ",".join(params) if params else "")
        return self._measure(command, host=rjc is not None and rjc.upper().startswith("INT"))

    def measure_current(self) -> float:
        """Measures the current input (channel 3) in milliamperes (MEASure:CURRent)."""
        return self._measure("MEAS:CURR?")

    def junction_temperature(self, channel: int = 1) -> float:
        """The reference-junction temperature in degrees Celsius that serves
        ``channel`` (MEASure:RJC?): the instrument's own sensor for 1 and 2,
        the scanner's for a scanner channel."""
        return self._measure(f"MEAS:RJC? {int(channel)}")

    def temperature(self, channel: int, probe: Union[str, int, Any], unit: str = "C", *,
                    range_ohm: Optional[float] = None, current: Optional[str] = None,
                    rjc: Optional[str] = None) -> float:
        """Measures a temperature through the host application's conversion
        (MEASure:TEMPerature; needs remote mode).

        ``probe`` is a designation ("IEC60751(4-WIRE)", "TYPE K", ...), a
        probe-database index, or a :class:`~varnex.probes.Probe`. ``unit``
        is "C", "K" or "F". A PRT takes ``range_ohm`` (default 460) and
        ``current`` ("NORMAL" by default); a thermocouple takes ``rjc``
        ("INTERNAL" or "NONE", default "NONE"); thermistors and 4-20 mA
        probes take neither. For a database probe without either, its type
        is read first to choose.
        """
        if not isinstance(probe, (str, int)):
            probe = int(probe.index)
        kind = None
        if isinstance(probe, int):
            if range_ohm is None and current is None and rjc is None:
                kind = self.probes.type_of(probe)
        else:
            upper = text_parameter(probe, "probe").upper()
            kind = "PRT" if upper.startswith("IEC") else "Thermocouple" if upper.startswith("TYP") else None
        params = [_probe_parameter(probe), text_parameter(unit, "unit")]
        if kind == "PRT" or range_ohm is not None or current is not None:
            params += [number_text(460.0 if range_ohm is None else range_ohm),
                       text_parameter(current or "NORMAL", "current")]
        elif kind == "Thermocouple" or rjc is not None:
            params.append(text_parameter(rjc or "NONE", "rjc"))
        return self._measure(f"MEAS:TEMP{int(channel)}? " + ",".join(params), host=True)

    def initiate(self) -> None:
        """Measures with the setup and keeps the result (INITiate)."""
        self.write("INIT", timeout=self.timeouts.measurement + self.timeouts.postbox)

    def fetch(self) -> float:
        """The last result of the setup (FETCh?)."""
        return _float(self.query("FETC?"), "FETC?")

    def read(self, count: int = 1) -> List[float]:
        """Measures ``count`` times with the setup and returns the readings
        (READ?). They are asked for a few at a time, so that every reply
        fits the instrument's reply buffer; the first error stops the
        readings and is raised."""
        if count < 0:
            raise ValueError("count must not be negative")
        readings: List[float] = []
        while len(readings) < count:
            n = min(_READINGS_PER_LINE, count - len(readings))
            command = f"READ? {n}"
            wait = self.timeouts.measurement * n + self.timeouts.postbox
            lines = self.exchange([command], kind=CallKind.MEASUREMENT, timeout=wait)
            self.check(lines, command)
            if len(lines) != n:
                raise ProtocolError(f"{len(lines)} readings where {n} were asked for", command)
            readings += [_float(line, command) for line in lines]
        return readings

    def monitor(self, channel: int, timeout: float = 10.0) -> Reading:
        """Waits up to ``timeout`` seconds (whole seconds, rounded up) for
        the host application's next reading of ``channel`` (MONitor) and
        returns it. Raises :class:`~varnex.errors.MonitorTimeout` when none
        came, :class:`~varnex.errors.ChannelNotEnabled` when the cycle
        passed over the channel, and the reading's own error when the host
        could not measure it."""
        seconds = max(1, math.ceil(timeout))
        command = f"MON{int(channel)}? {seconds}"
        line = self.query(command, timeout=seconds + self.timeouts.monitor_margin)
        value, _, unit = line.partition(",")
        return Reading(int(channel), _float(value, command), unit, _dt.datetime.now(_dt.timezone.utc))

    def report(self, channel: int, value: str, unit: str) -> None:
        """Reports a reading of ``channel`` as the host application would
        (REPort), for a client that waits with MONitor."""
        self.write(f"REP{int(channel)} {text_parameter(value, 'value')},{text_parameter(unit, 'unit')}")

    def with_timeouts(self, **changes: float) -> Timeouts:
        """Replaces some time-outs (keyword names as in :class:`Timeouts`)
        and returns the new set."""
        self.timeouts = replace(self.timeouts, **changes)
        return self.timeouts


def _probe_parameter(probe: Union[str, int, Any]) -> str:
    if isinstance(probe, bool):
        raise TypeError("a probe is a designation or an index")
    if not isinstance(probe, (str, int)):
        return str(int(probe.index))
    if isinstance(probe, int):
        if probe < 1:
            raise ValueError("probe indices start at 1")
        return str(probe)
    return text_parameter(probe, "probe")


class Scanners:
    """The Orvalink scanners on the instrument's serial lines: up to four,
    each adding channels 10k to 10k+7 for scanner k."""

    def __init__(self, instrument: Varnex) -> None:
        self._vx = instrument

    # ORVAlink:COUNt? waits up to 3 s for the search of the lines.
    def _search_timeout(self) -> float:
        return self._vx.timeouts.command + 5.0

    @property
    def count(self) -> int:
        """The number of scanners found (ORVAlink:COUNt?): 0 to 4; -1 when
        scanners answered on both serial lines; -2 when the search has not
        ended within its wait."""
        return _int(self._vx.query("ORVA:COUN?", timeout=self._search_timeout()), "ORVA:COUN?")

    def serial_number(self, scanner: int) -> str:
        """The serial number of scanner 1 to 4 (ORVAlink:SERialnumber?)."""
        return self._vx.query_text(f"ORVA:SER{int(scanner)}?", timeout=self._search_timeout())

    def version(self, scanner: int) -> str:
        """The firmware version of scanner 1 to 4 (ORVAlink:VERSion?)."""
        return self._vx.query_text(f"ORVA:VERS{int(scanner)}?", timeout=self._search_timeout())

    @property
    def serial_numbers(self) -> List[str]:
        """The serial numbers of the scanners found, scanner 1 first."""
        count = self.count
        if count <= 0:
            return []
        return self._vx.query_many([f"ORVA:SER{k}?" for k in range(1, count + 1)],
                                   timeout=self._search_timeout())

    @property
    def port(self) -> int:
        """Where the scanners answered (ORVAlink:PORT?): 1 COM2, 2 COM5, 0 none."""
        return _int(self._vx.query("ORVA:PORT?"), "ORVA:PORT?")

    def find(self) -> None:
        """Starts a new search of the serial lines (ORVAlink:FIND); the
        next :attr:`count` waits for its end."""
        self._vx.write("ORVA:FIND")

    @property
    def channels(self) -> List[int]:
        """The scanner channels that can be selected now."""
        return [10 * k + c for k in range(1, max(self.count, 0) + 1) for c in range(8)]

    def select(self, channel: int) -> None:
        """Selects a scanner channel for the setup (SENSe:CHANnel); the
        next measurement closes it on its scanner."""
        self._vx.channel = channel

    def junction_temperature(self, channel: int) -> float:
        """The reference-junction temperature of ``channel`` in degrees
        Celsius (ORVAlink:RJC:TEMPerature?)."""
        return self._vx._measure(f"ORVA:RJC:TEMP{int(channel)}?")

    def rjc_offset(self, channel: int) -> float:
        """The RJC offset stored in the scanner of ``channel`` (ORVAlink:RJC:OFFSet?)."""
        return _float(self._vx.query(f"ORVA:RJC:OFFS{int(channel)}?"), "ORVA:RJC:OFFS?")

    def adjust_rjc_offset(self, channel: int, offset: float) -> None:
        """Sets the RJC offset of scanner channel ``channel`` (10 to 47;
        needs the calibration unlocked)."""
        if int(channel) < 10:
            raise ValueError("scanner channels are 10 to 47")
        self._vx.write(f"ORVA:RJC:OFFS{int(channel)} {number_text(offset)}",
                       timeout=self._vx.timeouts.measurement)
