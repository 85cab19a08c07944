/*
 * Gathers count, mean, spread, extremes and drift one reading at a time, keeping running sums
 * instead of the readings.
 */
#include "readings/ReadingStatistics.h"

#include <algorithm>
#include <cmath>

namespace varnex::host::readings {

void StatisticsAccumulator::add(Micros time, double value) {
  if (count_ == 0) {
    origin_ = time;
    min_ = max_ = value;
  }
  ++count_;
  last_ = time;
  min_ = std::min(min_, value);
  max_ = std::max(max_, value);
  const double t = static_cast<double>(time - origin_) / 60e6;  // minutes
  const double n = static_cast<double>(count_);
  // Both deltas are taken before the means move, and the sums then use the new means. Values 10
  // and 14 at minutes 0 and 2 give m2T_ 2 and cTV_ 4, a drift of 2.
  const double dT = t - meanT_;
  const double dV = value - meanV_;
  meanT_ += dT / n;
  meanV_ += dV / n;
  m2T_ += dT * (t - meanT_);
  m2V_ += dV * (value - meanV_);
  cTV_ += dT * (value - meanV_);
}

ReadingStatistics StatisticsAccumulator::result() const {
  ReadingStatistics s;
  s.count = count_;
  s.errors = errors_;
  if (count_ == 0) return s;
  s.mean = meanV_;
  s.minimum = min_;
  s.maximum = max_;
  s.first = origin_;
  s.last = last_;
  if (count_ >= 2) {
    s.stddev = std::sqrt(std::max(0.0, m2V_ / static_cast<double>(count_ - 1)));
    // With all times equal the sum is 0 and the drift stays NaN.
    if (m2T_ > 0.0) s.driftPerMinute = cTV_ / m2T_;
  }
  return s;
}

}  // namespace varnex::host::readings
