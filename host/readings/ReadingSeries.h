#pragma once
// A channel's readings over a range cut into at most N time buckets, each
// with the minimum, maximum and mean of its readings (so that a spike
// shows however wide the bucket), and the statistics of the whole range,
// all from one pass over the log.

#include <cstdint>
#include <string>
#include <vector>

#include "readings/ReadingStatistics.h"
#include "readings/ReadingsLog.h"

namespace varnex::host::readings {

struct ReadingBucket {
  Micros start = 0;  // the bucket is [start, start + width)
  double minimum = 0.0, maximum = 0.0, mean = 0.0;
  uint64_t count = 0;   // good readings in it
  uint64_t errors = 0;  // failed readings in it
};

struct ReadingSeries {
  int32_t channel = 0;
  Micros bucketWidth = 0;
  std::string unit, probe;             // of the newest reading in the range
  std::vector<ReadingBucket> buckets;  // buckets without readings are left out
  ReadingStatistics statistics;
};

// Fills `series` for `channel` over [from, to) (from < to) with at most
// `points` buckets. False, with `error` set, when the log cannot be read.
bool readSeries(ReadingsLog& log, int32_t channel, Micros from, Micros to, size_t points, ReadingSeries& series,
                std::string& error);

// Only the statistics over [from, to).
bool readStatistics(ReadingsLog& log, int32_t channel, Micros from, Micros to, ReadingStatistics& statistics,
                    std::string& unit, std::string& error);

}  // namespace varnex::host::readings
