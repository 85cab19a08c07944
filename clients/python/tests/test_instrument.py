"""The driver against a real varnex-host, over TCP and over a serial line.

The host runs the default bench: a Pt100 at 22 degrees Celsius on channel 1
(108.57031 ohm), 3.177 mV on channel 2, 12 mA on channel 3, the junction at
23 degrees; the cycle measures channel 1.
"""

from __future__ import annotations

import datetime as dt
import threading
import time
from typing import Callable

import pytest
from conftest import Host, open_instrument

import varnex
from varnex import (
    CalibrationError,
    ChannelError,
    ChannelNotEnabled,
    CommandError,
    LockedError,
    MonitorTimeout,
    NoReplyError,
    NotRemoteError,
    ParameterError,
    PasswordError,
    ProbeError,
    Varnex,
)

PT100_AT_22C = 108.5703100
IDN = "Ostrovan,Varnex,Not Specified,4.0.0"


def test_identify(vx: Varnex) -> None:
    identity = vx.identify()
    assert str(identity) == IDN
    assert (identity.manufacturer, identity.model, identity.version) == ("Ostrovan", "Varnex", "4.0.0")


def test_measurements_of_the_default_bench(vx: Varnex) -> None:
    assert vx.measure_voltage(2) == pytest.approx(0.003177, abs=2e-8)
    assert vx.measure_current() == pytest.approx(12.0, abs=0.0005)
    assert vx.junction_temperature(1) == pytest.approx(23.0, abs=0.0005)
    assert vx.measure_resistance(1, 200, "NORMAL", 4) == pytest.approx(PT100_AT_22C, rel=1e-8)
    assert vx.fetch() == pytest.approx(PT100_AT_22C, rel=1e-8)
    vx.initiate()
    assert vx.fetch() == pytest.approx(PT100_AT_22C, rel=1e-8)


def test_measurements_through_the_host_application(vx: Varnex) -> None:
    vx.remote()
    assert vx.temperature(1, "IEC60751(4-WIRE)", "C", range_ohm=200) == pytest.approx(22.0, abs=0.0001)
    assert vx.temperature(1, "IEC60751(4-WIRE)", "F") == pytest.approx(71.6, abs=0.0001)
    # 3.177 mV of a type K thermocouple with its junction at 23 C.
    assert vx.temperature(2, "TYPE K", "C", rjc="INTERNAL") == pytest.approx(100.0, abs=0.01)
    compensated = vx.measure_voltage(2, "INTERNAL", "TYPE K")
    assert compensated > vx.measure_voltage(2)


def test_read_with_a_count_returns_that_many_readings_and_leaves_nothing_unread(vx: Varnex) -> None:
    vx.measure_resistance(1, 200, "NORMAL", 4)
    readings = vx.read(3)
    assert readings == [pytest.approx(PT100_AT_22C, rel=1e-8)] * 3
    # More readings than one reply of the instrument holds.
    assert vx.read(20) == [pytest.approx(PT100_AT_22C, rel=1e-8)] * 20
    assert vx.read(0) == []
    assert vx.channel == 1


def test_setup_fields_read_back_what_was_set(vx: Varnex) -> None:
    vx.configure(channel=2, function="VOLT", units="F", range_ohm=100, wires=3, current="ROOT2",
                 probe="TYPE K", rjc="INT")
    assert (vx.channel, vx.function, vx.units, vx.range_ohm, vx.wires) == (2, "VOLTAGE", "F", 115, 3)
    assert vx.excitation_current == pytest.approx(0.001428)
    assert (vx.probe, vx.rjc) == ("Type K", "Internal")
    vx.channel, vx.function, vx.units, vx.range_ohm, vx.wires, vx.probe, vx.rjc = 1, "RES", "C", 460, 4, 3, "NONE"
    vx.set_excitation("NORMAL")
    assert (vx.channel, vx.function, vx.units, vx.range_ohm, vx.wires, vx.probe, vx.rjc) == (
        1, "RESISTANCE", "C", 460, 4, "3", "None")
    assert vx.excitation_current == pytest.approx(0.001)


def _set_wires(vx: Varnex) -> None:
    vx.wires = 2


def _set_channel(vx: Varnex) -> None:
    vx.channel = 9


def _range(vx: Varnex) -> None:
    vx.range_ohm = 0


def _temperature_in_local(vx: Varnex) -> None:
    vx.local()
    vx.temperature(1, "IEC60751(4-WIRE)")


def _store_while_locked(vx: Varnex) -> None:
    vx.remote()
    vx.lock()
    vx.probes.create("Never Stored")


ERRORS = [
    # (what is done, error class, the instrument's exact text)
    (lambda vx: vx.write("FOO"), CommandError, "Error: UNKNOWN COMMAND"),
    (lambda vx: vx.write("SENS:CHAN"), CommandError, "Error: WRONG NUMBER OF PARAMETERS!"),
    (lambda vx: vx.write("SENS:UNIT X"), ParameterError, "Error: INVALID PARAMETER TYPE!"),
    (lambda vx: vx.write("SENS:RANG 5V"), ParameterError, "Error: INVALID PARAMETER UNITS!"),
    (_range, ParameterError, "Error: Invalid range"),
    (_set_wires, ParameterError, "Error: Wires must be 3 or 4"),
    (_set_channel, ChannelError, "Error: Channel does not exist"),
    (lambda vx: vx.measure_voltage(5), ChannelError, "Error: Channel does not exist"),
    (lambda vx: vx.junction_temperature(3), ChannelError, "Error: channel 3 does not support RJC"),
    (lambda vx: vx.scanners.serial_number(3), ChannelError, "channel not found"),
    (_temperature_in_local, NotRemoteError, "Error: Command not available (Varnex not in REMote mode)"),
    (_store_while_locked, LockedError, "Error: probe database locked"),
    (lambda vx: vx.calibration.adjust_voltage_gain(1.0), LockedError, "Calibration Locked"),
    (lambda vx: vx.unlock("wrong"), PasswordError, "Error: Invalid Password"),
    (lambda vx: vx.calibration.unlock("wrong"), PasswordError, "Error: Invalid Password"),
    (lambda vx: vx.monitor(2, 1), ChannelNotEnabled, "Channel Not Enabled"),
]


@pytest.mark.parametrize("action,kind,text", ERRORS, ids=[e[2] for e in ERRORS])
def test_every_error_is_raised_with_the_instruments_text_and_the_next_query_gets_its_own_reply(
        vx: Varnex, action: Callable[[Varnex], object], kind: type, text: str) -> None:
    with pytest.raises(kind) as raised:
        action(vx)
    assert raised.value.text == text
    assert isinstance(raised.value, varnex.VarnexError)
    assert str(vx.identify()) == IDN


def test_a_failed_set_followed_by_a_query_gets_the_querys_reply(vx: Varnex) -> None:
    vx.channel = 2
    with pytest.raises(ChannelError):
        vx.write("SENS:CHAN 9")
    assert vx.query("SENS:CHAN?") == "2"
    # A refusal that answers nothing at all is no reply to the next query either.
    vx.write("SENS:CHAN 3e9")
    assert vx.query("SENS:CHAN?") == "2"


def test_a_probe_the_database_does_not_hold(vx: Varnex) -> None:
    vx.remote()
    with pytest.raises(ProbeError) as raised:
        vx.probes.read(120)
    assert raised.value.text.startswith("Error: Probe not found (only ")
    with pytest.raises(ParameterError) as raised:
        vx.temperature(1, 128, range_ohm=200)
    assert raised.value.text == "Error: Maximum probe index = 127"
    with pytest.raises(IndexError):
        vx.probes[len(vx.probes) + 1]
    with pytest.raises(KeyError):
        vx.probes["No Such Probe"]


def test_monitor_follows_the_cycle(vx: Varnex) -> None:
    reading = vx.monitor(1, 5)
    assert reading.channel == 1
    assert reading.value == pytest.approx(22.0, abs=0.001)
    assert reading.unit == "C"
    assert reading.received.tzinfo is dt.timezone.utc


def test_monitor_without_a_report_times_out(quiet_host: Host) -> None:
    with open_instrument(quiet_host, "tcp") as vx:
        with pytest.raises(MonitorTimeout) as raised:
            vx.monitor(1, 1)
        assert raised.value.text == "Timeout"
        assert str(vx.identify()) == IDN


def test_a_call_that_times_out_leaves_no_line_for_the_next(tcp: Varnex) -> None:
    # MONitor waits 1 s (instrument time) while the driver gives up at once;
    # the late reply is read and dropped before the next call.
    with pytest.raises(NoReplyError):
        tcp.query("MON5? 1", timeout=0.01)
    assert tcp.query("SENS:CHAN?").isdigit()
    assert str(tcp.identify()) == IDN


def test_a_late_reply_is_awaited_again_by_the_calls_after_it(quiet_host: Host) -> None:
    # Without a cycle MONitor waits its whole time (4 s of instrument time).
    with open_instrument(quiet_host, "tcp") as vx:
        vx.with_timeouts(command=0.05)
        with pytest.raises(NoReplyError):
            vx.query("MON5? 4", timeout=0.01)
        with pytest.raises(NoReplyError) as raised:
            vx.identify()
        assert "not finished" in raised.value.text
        vx.with_timeouts(command=10.0)
        assert str(vx.identify()) == IDN
        assert vx.query("SENS:CHAN?").isdigit()


def test_scanners_count_serial_numbers_and_channel_selection(vx: Varnex) -> None:
    scanners = vx.scanners
    assert scanners.count == 2
    assert scanners.serial_numbers == ["SIM-0001", "SIM-0002"]
    assert [scanners.version(1), scanners.version(2)] == ["1.00", "1.01"]
    assert scanners.port == 1
    assert scanners.channels == [*range(10, 18), *range(20, 28)]
    scanners.select(27)
    assert vx.channel == 27
    with pytest.raises(ChannelError) as raised:
        scanners.select(31)
    assert raised.value.text == "Error: Channel does not exist"
    assert scanners.junction_temperature(12) == pytest.approx(23.0, abs=0.5)
    scanners.find()
    assert scanners.count == 2


def test_probe_round_trip(tcp: Varnex, recovery_password: str) -> None:
    vx = tcp
    vx.remote()
    vx.unlock(recovery_password)
    before = len(vx.probes)
    created = vx.probes.create("Bath PRT", serial="A-123", manufacturer="Lab Co", minimum=-50, maximum=150,
                               date=dt.date(2025, 3, 1), coefficients={1: 100.0})
    try:
        assert len(vx.probes) == before + 1
        assert created.index == before + 1
        assert (created.name, created.type, created.serial, created.manufacturer, created.model) == (
            "Bath PRT", "PRT", "A-123", "Lab Co", "Not Specified")
        assert (created.minimum, created.maximum, created.wires, created.date) == (-50, 150, 4,
                                                                                  dt.date(2025, 3, 1))
        assert created.conversion == "IEC60751 (2008)"
        assert "Bath PRT" in vx.probes
        assert [p.name for p in vx.probes][-1] == "Bath PRT"
        assert vx.probes[-1].name == vx.probes[created.index].name == "Bath PRT"

        probe = vx.probes["Bath PRT"]
        probe.model = "PT-25"
        probe.set_coefficient(1, 100.02)
        assert vx.probes[probe.index].model == "PT-25"
        assert probe.coefficient(1) == pytest.approx(100.02)
        assert probe.refresh().coefficients[1] == pytest.approx(100.02)
        # 108.5703 ohm on a probe whose R0 is 100.02 is a little under 22 C.
        assert vx.temperature(1, probe) == pytest.approx(21.949, abs=0.01)
        assert probe.as_dict()["date"] == "2025-03-01"
        assert vx.probes.cvd_form == "abc"
        vx.probes.cvd_form = "ABD"
        assert vx.probes.cvd_form == "abd"
        vx.probes.cvd_form = "ABC"

        with pytest.raises(ProbeError) as raised:
            vx.probes.create("Bath PRT")
        assert raised.value.text == "Error: Probe Already Exists"
        with pytest.raises(ParameterError) as raised:
            probe.wires = 5
        assert raised.value.text == "Error: Invalid Parameter (only 3 or 4 valid)"
        assert probe.wires == 4
        with pytest.raises(ParameterError) as raised:
            probe.date = "31/4/2020"
        assert raised.value.text == "Error: Date not valid"

        vx.lock()
        with pytest.raises(LockedError):
            probe.name = "Renamed"
        assert probe.name == "Bath PRT"
        vx.unlock(recovery_password)
    finally:
        vx.probes.delete("Bath PRT")
    assert len(vx.probes) == before
    assert "Bath PRT" not in vx.probes


def test_calibration_read_outs_and_adjustments(tcp: Varnex, recovery_password: str) -> None:
    calibration = tcp.calibration
    status = calibration.status
    assert (status.valid, status.code, status.text) == (False, 0, "Error: NOT Calibrated (error code 0)")
    constants = calibration.constants()
    assert set(constants.resistance_gains.values()) == {1.0}
    assert (constants.voltage_gain, constants.current_gain, constants.rjc_offset) == (1.0, 1.0, 0.0)
    assert constants.voltage_offsets == {1: 0.0, 2: 0.0}

    calibration.unlock(recovery_password)
    try:
        calibration.set_identification("Ann", "Lab Co", "Room 4", "20.1C")
        assert calibration.identification == varnex.CalibrationIdentification("Ann", "Lab Co", "Room 4", "20.1C")
        calibration.adjust_voltage_offset(1, 5e-6)
        assert calibration.voltage_offset(1) == pytest.approx(5e-6)
        calibration.adjust_voltage_gain(1.0, "note 1", "note 2")
        calibration.adjust_current_gain(1.0)
        calibration.adjust_rjc_offset(0.0, "a", "", "c")
        tcp.scanners.adjust_rjc_offset(12, 0.5)
        assert tcp.scanners.rjc_offset(12) == pytest.approx(0.5)
        tcp.scanners.adjust_rjc_offset(12, 0.0)
        calibration.adjust_resistance_gain(100, "NORMAL", 1.0001, "check")
        assert calibration.resistance_gain(100, "NORMAL") == pytest.approx(1.0001)
        assert calibration.last_identification.name == "Ann"
        with pytest.raises(CalibrationError) as raised:
            calibration.adjust_resistance_gain(100, "NORMAL", 1.02)
        assert raised.value.text == "Error: Adjustment failed, check gain is in limits"
        with pytest.raises(CalibrationError) as raised:
            calibration.adjust_voltage_offset(2, 0.02)
        assert raised.value.text == "Error: Adjustment offset is not in limits"
    finally:
        calibration.adjust_resistance_gain(100, "NORMAL", 1.0)
        calibration.adjust_voltage_offset(1, 0.0)
        calibration.lock()
    with pytest.raises(LockedError):
        calibration.adjust_current_gain(1.0)


def test_report_reaches_a_client_waiting_on_another_channel(quiet_host: Host) -> None:
    # MONitor on the serial line while the TCP client reports, as the host
    # application would; one instance may also be shared by threads.
    with open_instrument(quiet_host, "serial") as waiter, open_instrument(quiet_host, "tcp") as reporter:
        got = []
        thread = threading.Thread(target=lambda: got.append(waiter.monitor(12, 5)))
        thread.start()
        time.sleep(0.3)
        reporter.report(12, "21.5", "DEG")
        thread.join(30)
        assert [(r.channel, r.value, r.unit) for r in got] == [(12, 21.5, "DEG")]


def test_identification_and_password_changes(tmp_path_factory: pytest.TempPathFactory,
                                             recovery_password: str) -> None:
    own = Host(tmp_path_factory.mktemp("password-state"), cycle=False)
    try:
        with open_instrument(own, "tcp") as vx:
            vx.calibration.unlock(recovery_password)
            vx.calibration.set_serial_number("SN-0042")
            vx.calibration.set_model("Varnex(0.5)")
            identity = vx.identify()
            assert (identity.model, identity.serial_number) == ("Varnex(0.5)", "SN-0042")
            with pytest.raises(PasswordError) as raised:
                vx.calibration.change_password(recovery_password, "abc")
            assert raised.value.text == "Error: new password too short (minimum length = 4)"
            vx.calibration.change_password(recovery_password, "new-password")
            vx.calibration.lock()
            with pytest.raises(PasswordError):
                vx.calibration.unlock(recovery_password)
            vx.calibration.unlock("new-password")
            vx.calibration.lock()
    finally:
        own.stop()
