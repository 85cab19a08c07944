// Statistics of a range and its buckets, against values worked by hand.
#include "readings/ReadingStatistics.h"

#include <gtest/gtest.h>

#include <cmath>

#include "TempFolder.h"
#include "readings/ReadingSeries.h"

namespace varnex::host::readings {
namespace {

// Feeds StatisticsAccumulator directly, and readSeries through a log on disk, with readings simple
// enough to work out the results on paper. Times are in microseconds, so a minute is 60000000. The
// series test has to open the log, record and flush before it reads a range.
constexpr Micros kMinute = 60000000;

TEST(ReadingStatistics, CountMeanSampleDeviationExtremesAndDriftPerMinute) {
  // 1, 3, 5, 7 at minutes 0 to 3: mean 4, sample variance 20/3, slope 2/min.
  StatisticsAccumulator a;
  const Micros t0 = 1798200000LL * 1000000;
  for (int i = 0; i < 4; ++i) a.add(t0 + i * kMinute, 1.0 + 2.0 * i);
  // Raises errors only: count stays 4 and the mean does not move.
  a.addError();
  const ReadingStatistics s = a.result();
  EXPECT_EQ(s.count, 4u);
  EXPECT_EQ(s.errors, 1u);
  EXPECT_DOUBLE_EQ(s.mean, 4.0);
  // The deviations from 4 are -3, -1, 1 and 3; their squares add up to 20, divided by 4 - 1 for a
  // sample.
  EXPECT_DOUBLE_EQ(s.stddev, std::sqrt(20.0 / 3.0));
  EXPECT_DOUBLE_EQ(s.minimum, 1.0);
  EXPECT_DOUBLE_EQ(s.maximum, 7.0);
  EXPECT_NEAR(s.driftPerMinute, 2.0, 1e-12);
  EXPECT_EQ(s.first, t0);
  EXPECT_EQ(s.last, t0 + 3 * kMinute);
}

TEST(ReadingStatistics, CloseValuesOfALongRangeKeepTheirPrecision) {
  // A bath at 100 C with a +-1 mK square wave and a drift of 0.001 C/min.
  StatisticsAccumulator a;
  for (int i = 0; i < 86400; ++i) a.add(i * 1000000LL, 100.0 + (i % 2 ? 0.001 : -0.001) + 0.001 * i / 60.0);
  const ReadingStatistics s = a.result();
  EXPECT_NEAR(s.driftPerMinute, 0.001, 1e-9);
  // The square wave cancels over an even number of readings. The mean of i is 86399 / 2, and
  // divided by 60 that gives 86399 / 120 minutes, about 0.72 C above 100.
  EXPECT_NEAR(s.mean, 100.0 + 0.001 * 86399 / 120.0, 1e-9);
}

TEST(ReadingStatistics, TooFewReadingsGiveNoDeviationOrDrift) {
  StatisticsAccumulator none;
  // isnan, since NaN compares unequal even to itself.
  EXPECT_TRUE(std::isnan(none.result().mean));
  StatisticsAccumulator one;
  one.add(0, 5.0);
  EXPECT_EQ(one.result().mean, 5.0);
  EXPECT_TRUE(std::isnan(one.result().stddev));
  EXPECT_TRUE(std::isnan(one.result().driftPerMinute));
}

TEST(ReadingSeries, BucketsKeepASpikeAndCountErrors) {
  testing::TempFolder folder;
  ReadingsLog log(folder.file("readings.db"));
  std::string problem;
  ASSERT_TRUE(log.open(problem)) << problem;
  const Micros from = 1798200000LL * 1000000;
  for (int i = 0; i < 1000; ++i) {
    LoggedReading r{from + i * 1000000LL, 1, i == 567 ? 30.0 : 22.0, "C", "IEC60751(4-Wire)", ""};
    // The reading keeps its value of 22 but counts as an error only, so bucket 0 has 99 readings
    // and 1 error.
    if (i == 10) r.error = "Error: open circuit";
    log.record(r);
  }
  ASSERT_TRUE(log.flush());
  ReadingSeries series;
  ASSERT_TRUE(readSeries(log, 1, from, from + 1000 * 1000000LL, 10, series, problem)) << problem;
  // 1000 s over 10 points.
  EXPECT_EQ(series.bucketWidth, 100 * 1000000LL);
  ASSERT_EQ(series.buckets.size(), 10u);
  EXPECT_EQ(series.buckets[0].count, 99u);
  EXPECT_EQ(series.buckets[0].errors, 1u);
  EXPECT_EQ(series.buckets[5].start, from + 500 * 1000000LL);
  EXPECT_EQ(series.buckets[5].maximum, 30.0);
  EXPECT_EQ(series.buckets[5].minimum, 22.0);
  // Bucket 5 covers seconds 500 to 599 and so holds the spike at 567: (99 * 22 + 30) / 100 =
  // 22.08.
  EXPECT_NEAR(series.buckets[5].mean, 22.08, 1e-12);
  EXPECT_EQ(series.buckets[4].maximum, 22.0);
  EXPECT_EQ(series.statistics.count, 999u);
  EXPECT_EQ(series.statistics.maximum, 30.0);
  EXPECT_EQ(series.unit, "C");
  EXPECT_EQ(series.probe, "IEC60751(4-Wire)");
  // A range with a gap leaves its empty buckets out; more points than
  // readings give one bucket per reading.
  ASSERT_TRUE(readSeries(log, 1, from - 1000 * 1000000LL, from + 1000 * 1000000LL, 4, series, problem));
  // 2000 s over 4 points makes buckets of 500 s; the first two lie before the first reading and
  // are left out.
  EXPECT_EQ(series.buckets.size(), 2u);
  ASSERT_TRUE(readSeries(log, 1, from, from + 5 * 1000000LL, 2000, series, problem));
  EXPECT_EQ(series.buckets.size(), 5u);
}

}  // namespace
}  // namespace varnex::host::readings
