#pragma once
// The host's own measurement setup in the library, reached through the
// settings exports, Initiate and GetResult. The library does not guard this
// setup, and the Postbox server and the measurement cycle both measure on it,
// so every measurement here runs whole under one lock: it sets every setting
// it depends on, measures and reads the result before another may start.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "postbox/LibraryCalls.h"

namespace varnex::host {

// A raw reading, or why there is none.
struct RawReading {
  double value = 0.0;  // ohm, volt, milliampere or degrees Celsius
  std::string error;   // empty when the reading is good; else "Error: ..."

  bool ok() const { return error.empty(); }
};

class HostSetup {
 public:
  // Range codes of the setup.
  static constexpr uint32_t kRange115 = 0;
  static constexpr uint32_t kRange460 = 1;
  static constexpr uint32_t kRange500k = 5;
  static constexpr int32_t kCurrentChannel = 3;

  explicit HostSetup(const LibraryCalls& calls) : calls_(calls) {}

  // Resistance in ohm on `channel` with the range code, excitation current
  // and wiring given.
  RawReading resistance(int32_t channel, uint32_t range, bool root2, uint32_t wires);
  // Voltage of `channel` in volts.
  RawReading voltage(int32_t channel);
  // The current input (channel 3) in milliamperes.
  RawReading current();
  // Reference-junction temperature of `channel` in degrees Celsius.
  RawReading junctionTemperature(int32_t channel);

  // Measurements made on the setup so far.
  uint64_t measurements() const { return measurements_.load(); }

 private:
  RawReading measureLocked(int32_t channel, uint32_t function, const char* quantity);

  const LibraryCalls& calls_;
  std::mutex mutex_;
  std::atomic<uint64_t> measurements_{0};
};

}  // namespace varnex::host
