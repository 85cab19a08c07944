"""Which class each of the instrument's error texts raises (texts that a
test against the host cannot easily draw are here too)."""

from __future__ import annotations

import pytest

from varnex import errors
from varnex.errors import classify, is_error_line

CASES = [
    # (reply line, command, class)
    ("Error: request to application failed", "PROB:COUN?", errors.HostError),
    ("Error: postbox unexpectedly returned to 'idle'", "PROB:COUN?", errors.HostError),
    ("Error: application returned wrong command string('NAME_Q' returned)", "PROB:COUN?", errors.HostError),
    ("Error: application returned wrong probe string ('6' returned)", "PROB:NAM5?", errors.HostError),
    ("Error: the host application is stopping", "PROB:COUN?", errors.HostError),
    ("Error: coefficient 7 of probe 1 not set", "PROB:COEF1? 7", errors.ProbeError),
    ("Error: probe name is empty", "PROB:NAM1 x", errors.ProbeError),
    ("Error: NOT Calibrated (error code ffff)", "CAL:VAL?", errors.CalibrationError),
    ("Error: Adjustment offset is not in limits", "CAL:VOLT:OFFS2 0.02", errors.CalibrationError),
    ("Error: channel not found or offset out of limits", "ORVA:RJC:OFFS12 1", errors.ChannelError),
    ("Error: Measurement not valid on this channel", "READ?", errors.MeasurementError),
    ("Error: 390.481126 ohm outside the range of IEC60751 (2008)", "MEAS:TEMP1? 1,C,200,NORM",
     errors.MeasurementError),
    ("Error: Thermometer in database has no conversion", "MEAS:TEMP1? 2,C", errors.MeasurementError),
    ("Error: new password too short (minimum length = 4)", "CAL:PASS a,bb,bb", errors.PasswordError),
    ("Error: Scanner count must be between 0 & 4 inclusive", "TEST:FORC:SCAN 5", errors.ParameterError),
    ("Error: UNMATCHED QUOTE IN PARAMETER!", "CAL:NAME \"a", errors.ParameterError),
    ("Error: INVALID SUFFIX IN PARAMETER!", "MON0?", errors.CommandError),
    ("Timeout", "MON1? 1", errors.MonitorTimeout),
    ("Channel Not Enabled", "MON2? 1", errors.ChannelNotEnabled),
    ("Calibration Locked", "CAL:VOLT:GAIN 1", errors.LockedError),
]


@pytest.mark.parametrize("line,command,kind", CASES, ids=[c[0] for c in CASES])
def test_error_texts_raise_their_class_with_the_exact_text(line: str, command: str, kind: type) -> None:
    assert is_error_line(line)
    error = classify(line, command)
    assert type(error) is kind
    assert (error.text, error.command) == (line, command)


@pytest.mark.parametrize("line", ["1.08570310E+02", "Calibration Okay", "YOU TYPED TEST!", "Type K", "22.000002,C"])
def test_replies_are_not_errors(line: str) -> None:
    assert not is_error_line(line)
