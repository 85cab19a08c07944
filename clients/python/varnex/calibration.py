"""Calibration read-outs and, with the calibration password, adjustments.

The read-outs need nothing. The adjustments are refused ("Calibration
Locked", raised as :class:`~varnex.errors.LockedError`) until
:meth:`Calibration.unlock`; each adjustment that is accepted is stored as one
more line of the calibration history on the card, with the identification in
force. The lock is the instrument's: an unlock on one channel opens every
channel until :meth:`Calibration.lock` or a restart.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Dict, Optional, Tuple

from .errors import CalibrationError
from .instrument import _float, number_text, text_parameter

if TYPE_CHECKING:  # pragma: no cover
    from .instrument import Varnex

__all__ = ["Calibration", "CalibrationStatus", "CalibrationIdentification", "CalibrationConstants",
           "RESISTANCE_GAINS"]

#: The resistance gains: (nominal ohms that pick the range, current) for
#: the 115-ohm and 460-ohm ranges at both currents and the 500-kohm range.
RESISTANCE_GAINS: Tuple[Tuple[float, str], ...] = (
    (100, "NORMAL"), (100, "ROOT2"), (200, "NORMAL"), (200, "ROOT2"), (25000, "NORMAL"))


@dataclass(frozen=True)
class CalibrationStatus:
    """Whether the instrument is calibrated (CALibrate:VALid?): ``code`` is
    the instrument's status code when it is not, ``text`` the reply."""

    valid: bool
    code: Optional[int]
    text: str

    def __bool__(self) -> bool:
        return self.valid


@dataclass(frozen=True)
class CalibrationIdentification:
    """Who calibrated, where and at what temperature."""

    name: str
    company: str
    location: str
    temperature: str

    @classmethod
    def parse(cls, text: str) -> "CalibrationIdentification":
        parts = (text.split(",", 3) + ["", "", ""])[:4]
        return cls(*parts)


@dataclass(frozen=True)
class CalibrationConstants:
    """The constants in force: resistance gains keyed by (nominal ohms,
    current) as in :data:`RESISTANCE_GAINS`, the voltage gain, the voltage
    offsets of inputs 1 and 2 in volts, the current gain and the internal
    reference junction's offset in degrees Celsius."""

    resistance_gains: Dict[Tuple[float, str], float]
    voltage_gain: float
    voltage_offsets: Dict[int, float]
    current_gain: float
    rjc_offset: float


class Calibration:
    """The CALibrate commands of one instrument (``vx.calibration``)."""

    def __init__(self, instrument: "Varnex") -> None:
        self._vx = instrument

    # --- read-outs -------------------------------------------------------------

    @property
    def status(self) -> CalibrationStatus:
        """The calibration's validity; never raises for an instrument that is
        not calibrated."""
        line = self._vx.exchange(["CAL:VAL?"], expect=1)[0]
        if line == "Calibration Okay":
            return CalibrationStatus(True, None, line)
        marker = "error code "
        if line.startswith("Error: NOT Calibrated") and marker in line:
            code = int(line.split(marker, 1)[1].rstrip(")"), 16)
            return CalibrationStatus(False, code, line)
        self._vx.check([line], "CAL:VAL?")
        raise CalibrationError(line, "CAL:VAL?")

    @property
    def valid(self) -> bool:
        """True when the instrument is calibrated."""
        return self.status.valid

    @property
    def identification(self) -> CalibrationIdentification:
        """The identification in force (CALibrate:IDENtification?): what the
        next stored adjustment is stored with."""
        return CalibrationIdentification.parse(self._vx.query_text("CAL:IDEN?"))

    @property
    def last_identification(self) -> CalibrationIdentification:
        """The identification of the last stored calibration line."""
        return CalibrationIdentification.parse(self._vx.query_text("CAL:IDEN:LAST?"))

    def set_identification(self, name: str, company: str, location: str, temperature: str) -> None:
        """Describes the calibration (CALibrate:IDENtification); stored with
        the next adjustment, not by itself."""
        texts = [text_parameter(t, what) for t, what in
                 ((name, "name"), (company, "company"), (location, "location"), (temperature, "temperature"))]
        self._vx.write("CAL:IDEN " + ",".join(texts))

    def resistance_gain(self, range_ohm: float, current: str = "NORMAL") -> float:
        """The resistance gain of the range that holds ``range_ohm`` at
        ``current`` ("NORMAL" or "ROOT2")."""
        command = f"CAL:RES:GAIN? {number_text(range_ohm)},{text_parameter(current, 'current')}"
        return _float(self._vx.query(command), command)

    @property
    def voltage_gain(self) -> float:
        """The voltage gain."""
        return _float(self._vx.query("CAL:VOLT:GAIN?"), "CAL:VOLT:GAIN?")

    def voltage_offset(self, channel: int) -> float:
        """The voltage offset of input 1 or 2, in volts."""
        command = f"CAL:VOLT:OFFS{int(channel)}?"
        return _float(self._vx.query(command), command)

    @property
    def current_gain(self) -> float:
        """The current gain."""
        return _float(self._vx.query("CAL:CURR:GAIN?"), "CAL:CURR:GAIN?")

    @property
    def rjc_offset(self) -> float:
        """The offset of the instrument's own reference junction, degrees Celsius."""
        return _float(self._vx.query("CAL:RJC:OFFS?"), "CAL:RJC:OFFS?")

    def constants(self) -> CalibrationConstants:
        """Every constant in force, read on one line."""
        commands = [f"CAL:RES:GAIN? {number_text(ohm)},{current}" for ohm, current in RESISTANCE_GAINS]
        commands += ["CAL:VOLT:GAIN?", "CAL:VOLT:OFFS1?", "CAL:VOLT:OFFS2?", "CAL:CURR:GAIN?", "CAL:RJC:OFFS?"]
        lines = self._vx.query_many(commands)
        values = [_float(line, command) for line, command in zip(lines, commands)]
        gains = dict(zip(RESISTANCE_GAINS, values[:5]))
        return CalibrationConstants(gains, values[5], {1: values[6], 2: values[7]}, values[8], values[9])

    # --- the lock and the adjustments ----------------------------------------------

    def unlock(self, password: str) -> None:
        """Unlocks the calibration (CALibrate:UNLock with the calibration password)."""
        self._vx.write("CAL:UNL " + text_parameter(password, "password"))

    def lock(self) -> None:
        """Locks the calibration again (CALibrate:LOCK)."""
        self._vx.write("CAL:LOCK")

    def change_password(self, old: str, new: str) -> None:
        """Changes the calibration password (at least 4 characters)."""
        old, new = text_parameter(old, "password"), text_parameter(new, "password")
        self._vx.write(f"CAL:PASS {old},{new},{new}")

    def adjust_resistance_gain(self, range_ohm: float, current: str, gain: float, note: str = "") -> None:
        """Sets the resistance gain of the range that holds ``range_ohm`` at
        ``current``."""
        self._vx.write(f"CAL:RES:GAIN {number_text(range_ohm)},{text_parameter(current, 'current')},"
                       f"{number_text(gain)}" + _notes(note))

    def adjust_voltage_gain(self, gain: float, note1: str = "", note2: str = "") -> None:
        """Sets the voltage gain."""
        self._vx.write(f"CAL:VOLT:GAIN {number_text(gain)}" + _notes(note1, note2))

    def adjust_voltage_offset(self, channel: int, offset_volt: float) -> None:
        """Sets the voltage offset of input 1 or 2, in volts."""
        self._vx.write(f"CAL:VOLT:OFFS{int(channel)} {number_text(offset_volt * 1000.0)}")

    def adjust_current_gain(self, gain: float, note: str = "") -> None:
        """Sets the current gain."""
        self._vx.write(f"CAL:CURR:GAIN {number_text(gain)}" + _notes(note))

    def adjust_rjc_offset(self, offset: float, note1: str = "", note2: str = "", note3: str = "") -> None:
        """Sets the offset of the instrument's own reference junction, degrees Celsius."""
        self._vx.write(f"CAL:RJC:OFFS {number_text(offset)}" + _notes(note1, note2, note3))

    def set_model(self, model: str) -> None:
        """Sets the model text of the identification."""
        self._vx.write("CAL:MOD " + text_parameter(model, "model"))

    def set_serial_number(self, serial_number: str) -> None:
        """Sets the serial number of the identification."""
        self._vx.write("CAL:SER " + text_parameter(serial_number, "serial number"))


def _notes(*notes: str) -> str:
    used = list(notes)
    while used and not used[-1]:
        used.pop()
    return "".join("," + text_parameter(n, "note") for n in used)
