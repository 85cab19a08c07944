/*
 * Turns one pass over the readings log into time buckets with range statistics, or into the
 * statistics alone. Both functions give log.scan a callback that feeds each row to a
 * StatisticsAccumulator; readSeries also keeps one bucket open and appends it once a row falls
 * into another. This relies on rows arriving in time order.
 */
#include "readings/ReadingSeries.h"

#include <algorithm>

namespace varnex::host::readings {

bool readSeries(ReadingsLog& log, int32_t channel, Micros from, Micros to, size_t points, ReadingSeries& series,
                std::string& error) {
  series = ReadingSeries{};
  series.channel = channel;
  points = std::max<size_t>(points, 1);
  const Micros span = to - from;
  // Rounded up so that the range fits into `points` buckets: a span of 10 with 3 points gives (10
  // + 2) / 3 = 4, and offsets 0 to 9 fall into buckets 0 to 2.
  series.bucketWidth = std::max<Micros>(1, (span + static_cast<Micros>(points) - 1) / static_cast<Micros>(points));
  StatisticsAccumulator all;
  ReadingBucket bucket;
  int64_t index = -1;
  double sum = 0.0;
  // The texts a row points at live only during the scan.
  const std::string* unit = nullptr;
  const std::string* probe = nullptr;
  auto close = [&] {
    // Still -1 when no row has come, so an empty range yields no bucket.
    if (index < 0) return;
    if (bucket.count != 0) bucket.mean = sum / static_cast<double>(bucket.count);
    series.buckets.push_back(bucket);
  };
  const bool ok = log.scan(
      channel, from, to,
      [&](const ReadingRow& r) {
        const int64_t at = (r.time - from) / series.bucketWidth;
        if (at != index) {
          close();
          index = at;
          bucket = ReadingBucket{};
          bucket.start = from + at * series.bucketWidth;
          sum = 0.0;
        }
        // Compared by address, so the text is copied only when the pointer changes.
        if (r.unit != unit) series.unit = *(unit = r.unit);
        if (r.probe != probe) series.probe = *(probe = r.probe);
        if (!r.ok) {
          ++bucket.errors;
          all.addError();
          return true;
        }
        if (bucket.count == 0) {
          bucket.minimum = bucket.maximum = r.value;
        } else {
          bucket.minimum = std::min(bucket.minimum, r.value);
          bucket.maximum = std::max(bucket.maximum, r.value);
        }
        ++bucket.count;
        sum += r.value;
        all.add(r.time, r.value);
        return true;
      },
      error);
  if (!ok) return false;
  // The last bucket has no later row to close it.
  close();
  series.statistics = all.result();
  return true;
}

bool readStatistics(ReadingsLog& log, int32_t channel, Micros from, Micros to, ReadingStatistics& statistics,
                    std::string& unit, std::string& error) {
  StatisticsAccumulator all;
  const std::string* lastUnit = nullptr;  // valid only during the scan
  unit.clear();
  const bool ok = log.scan(
      channel, from, to,
      [&](const ReadingRow& r) {
        if (r.unit != lastUnit) unit = *(lastUnit = r.unit);
        if (r.ok)
          all.add(r.time, r.value);
        else
          all.addError();
        return true;
      },
      error);
  if (!ok) return false;
  statistics = all.result();
  return true;
}

}  // namespace varnex::host::readings
