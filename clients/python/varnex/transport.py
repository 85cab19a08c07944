"""Ways to the instrument: a TCP socket, a serial line, a VISA resource.

A transport sends one command line and reads reply lines. Every line the
instrument sends ends in a carriage return; :meth:`Transport.read_line`
returns it without the CR. A transport knows nothing of the dialect: the
session in :mod:`varnex.instrument` does.
"""

from __future__ import annotations

import select
import socket
import time
from typing import Any, Optional

from .errors import NoReplyError, TransportError

__all__ = ["Transport", "SocketTransport", "SerialTransport", "VisaTransport"]

_CR = b"\r"


class Transport:
    """One line in, lines out. Subclasses implement :meth:`_send`,
    :meth:`_receive` and :meth:`close`; the line assembly is shared."""

    #: True when bytes sent before the instrument opened its end are lost
    #: (a serial line is purged when the instrument opens it), so that the
    #: first query must be repeated until it is answered.
    drops_early_input = False

    def __init__(self) -> None:
        self._pending = b""

    def write_line(self, line: str) -> None:
        """Sends ``line`` followed by CR. The text must be ASCII."""
        self._send(line.encode("ascii") + _CR)

    def read_line(self, timeout: float) -> str:
        """The next reply line without its CR. Raises :class:`NoReplyError`
        when no whole line has come within ``timeout`` seconds (the bytes
        that did come are kept for the next call)."""
        deadline = time.monotonic() + timeout
        while _CR not in self._pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise NoReplyError(f"no reply within {timeout:g} s")
            self._pending += self._receive(left)
        line, _, self._pending = self._pending.partition(_CR)
        return line.decode("latin-1")

    def discard_input(self, quiet: float) -> None:
        """Reads and drops whatever arrives until nothing has come for
        ``quiet`` seconds."""
        self._pending = b""
        while True:
            data = self._receive(quiet)
            if not data:
                return

    def close(self) -> None:
        """Closes the way to the instrument; further calls fail."""
        raise NotImplementedError

    def _send(self, data: bytes) -> None:
        raise NotImplementedError

    def _receive(self, timeout: float) -> bytes:
        """What has arrived within ``timeout`` seconds (b"" when nothing)."""
        raise NotImplementedError


class SocketTransport(Transport):
    """The instrument's Ethernet command server: one TCP connection. The
    server serves one client at a time; a second client waits until the
    first has gone."""

    def __init__(self, host: str, port: int = 5025, connect_timeout: float = 5.0) -> None:
        super().__init__()
        try:
            self._socket = socket.create_connection((host, port), timeout=connect_timeout)
        except OSError as error:
            raise TransportError(f"cannot connect to {host}:{port}: {error}") from error
        self._socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._socket.setblocking(False)
        self.address = (host, port)

    def _send(self, data: bytes) -> None:
        view = memoryview(data)
        while view:
            _, writable, _ = select.select([], [self._socket], [], 5.0)
            if not writable:
                raise TransportError("the instrument does not take the command")
            try:
                sent = self._socket.send(view)
            except BlockingIOError:
                continue
            except OSError as error:
                raise TransportError(f"connection lost: {error}") from error
            view = view[sent:]

    def _receive(self, timeout: float) -> bytes:
        readable, _, _ = select.select([self._socket], [], [], max(timeout, 0.0))
        if not readable:
            return b""
        try:
            data = self._socket.recv(4096)
        except BlockingIOError:
            return b""
        except OSError as error:
            raise TransportError(f"connection lost: {error}") from error
        if not data:
            raise TransportError("the instrument closed the connection")
        return data

    def close(self) -> None:
        self._socket.close()


class SerialTransport(Transport):
    """A serial command channel (9600 baud, 8 data bits, no parity, 1 stop
    bit unless told otherwise) through pyserial."""

    drops_early_input = True

    def __init__(self, device: str, baudrate: int = 9600, **settings: Any) -> None:
        super().__init__()
        try:
            import serial  # pyserial, optional
        except ImportError as error:  # pragma: no cover - depends on the machine
            raise ImportError("Varnex.serial needs pyserial (Debian: python3-serial)") from error
        try:
            self._port = serial.Serial(device, baudrate=baudrate, timeout=0, **settings)
        except (serial.SerialException, OSError) as error:
            raise TransportError(f"cannot open {device}: {error}") from error
        self._serial_error = serial.SerialException
        self.device = device

    def _send(self, data: bytes) -> None:
        try:
            self._port.write(data)
            self._port.flush()
        except (self._serial_error, OSError) as error:
            raise TransportError(f"serial line failed: {error}") from error

    def _receive(self, timeout: float) -> bytes:
        try:
            self._port.timeout = max(timeout, 0.0)
            first = self._port.read(1)
            if not first:
                return b""
            return bytes(first + self._port.read(self._port.in_waiting))
        except (self._serial_error, OSError) as error:
            raise TransportError(f"serial line failed: {error}") from error

    def close(self) -> None:
        self._port.close()


class VisaTransport(Transport):
    """A VISA resource (PyVISA; with pyvisa-py for a socket resource such as
    ``TCPIP::host::5025::SOCKET`` or a serial one such as ``ASRL/dev/ttyUSB0::INSTR``).
    The terminations are set to CR both ways."""

    def __init__(self, resource: Any) -> None:
        super().__init__()
        self._resource = resource
        resource.read_termination = "\r"
        resource.write_termination = "\r"
        import pyvisa

        self._visa_error = pyvisa.errors.VisaIOError
        self._timeout_code = pyvisa.constants.StatusCode.error_timeout
        self.drops_early_input = "ASRL" in str(getattr(resource, "resource_name", "")).upper()

    @classmethod
    def open(cls, resource_name: str, resource_manager: Optional[Any] = None) -> "VisaTransport":
        """Opens ``resource_name`` with ``resource_manager`` (by default one
        of the pyvisa-py backend, "@py")."""
        try:
            import pyvisa
        except ImportError as error:  # pragma: no cover - depends on the machine
            raise ImportError("Varnex.visa needs PyVISA (Debian: python3-pyvisa, python3-pyvisa-py)") from error
        manager = resource_manager if resource_manager is not None else pyvisa.ResourceManager("@py")
        try:
            resource = manager.open_resource(resource_name)
        except (pyvisa.errors.VisaIOError, OSError, ValueError) as error:
            raise TransportError(f"cannot open {resource_name}: {error}") from error
        return cls(resource)

    def write_line(self, line: str) -> None:
        try:
            self._resource.write(line)
        except (self._visa_error, OSError) as error:
            raise TransportError(f"VISA write failed: {error}") from error

    def read_line(self, timeout: float) -> str:
        self._resource.timeout = max(int(timeout * 1000), 1)
        try:
            return str(self._resource.read())
        except self._visa_error as error:
            if error.error_code == self._timeout_code:
                raise NoReplyError(f"no reply within {timeout:g} s") from error
            raise TransportError(f"VISA read failed: {error}") from error

    def discard_input(self, quiet: float) -> None:
        while True:
            try:
                self.read_line(quiet)
            except NoReplyError:
                return

    def close(self) -> None:
        self._resource.close()
