#pragma once
// One reading as the readings log keeps it.

#include <cstdint>
#include <string>

namespace varnex::host::readings {

// Microseconds since 1970-01-01T00:00:00Z.
using Micros = int64_t;

struct LoggedReading {
  Micros time = 0;
  int32_t channel = 0;
  double value = 0.0;  // meaningless for a failed reading
  std::string unit;    // "C", "F", "K", "mA"
  std::string probe;   // the designation, "probe N", or "4-20mA"
  std::string error;   // empty for a good reading, else why there is none

  bool ok() const { return error.empty(); }
};

}  // namespace varnex::host::readings
