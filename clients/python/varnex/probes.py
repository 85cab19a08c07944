"""The host application's probe database through the PROBe commands.

Every request goes through the Postbox to the host application, so it needs
remote mode (:meth:`varnex.Varnex.remote`); stores also need the database
unlocked (:meth:`varnex.Varnex.unlock`). A probe's index is its place in
creation order, from 1: deleting a probe moves every later one up by one.
"""

from __future__ import annotations

import datetime as _dt
from dataclasses import dataclass, field, fields
from typing import TYPE_CHECKING, Any, Dict, Iterator, List, Optional, Union

from .errors import ProbeError
from .instrument import CallKind, _float, _int, number_text, text_parameter

if TYPE_CHECKING:  # pragma: no cover
    from .instrument import Varnex

__all__ = ["Probe", "ProbeDatabase", "CONVERSIONS", "PROBE_TYPES"]

#: Conversion names as the host answers them, with the keyword that sets each.
CONVERSIONS: Dict[str, str] = {
    "IEC60751 (2008)": "IEC60751(2008)",
    "Callendar-Van Dusen": "CallendarVanDusen",
    "ITS90": "ITS90",
    **{f"Type {t}": f"TYPE {t.upper()}" for t in ("B", "E", "J", "K", "L", "N", "R", "S", "T", "Au-Pt", "Pt-Pd")},
    "Steinhart-Hart": "Steinhart-Hart",
    "Polynomial": "POLYNOMIAL",
    "Linear": "LINEAR",
    "None": "NONE",
}

#: Probe types as the host answers them.
PROBE_TYPES = ("PRT", "Thermocouple", "Thermistor", "4-20mA")

# Coefficient numbers read with a probe, by conversion (the others have none
# or, for a polynomial, as many as were set).
_COEFFICIENT_NUMBERS: Dict[str, range] = {
    "IEC60751 (2008)": range(1, 5),
    "Callendar-Van Dusen": range(1, 5),
    "ITS90": range(1, 4),
    "Steinhart-Hart": range(1, 4),
    "Linear": range(1, 3),
    "Polynomial": range(1, 11),
}

# Field name -> PROBe header word.
_HEADERS = {
    "name": "NAM",
    "type": "TYP",
    "manufacturer": "MAN",
    "model": "MOD",
    "serial": "SER",
    "date": "DAT",
    "minimum": "MIN",
    "maximum": "MAX",
    "wires": "WIR",
    "conversion": "CONV",
    "its90_form": "ITS90:FORM",
}


def _date_text(value: Union[_dt.date, str]) -> str:
    if isinstance(value, _dt.date):
        return f"{value.day:02d}/{value.month:02d}/{value.year:04d}"
    return text_parameter(value, "date")


def _parse_date(text: str) -> Optional[_dt.date]:
    try:
        day, month, year = (int(part) for part in text.split("/"))
        return _dt.date(year, month, day)
    except ValueError:
        return None


def _parameter(name: str, value: Any) -> str:
    """The PROBe set command's parameter for a field value."""
    if name in ("name", "manufacturer", "model", "serial"):
        return text_parameter(value, name)
    if name == "type":
        return text_parameter(value, "type").upper()
    if name == "date":
        return _date_text(value)
    if name in ("minimum", "maximum"):
        if value is None:
            raise ValueError(f"a probe's {name} cannot be cleared, only set")
        return number_text(value)
    if name == "wires":
        return str(int(value))
    if name == "conversion":
        return CONVERSIONS.get(value, text_parameter(value, "conversion"))
    if name == "its90_form":
        return text_parameter(value, "ITS-90 form").upper()
    raise AttributeError(name)


@dataclass(eq=False)
class Probe:
    """One probe of the database.

    Read from the database by :class:`ProbeDatabase`; while it is bound to
    it, assigning a field stores it at once through the PROBe command
    (``probe.name = "Bath PRT 2"`` sends PROBe:NAMe), and a refusal raises
    without changing the field. :meth:`refresh` reads every field again.
    ``minimum`` and ``maximum`` are None while not set. ``date`` is the
    recalibration date. ``coefficients`` maps coefficient numbers to values;
    change one with :meth:`set_coefficient`.
    """

    index: int
    name: str
    type: str = "PRT"
    manufacturer: str = "Not Specified"
    model: str = "Not Specified"
    serial: str = "Not Specified"
    date: Optional[_dt.date] = None
    minimum: Optional[float] = None
    maximum: Optional[float] = None
    wires: int = 4
    conversion: str = "IEC60751 (2008)"
    its90_form: str = "T<WTP"
    coefficients: Dict[int, float] = field(default_factory=dict)
    _database: Optional["ProbeDatabase"] = field(default=None, repr=False, compare=False)

    def __setattr__(self, name: str, value: Any) -> None:
        database = self.__dict__.get("_database")
        if database is not None and name in _HEADERS:
            database._store(self.index, name, value)
            if name == "date" and isinstance(value, str):
                value = _parse_date(value) or value
        object.__setattr__(self, name, value)

    def set_coefficient(self, number: int, value: float) -> None:
        """Stores coefficient ``number`` (PROBe:COEFficient; what each number
        means depends on the conversion)."""
        if self._database is None:
            self.coefficients[int(number)] = float(value)
            return
        self._database._vx.write(f"PROB:COEF{self.index} {int(number)},{number_text(value)}",
                                 kind=CallKind.POSTBOX)
        self.coefficients[int(number)] = float(value)

    def coefficient(self, number: int) -> float:
        """Reads coefficient ``number`` from the database (ProbeError when it
        is not set)."""
        if self._database is None:
            return self.coefficients[int(number)]
        command = f"PROB:COEF{self.index}? {int(number)}"
        return _float(self._database._vx.query(command, kind=CallKind.POSTBOX), command)

    def refresh(self) -> "Probe":
        """Reads every field again from the database."""
        if self._database is not None:
            fresh = self._database.read(self.index)
            for f in fields(self):
                if f.name != "_database":
                    object.__setattr__(self, f.name, getattr(fresh, f.name))
        return self

    def as_dict(self) -> Dict[str, Any]:
        """The fields as a plain dict (the date in ISO form)."""
        out = {f.name: getattr(self, f.name) for f in fields(self) if f.name != "_database"}
        out["date"] = self.date.isoformat() if self.date else None
        out["coefficients"] = dict(self.coefficients)
        return out


class ProbeDatabase:
    """The probe database as a collection: ``len(vx.probes)``, ``for probe
    in vx.probes``, ``vx.probes[1]`` (by index, from 1; negative from the
    end), ``vx.probes["Bath PRT"]`` (by name), ``"Bath PRT" in vx.probes``,
    :meth:`create` and :meth:`delete`."""

    def __init__(self, instrument: "Varnex") -> None:
        self._vx = instrument

    def __len__(self) -> int:
        return _int(self._vx.query("PROB:COUN?", kind=CallKind.POSTBOX), "PROB:COUN?")

    def __iter__(self) -> Iterator[Probe]:
        for index in range(1, len(self) + 1):
            yield self.read(index)

    def __getitem__(self, key: Union[int, str]) -> Probe:
        if isinstance(key, str):
            index = self.find(key)
            if index is None:
                raise KeyError(key)
            return self.read(index)
        count = len(self)
        index = int(key)
        if index < 0:
            index += count + 1
        if not 1 <= index <= count:
            raise IndexError(f"probe {key} not in the database ({count} probes)")
        return self.read(index)

    def __contains__(self, name: object) -> bool:
        return isinstance(name, str) and self.find(name) is not None

    def find(self, name: str) -> Optional[int]:
        """The index of the probe called ``name`` (PROBe:FIND?), or None."""
        command = "PROB:FIND? " + text_parameter(name, "name")
        index = _int(self._vx.query(command, kind=CallKind.POSTBOX), command)
        return index or None

    def names(self) -> List[str]:
        """Every probe's name, in index order."""
        count = len(self)
        names: List[str] = []
        for first in range(1, count + 1, 6):
            last = min(first + 5, count)
            names += self._vx.query_many([f"PROB:NAM{i}?" for i in range(first, last + 1)], kind=CallKind.POSTBOX)
        return names

    def type_of(self, index: int) -> str:
        """The type of probe ``index``: "PRT", "Thermocouple", "Thermistor" or "4-20mA"."""
        return self._vx.query(f"PROB:TYP{int(index)}?", kind=CallKind.POSTBOX)

    def read(self, index: int) -> Probe:
        """Reads every field of probe ``index`` (a few lines of queries)."""
        index = int(index)
        vx = self._vx
        names = list(_HEADERS)
        commands = [f"PROB:{_HEADERS[name]}{index}?" for name in names]
        lines = vx.exchange(commands, kind=CallKind.POSTBOX, timeout=vx.timeouts.postbox * 2, expect=len(commands))
        values: Dict[str, Any] = {}
        for name, command, line in zip(names, commands, lines):
            if name in ("minimum", "maximum") and line.startswith("Error") and "not set" in line:
                values[name] = None
                continue
            vx.check([line], command)
            if name in ("minimum", "maximum"):
                values[name] = _float(line, command)
            elif name == "wires":
                values[name] = _int(line, command)
            elif name == "date":
                values[name] = _parse_date(line)
            else:
                values[name] = line
        numbers = list(_COEFFICIENT_NUMBERS.get(values["conversion"], ()))
        coefficients: Dict[int, float] = {}
        if numbers:
            commands = [f"PROB:COEF{index}? {n}" for n in numbers]
            lines = vx.exchange(commands, kind=CallKind.POSTBOX, timeout=vx.timeouts.postbox * 2,
                                expect=len(commands))
            for n, command, line in zip(numbers, commands, lines):
                if line.startswith("Error") and "not set" in line:
                    continue
                vx.check([line], command)
                coefficients[n] = _float(line, command)
        probe = Probe(index=index, coefficients=coefficients, **values)
        object.__setattr__(probe, "_database", self)
        return probe

    def create(self, name: str, **fields_: Any) -> Probe:
        """Creates a probe called ``name`` (PROBe:CREate: a PRT with the
        IEC 60751 conversion) and stores the other fields given, for example
        ``create("Bath PRT", serial="A123", conversion="Callendar-Van Dusen",
        coefficients={1: 100.02})``. Returns the probe as stored."""
        coefficients = fields_.pop("coefficients", {})
        unknown = set(fields_) - set(_HEADERS)
        if unknown:
            raise TypeError(f"unknown probe fields: {', '.join(sorted(unknown))}")
        self._vx.write("PROB:CRE " + text_parameter(name, "name"), kind=CallKind.POSTBOX)
        index = self.find(name)
        if index is None:
            raise ProbeError(f"probe {name!r} not found after it was created", "PROB:CRE")
        for key, value in fields_.items():
            self._store(index, key, value)
        for number, value in coefficients.items():
            self._vx.write(f"PROB:COEF{index} {int(number)},{number_text(value)}", kind=CallKind.POSTBOX)
        return self.read(index)

    def delete(self, probe: Union[int, str, Probe]) -> None:
        """Deletes a probe given by index, name or :class:`Probe`; every
        later probe moves up by one."""
        if isinstance(probe, Probe):
            index: Optional[int] = probe.index
        elif isinstance(probe, str):
            index = self.find(probe)
            if index is None:
                raise KeyError(probe)
        else:
            index = int(probe)
        self._vx.write(f"PROB:DEL{index}", kind=CallKind.POSTBOX)

    @property
    def cvd_form(self) -> str:
        """The Callendar-Van Dusen form of the database (PROBe:CVD:FORM):
        "abc" or "abd"; set with either."""
        return self._vx.query("PROB:CVD:FORM?", kind=CallKind.POSTBOX)

    @cvd_form.setter
    def cvd_form(self, form: str) -> None:
        self._vx.write("PROB:CVD:FORM " + text_parameter(form, "form").upper(), kind=CallKind.POSTBOX)

    def _store(self, index: int, name: str, value: Any) -> None:
        if name not in _HEADERS:
            raise AttributeError(name)
        self._vx.write(f"PROB:{_HEADERS[name]}{index} {_parameter(name, value)}", kind=CallKind.POSTBOX)

