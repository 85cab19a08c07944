"""The ``python -m varnex`` command line: quick checks of an instrument.

    python -m varnex [--tcp HOST[:PORT] | --serial DEVICE | --visa RESOURCE] COMMAND ...

    identify                          the identification
    measure resistance|voltage|current|rjc|temperature [options]
                                      one reading (or --count N) per line
    monitor --channel N [--count N] [--output FILE]
                                      the host cycle's readings as CSV
                                      (UTC time stamp, channel, value, unit)
    probes                            the probe database, one probe a line
                                      (switches remote mode on)

Errors of the instrument are printed with its text on standard error and end
the program with status 1; a usage error with status 2.
"""

from __future__ import annotations

import argparse
import csv
import sys
from typing import List, Optional, Sequence, TextIO

from .errors import VarnexError
from .instrument import Timeouts, Varnex


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python -m varnex", description="Quick checks of a Varnex thermometer.")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--tcp", metavar="HOST[:PORT]", default="localhost:5025",
                       help="the Ethernet command server (default localhost:5025)")
    where.add_argument("--serial", metavar="DEVICE", help="a serial command channel (needs pyserial)")
    where.add_argument("--visa", metavar="RESOURCE", help="a VISA resource (needs PyVISA)")
    parser.add_argument("--timeout", type=float, default=15.0, help="seconds a measurement may take (default 15)")
    commands = parser.add_subparsers(dest="command", required=True)

    commands.add_parser("identify", help="print the identification")

    measure = commands.add_parser("measure", help="measure and print the reading")
    measure.add_argument("quantity", choices=["resistance", "voltage", "current", "rjc", "temperature"])
    measure.add_argument("--channel", type=int, default=None, help="channel (default 1; voltage 2)")
    measure.add_argument("--range", dest="range_ohm", type=float, default=460.0, help="ohms the range must hold")
    measure.add_argument("--current", default="NORMAL", help="NORMAL or ROOT2")
    measure.add_argument("--wires", type=int, default=4, help="3 or 4")
    measure.add_argument("--probe", default="IEC60751(4-WIRE)", help="designation or database index (temperature)")
    measure.add_argument("--unit", default="C", help="C, K or F (temperature)")
    measure.add_argument("--count", type=int, default=1, help="readings to take")

    monitor = commands.add_parser("monitor", help="log the host cycle's readings of a channel to CSV")
    monitor.add_argument("--channel", type=int, required=True)
    monitor.add_argument("--count", type=int, default=0, help="readings to log (default: until Ctrl-C)")
    monitor.add_argument("--wait", type=float, default=10.0, help="seconds to wait for each reading")
    monitor.add_argument("--output", default="-", help="CSV file (default: standard output)")

    commands.add_parser("probes", help="list the probe database (switches remote mode on)")
    return parser


def _open(args: argparse.Namespace) -> Varnex:
    timeouts = Timeouts(measurement=args.timeout)
    if args.serial:
        return Varnex.serial(args.serial, timeouts=timeouts)
    if args.visa:
        return Varnex.visa(args.visa, timeouts=timeouts)
    host, _, port = args.tcp.rpartition(":") if ":" in args.tcp else (args.tcp, "", "5025")
    return Varnex.tcp(host or "localhost", int(port), timeouts=timeouts)


def _measure(vx: Varnex, args: argparse.Namespace) -> List[float]:
    readings = []
    for _ in range(max(args.count, 1)):
        if args.quantity == "resistance":
            readings.append(vx.measure_resistance(args.channel or 1, args.range_ohm, args.current, args.wires))
        elif args.quantity == "voltage":
            readings.append(vx.measure_voltage(args.channel or 2))
        elif args.quantity == "current":
            readings.append(vx.measure_current())
        elif args.quantity == "rjc":
            readings.append(vx.junction_temperature(args.channel or 1))
        else:
            probe = int(args.probe) if args.probe.isdigit() else args.probe
            vx.remote()
            readings.append(vx.temperature(args.channel or 1, probe, args.unit))
    return readings


def _monitor(vx: Varnex, args: argparse.Namespace, out: TextIO) -> None:
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["time", "channel", "value", "unit"])
    out.flush()
    logged = 0
    try:
        while args.count <= 0 or logged < args.count:
            reading = vx.monitor(args.channel, args.wait)
            writer.writerow([reading.received.isoformat(timespec="microseconds"), reading.channel,
                             repr(reading.value), reading.unit])
            out.flush()
            logged += 1
    except KeyboardInterrupt:
        pass


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command line; returns the exit status."""
    args = _parser().parse_args(argv)
    try:
        with _open(args) as vx:
            if args.command == "identify":
                print(vx.identify())
            elif args.command == "measure":
                for value in _measure(vx, args):
                    print(repr(value))
            elif args.command == "monitor":
                if args.output == "-":
                    _monitor(vx, args, sys.stdout)
                else:
                    with open(args.output, "w", newline="", encoding="utf-8") as out:
                        _monitor(vx, args, out)
            elif args.command == "probes":
                vx.remote()
                for probe in vx.probes:
                    print(f"{probe.index}\t{probe.name}\t{probe.type}\t{probe.conversion}\t{probe.serial}")
    except VarnexError as error:
        print(f"varnex: {error}", file=sys.stderr)
        return 1
    except ImportError as error:
        print(f"varnex: {error}", file=sys.stderr)
        return 1
    return 0
