"""varnex: a driver for the Varnex laboratory thermometer.

Open the instrument with :meth:`Varnex.tcp`, :meth:`Varnex.serial` or
:meth:`Varnex.visa`; every instrument error raises a :class:`VarnexError`
subclass carrying the instrument's text. See the package README for a lab
script.
"""

from .calibration import Calibration, CalibrationConstants, CalibrationIdentification, CalibrationStatus
from .errors import (
    CalibrationError,
    ChannelError,
    ChannelNotEnabled,
    CommandError,
    HostError,
    LockedError,
    MeasurementError,
    MonitorTimeout,
    NoReplyError,
    NotRemoteError,
    ParameterError,
    PasswordError,
    ProbeError,
    ProtocolError,
    TransportError,
    VarnexError,
)
from .instrument import CallKind, Identity, Reading, Scanners, Timeouts, Varnex
from .probes import Probe, ProbeDatabase
from .stability import HostStatistics, StabilityCriterion, wait_until_stable

__version__ = "1.0.0"

__all__ = [
    "Varnex", "Timeouts", "CallKind", "Identity", "Reading", "Scanners",
    "Probe", "ProbeDatabase",
    "Calibration", "CalibrationStatus", "CalibrationIdentification", "CalibrationConstants",
    "StabilityCriterion", "HostStatistics", "wait_until_stable",
    "VarnexError", "CommandError", "ParameterError", "ChannelError", "NotRemoteError", "LockedError",
    "PasswordError", "ProbeError", "MeasurementError", "HostError", "CalibrationError", "MonitorTimeout",
    "ChannelNotEnabled", "TransportError", "NoReplyError", "ProtocolError",
]
