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

#include <cstdint>
#include <string_view>
#include <vector>

namespace varnex::host {

struct LibraryCalls {
  // Settings of the host's own setup. SetUnits/GetUnits carry the
  // measurement function: 0 voltage, 1 current, 2 resistance, 3 temperature.
  void (*SetUnits)(uint32_t code) = nullptr;
  uint32_t (*GetUnits)() = nullptr;
  // 1 stored, 0 refused.
  int32_t (*SetChannel)(int32_t channel) = nullptr;
  int32_t (*GetChannel)() = nullptr;
  void (*SetRoot2Current)(int32_t on) = nullptr;
  int32_t (*GetRoot2Current)() = nullptr;
  // Range code 0..5 (115, 460, 1700, 55000, 220000, 500000 ohm).
  void (*SetRange)(uint32_t code) = nullptr;
  uint32_t (*GetRange)() = nullptr;
  // 3 or 4; 1 stored, 0 refused.
  int32_t (*SetWires)(uint32_t wires) = nullptr;
  uint32_t (*GetWires)() = nullptr;

  // Measurement on the host's setup: 1 stored, 0 the function cannot be
  // measured on that channel, -1 a scanner did not answer (result 0).
  int32_t (*Initiate)() = nullptr;
  // The last result: volts, milliamperes or ohms.
  void (*GetResult)(double* value) = nullptr;
  // Reference-junction temperature of a channel in degrees Celsius: 1 read,
  // 0 channel not valid or scanner silent.
  int32_t (*GetRjTemperature)(int32_t channel, double* value) = nullptr;

  // The Postbox. PollForCommand: 1 while a request waits. GetCommandStrings
  // fills a 64-byte command buffer, one probe byte and a 64-byte parameter
  // buffer and returns nonzero when the parameter was cut.
  // SetResponseStrings hands back the response and finishes the exchange.
  int32_t (*PollForCommand)() = nullptr;
  int32_t (*GetCommandStrings)(char* command, char* probe, char* parameter) = nullptr;
  void (*SetResponseStrings)(const char* command, const char* probe, const char* parameter) = nullptr;
  // 1 while remote mode is on.
  int32_t (*GetRemoteStatus)() = nullptr;

  // Optional (missingLibraryCalls does not ask for them): waiting for a
  // request instead of polling. WaitForCommand blocks until a request waits
  // (1), the time-out passes or CancelWaitForCommand is called (then 0 unless
  // a request waits); CancelWaitForCommand ends the waits of now, or the next
  // one when none waits. Without both the Postbox server polls.
  int32_t (*WaitForCommand)(uint32_t milliseconds) = nullptr;
  void (*CancelWaitForCommand)() = nullptr;

  // Hands one reading to MONitor: channel, value text, unit text.
  void (*ReportMeasurement)(uint32_t channel, const char* value, const char* unit) = nullptr;
};

// The names of the pointers that are not set, in declaration order.
std::vector<std::string_view> missingLibraryCalls(const LibraryCalls& calls);

}  // namespace varnex::host
