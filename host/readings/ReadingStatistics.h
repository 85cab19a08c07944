#pragma once
// Statistics of a channel's readings over a time range, gathered in one
// pass: count, mean, sample standard deviation, minimum, maximum and drift
// (the least-squares slope of value over time, per minute). Failed readings
// are counted apart and take no part in the rest.

#include <cstdint>
#include <limits>

#include "readings/LoggedReading.h"

namespace varnex::host::readings {

struct ReadingStatistics {
  uint64_t count = 0;   // good readings
  uint64_t errors = 0;  // failed readings
  double mean = std::numeric_limits<double>::quiet_NaN();
  double stddev = std::numeric_limits<double>::quiet_NaN();  // needs 2 readings
  double minimum = std::numeric_limits<double>::quiet_NaN();
  double maximum = std::numeric_limits<double>::quiet_NaN();
  double driftPerMinute = std::numeric_limits<double>::quiet_NaN();  // needs 2 times
  Micros first = 0, last = 0;                                        // times of the first and last good reading
};

// Welford's running sums for value and time, so that a long range of close
// values loses no precision.
class StatisticsAccumulator {
 public:
  void add(Micros time, double value);
  void addError() { ++errors_; }
  ReadingStatistics result() const;

 private:
  uint64_t count_ = 0, errors_ = 0;
  Micros origin_ = 0, last_ = 0;
  double meanT_ = 0.0, meanV_ = 0.0, m2T_ = 0.0, m2V_ = 0.0, cTV_ = 0.0;
  double min_ = 0.0, max_ = 0.0;
};

}  // namespace varnex::host::readings
