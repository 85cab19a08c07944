#pragma once
// The library's exports that the host's measuring side calls, as plain
// function pointers. The host fills the table from the library it loads; tests
// fill it with functions over a fake instrument. Nothing here owns or checks
// anything: every pointer must be set before the table is used (see
// missingLibraryCalls).
//
// The settings exports act on the host's own measurement setup, which the
// library does not guard: the host must call them, Initiate and GetResult from
// one thread at a time (HostSetup does that).

#include <string_view>
#include <vector>

#include "postbox/ExportCalls.h"

// The calls, X(name, needed), in the order missingLibraryCalls names them.
//
// Settings of the host's own setup. SetUnits/GetUnits carry the measurement
// function: 0 voltage, 1 current, 2 resistance, 3 temperature. SetChannel:
// 1 stored, 0 refused. Range code 0..5 (115, 460, 1700, 55000, 220000,
// 500000 ohm). Wires 3 or 4; SetWires: 1 stored, 0 refused.
//
// Measurement on the host's setup. Initiate: 1 stored, 0 the function cannot
// be measured on that channel, -1 a scanner did not answer (result 0).
// GetResult: the last result, in volts, milliamperes or ohms.
// GetRjTemperature: the reference-junction temperature of a channel in
// degrees Celsius: 1 read, 0 channel not valid or scanner silent.
//
// The Postbox. PollForCommand: 1 while a request waits. GetCommandStrings
// fills a 64-byte command buffer, one probe byte and a 64-byte parameter
// buffer and returns nonzero when the parameter was cut. SetResponseStrings
// hands back the response and finishes the exchange. GetRemoteStatus: 1
// while remote mode is on.
//
// Optional (missingLibraryCalls does not ask for them): waiting for a
// request instead of polling. WaitForCommand blocks until a request waits
// (1), the time-out passes or CancelWaitForCommand is called (then 0 unless
// a request waits); CancelWaitForCommand ends the waits of now, or the next
// one when none waits. Without both the Postbox server polls.
//
// ReportMeasurement hands one reading to MONitor: channel, value text, unit
// text.
#define VARNEX_LIBRARY_CALLS(X)  \
  X(SetUnits, true)              \
  X(GetUnits, true)              \
  X(SetChannel, true)            \
  X(GetChannel, true)            \
  X(SetRoot2Current, true)       \
  X(GetRoot2Current, true)       \
  X(SetRange, true)              \
  X(GetRange, true)              \
  X(SetWires, true)              \
  X(GetWires, true)              \
  X(Initiate, true)              \
  X(GetResult, true)             \
  X(GetRjTemperature, true)      \
  X(PollForCommand, true)        \
  X(GetCommandStrings, true)     \
  X(SetResponseStrings, true)    \
  X(GetRemoteStatus, true)       \
  X(WaitForCommand, false)       \
  X(CancelWaitForCommand, false) \
  X(ReportMeasurement, true)

namespace varnex::host {

struct LibraryCalls {
  VARNEX_LIBRARY_CALLS(VARNEX_CALL_FIELD)
  VARNEX_CALL_TABLE_FROM(LibraryCalls, VARNEX_LIBRARY_CALLS)
};

// The names of the needed pointers that are not set, in the list's order.
std::vector<std::string_view> missingLibraryCalls(const LibraryCalls& calls);

}  // namespace varnex::host
