"""Waiting for a stable reading.

:func:`wait_until_stable` follows a channel of the host application's
measurement cycle with MONitor and returns once the readings of the last
window are steady enough (standard deviation and drift below the limits of a
:class:`StabilityCriterion`). When the host serves statistics over HTTP, a
:class:`HostStatistics` lets the host's own verdict end the wait early; a
host without them (or unreachable) is simply not asked again.
"""

from __future__ import annotations

import json
import math
import time
import urllib.error
import urllib.request
from collections import deque
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable, Deque, Optional, Tuple

from .errors import ChannelNotEnabled, MonitorTimeout

if TYPE_CHECKING:  # pragma: no cover
    from .instrument import Reading, Varnex

__all__ = ["StabilityCriterion", "Stability", "HostStatistics", "wait_until_stable"]


@dataclass(frozen=True)
class StabilityCriterion:
    """A reading is stable when, over the newest readings that span
    ``window`` seconds (at least ``min_readings`` of them), the sample
    standard deviation is at most
    ``max_stdev`` and the least-squares drift at most ``max_drift`` per
    minute, both in the reading's unit."""

    window: float = 600.0
    max_stdev: float = 0.005
    max_drift: float = 0.002
    min_readings: int = 5


@dataclass(frozen=True)
class Stability:
    """What ended the wait: the window's mean, standard deviation, drift
    per minute and number of readings (from this computer's readings, or
    NaN where the host's statistics said it first), and who judged."""

    mean: float
    stdev: float
    drift: float
    count: int
    judged_by: str  # "client" or "host"


class HostStatistics:
    """The host application's statistics over HTTP, when it serves them.

    ``url`` is the statistics address of the front panel, for example
    ``http://127.0.0.1:8080/api/log/stability`` (the readings log's stability
    of a criterion set on the page); the channel is added as
    ``?channel=N``. :meth:`stable` answers True or False when the reply is
    JSON holding a boolean ``stable`` (at the top or under the channel's
    entry), and None for anything else (no such endpoint, no page, another
    form); after a failure the host is not asked again.
    """

    def __init__(self, url: str, timeout: float = 2.0) -> None:
        self.url = url
        self.timeout = timeout
        self.available = True

    def stable(self, channel: int) -> Optional[bool]:
        """The host's verdict for ``channel``, or None when it has none."""
        if not self.available:
            return None
        separator = "&" if "?" in self.url else "?"
        try:
            with urllib.request.urlopen(f"{self.url}{separator}channel={int(channel)}", timeout=self.timeout) as r:
                document = json.loads(r.read().decode("utf-8"))
        except (urllib.error.URLError, OSError, ValueError):
            self.available = False
            return None
        verdict = _find_stable(document, channel)
        if verdict is None:
            self.available = False
        return verdict


def _find_stable(document: Any, channel: int) -> Optional[bool]:
    if isinstance(document, dict):
        verdict = document.get("stable")
        if isinstance(verdict, bool):
            return verdict
        for key in (str(channel), "channels", "channel"):
            found = _find_stable(document.get(key), channel)
            if found is not None:
                return found
    if isinstance(document, list):
        for entry in document:
            if isinstance(entry, dict) and entry.get("channel") == channel:
                return _find_stable(entry, channel)
    return None


def _figures(window: Deque[Tuple[float, float]]) -> Tuple[float, float, float]:
    n = len(window)
    times = [t for t, _ in window]
    values = [v for _, v in window]
    mean = sum(values) / n
    stdev = math.sqrt(sum((v - mean) ** 2 for v in values) / (n - 1)) if n > 1 else 0.0
    t_mean = sum(times) / n
    spread = sum((t - t_mean) ** 2 for t in times)
    slope = sum((t - t_mean) * (v - mean) for t, v in window) / spread if spread > 0 else 0.0
    return mean, stdev, slope * 60.0


def wait_until_stable(vx: "Varnex", channel: int, criterion: StabilityCriterion = StabilityCriterion(), *,
                      timeout: float = 3600.0, statistics: Optional[HostStatistics] = None,
                      on_reading: Optional[Callable[["Reading"], None]] = None) -> Stability:
    """Follows ``channel`` (MONitor; the host's cycle must measure it) until
    its readings meet ``criterion`` or ``timeout`` seconds pass
    (:class:`TimeoutError`). ``on_reading`` sees every reading, for a log.
    With ``statistics``, a host that says the channel is stable ends the
    wait at once."""
    deadline = time.monotonic() + timeout
    window: Deque[Tuple[float, float]] = deque()
    while time.monotonic() < deadline:
        if statistics is not None and statistics.stable(channel):
            nan = float("nan")
            return Stability(nan, nan, nan, len(window), "host")
        try:
            reading = vx.monitor(channel, timeout=min(10.0, max(1.0, deadline - time.monotonic())))
        except MonitorTimeout:
            continue
        except ChannelNotEnabled:
            continue
        if on_reading is not None:
            on_reading(reading)
        now = time.monotonic()
        window.append((now, reading.value))
        # Keep the newest readings that still span the window (and at least
        # the minimum count).
        least = max(criterion.min_readings, 2)
        while len(window) > least and now - window[1][0] >= criterion.window:
            window.popleft()
        if len(window) >= least and now - window[0][0] >= criterion.window:
            mean, stdev, drift = _figures(window)
            if stdev <= criterion.max_stdev and abs(drift) <= criterion.max_drift:
                return Stability(mean, stdev, drift, len(window), "client")
    raise TimeoutError(f"channel {channel} not stable within {timeout:g} s")
