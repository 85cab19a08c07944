/*
 * Makes single measurements through the library's function pointers. Each public method takes the
 * lock; the measuring ones then set what their quantity depends on and share one routine that
 * picks channel and function, starts the measurement and fetches the result. A refused step comes
 * back as a reading of 0.0 with an error text.
 */
#include "postbox/HostSetup.h"

namespace varnex::host {

namespace {

constexpr uint32_t kFunctionVoltage = 0;
constexpr uint32_t kFunctionCurrent = 1;
constexpr uint32_t kFunctionResistance = 2;

RawReading failure(std::string why) { return RawReading{0.0, "Error: " + std::move(why)}; }

}  // namespace

// The caller must hold mutex_. The channel goes first, so a refused one returns before anything is
// counted or started.
RawReading HostSetup::measureLocked(int32_t channel, uint32_t function, const char* quantity) {
  if (calls_.SetChannel(channel) == 0) return failure("channel " + std::to_string(channel) + " does not exist");
  calls_.SetUnits(function);
  measurements_.fetch_add(1);
  // GetResult is called only after a nonzero, non-negative answer, so a failed start cannot pass
  // on a result.
  const int32_t done = calls_.Initiate();
  if (done == 0) return failure(std::string("cannot measure ") + quantity + " on channel " + std::to_string(channel));
  if (done < 0) return failure("scanner of channel " + std::to_string(channel) + " did not answer");
  RawReading reading;
  calls_.GetResult(&reading.value);
  return reading;
}

RawReading HostSetup::resistance(int32_t channel, uint32_t range, bool root2, uint32_t wires) {
  std::lock_guard lock(mutex_);
  if (calls_.SetWires(wires) == 0) return failure("wires must be 3 or 4, not " + std::to_string(wires));
  calls_.SetRange(range);
  calls_.SetRoot2Current(root2 ? 1 : 0);
  return measureLocked(channel, kFunctionResistance, "resistance");
}

RawReading HostSetup::voltage(int32_t channel) {
  std::lock_guard lock(mutex_);
  return measureLocked(channel, kFunctionVoltage, "voltage");
}

RawReading HostSetup::current() {
  std::lock_guard lock(mutex_);
  return measureLocked(kCurrentChannel, kFunctionCurrent, "current");
}

RawReading HostSetup::junctionTemperature(int32_t channel) {
  std::lock_guard lock(mutex_);
  RawReading reading;
  if (calls_.GetRjTemperature(channel, &reading.value) == 0)
    return failure("reference junction of channel " + std::to_string(channel) + " not readable");
  return reading;
}

}  // namespace varnex::host
