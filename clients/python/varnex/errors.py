"""The errors a Varnex raises.

Every error the instrument answers is raised as a :class:`VarnexError`
subclass whose ``text`` is the instrument's reply line exactly as it came
(without its carriage return) and whose ``command`` is the command that drew
it. :func:`classify` picks the subclass from the text.

Trouble on the connection itself (no reply in time, a reply the driver cannot
place, a closed line) is a :class:`TransportError` subclass, still a
:class:`VarnexError`, so ``except VarnexError`` catches everything the driver
raises about the instrument.
"""

from __future__ import annotations

from typing import Optional, Tuple, Type

__all__ = [
    "VarnexError",
    "CommandError",
    "ParameterError",
    "ChannelError",
    "NotRemoteError",
    "LockedError",
    "PasswordError",
    "ProbeError",
    "MeasurementError",
    "HostError",
    "CalibrationError",
    "MonitorTimeout",
    "ChannelNotEnabled",
    "TransportError",
    "NoReplyError",
    "ProtocolError",
    "classify",
    "is_error_line",
]


class VarnexError(Exception):
    """An error of the instrument or of the connection to it.

    ``text`` is the instrument's reply line without its CR (for errors of
    the connection, the driver's own description); ``command`` is the
    command that drew it, when known.
    """

    def __init__(self, text: str, command: Optional[str] = None) -> None:
        self.text = text
        self.command = command
        super().__init__(text if command is None else f"{text} (after {command!r})")


class CommandError(VarnexError):
    """The instrument did not take the command: unknown header, wrong number
    of parameters, a suffix it refuses."""


class ParameterError(VarnexError, ValueError):
    """A parameter the instrument refused (its type, units, range, value)."""


class ChannelError(ParameterError):
    """A channel that does not exist or was not found (no such scanner)."""


class NotRemoteError(VarnexError):
    """The command needs remote mode (see :meth:`varnex.Varnex.remote`)."""


class LockedError(VarnexError):
    """The probe database or the calibration is locked."""


class PasswordError(VarnexError):
    """A password the instrument refused."""


class ProbeError(VarnexError):
    """A probe-database request refused: no such probe, a name that exists,
    a field that is not set, a store the host application refused."""


class MeasurementError(VarnexError):
    """A measurement or conversion that gave no reading."""


class HostError(VarnexError):
    """The exchange with the host application failed (the Postbox)."""


class CalibrationError(VarnexError):
    """A calibration adjustment refused, or a calibration that is not valid."""


class MonitorTimeout(VarnexError, TimeoutError):
    """MONitor waited its whole time-out without a reading ("Timeout")."""


class ChannelNotEnabled(VarnexError):
    """The host application's cycle passed over the monitored channel
    ("Channel Not Enabled")."""


class TransportError(VarnexError):
    """The connection to the instrument failed or is closed."""


class NoReplyError(TransportError, TimeoutError):
    """The instrument did not answer within the call's time-out. The driver
    reads the late reply before the next call, so no line is left behind."""


class ProtocolError(TransportError):
    """A reply the driver cannot place (a line count that does not fit the
    command, a value it cannot read)."""


# The instrument's texts, first match wins: an exact text or a prefix. The
# order puts the specific texts before the families they belong to.
_EXACT: Tuple[Tuple[str, Type[VarnexError]], ...] = (
    ("Timeout", MonitorTimeout),
    ("Channel Not Enabled", ChannelNotEnabled),
    ("Calibration Locked", LockedError),
    ("channel not found", ChannelError),
)

_PREFIXES: Tuple[Tuple[str, Type[VarnexError]], ...] = (
    ("Error: UNKNOWN COMMAND", CommandError),
    ("Error: WRONG NUMBER OF PARAMETERS!", CommandError),
    ("Error: TOO MANY SUFFICES", CommandError),
    ("Error: INVALID SUFFIX", CommandError),
    ("Error: INVALID LIST", ParameterError),
    ("Error: INVALID DIMENSION", ParameterError),
    ("Error: NUMERIC PARAMETER TOO LARGE!", ParameterError),
    ("Error: INVALID PARAMETER", ParameterError),
    ("Error: UNMATCHED", ParameterError),
    ("Error: Command not available (Varnex not in REMote mode)", NotRemoteError),
    ("Error: probe database locked", LockedError),
    ("Error: Invalid Password", PasswordError),
    ("Error: password not valid", PasswordError),
    ("Error: passwords not in correct format", PasswordError),
    ("Error: new password", PasswordError),
    ("Error: Channel does not exist", ChannelError),
    ("Error: channel not found", ChannelError),
    ("Error: channel 3 does not support RJC", ChannelError),
    ("Error: Scanner count", ParameterError),
    ("Error: Invalid range", ParameterError),
    ("Error: Wires must be 3 or 4", ParameterError),
    ("Error: Invalid Parameter", ParameterError),
    ("Error: Date not valid", ParameterError),
    ("Error: Invalid probe index", ParameterError),
    ("Error: Maximum probe index", ParameterError),
    ("Error: Invalid probe specifier", ParameterError),
    ("Error: parameter ", ParameterError),
    ("Error: Too many parameters", ParameterError),
    ("Error: RJC field not valid", ParameterError),
    ("Error: T/C Type field not valid", ParameterError),
    ("Error: 'NONE' Conversion type not valid", ParameterError),
    ("Error: Probe not found", ProbeError),
    ("Error: Probe Already Exists", ProbeError),
    ("Error: postbox", HostError),
    ("Error: request to application failed", HostError),
    ("Error: application returned", HostError),
    ("Error: the host application is stopping", HostError),
    ("Error: Adjustment", CalibrationError),
    ("Error: NOT Calibrated", CalibrationError),
    ("Error: channel not found or offset out of limits", ChannelError),
)

# Host-application refusals of probe-database requests: "Error: <what>".
_PROBE_WORDS = (
    "probe", "coefficient", "minimum", "maximum", "wires must", "unknown conversion",
    "unknown probe type", "unknown ITS-90", "unknown CVD", "recalibration date",
)


def is_error_line(line: str) -> bool:
    """True when a reply line is one of the instrument's error texts."""
    return line.startswith("Error") or any(line == text for text, _ in _EXACT)


def classify(line: str, command: Optional[str] = None) -> VarnexError:
    """The :class:`VarnexError` subclass instance for an error line."""
    for text, kind in _EXACT:
        if line == text:
            return kind(line, command)
    for prefix, kind in _PREFIXES:
        if line.startswith(prefix):
            return kind(line, command)
    detail = line[len("Error: "):] if line.startswith("Error: ") else line
    if command is not None and command.upper().startswith("PROB") and detail.startswith(_PROBE_WORDS):
        return ProbeError(line, command)
    if detail.startswith("probe database"):
        return ProbeError(line, command)
    if command is not None and command.upper().lstrip(":").startswith(("MEAS", "READ", "INIT", "FETC", "MON")):
        return MeasurementError(line, command)
    return VarnexError(line, command)
