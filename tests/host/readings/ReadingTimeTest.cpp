// Times as the queries and the export take and give them.
#include "readings/ReadingTime.h"

#include <gtest/gtest.h>

namespace varnex::host::readings {
namespace {

// Checks isoTime and parseTime against tables of texts and times, then one against the other. Both
// work in microseconds since 1970. The current time is an argument of parseTime, so relative forms
// such as "-10m" have fixed results here.
constexpr Micros kSecond = 1000000;
// 2026-12-25T21:00:00Z
constexpr Micros kChristmasEvening = 1798232400LL * kSecond;

TEST(ReadingTime, FormatsIsoUtcWithMicroseconds) {
  struct Case {
    Micros time;
    const char* text;
  };
  // Holds both ends of the range, 1970 and the last microsecond of 9999, and the leap day of 2000,
  // a century year that has one.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000000Z"},
      {kChristmasEvening + 123456, "2026-12-25T21:00:00.123456Z"},
      {951782400LL * kSecond + 1, "2000-02-29T00:00:00.000001Z"},
      {253402300799LL * kSecond + 999999, "9999-12-31T23:59:59.999999Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(isoTime(c.time), c.text);
}

TEST(ReadingTime, ParsesTheFormsItNames) {
  // Half a second past the full one, so a relative time that lost its fraction would be noticed.
  const Micros now = kChristmasEvening + 500000;
  struct Case {
    const char* text;
    std::optional<Micros> time;
  };
  // An offset is taken off to get UTC: 22:00+01:00 and 20:30-0030 are both 21:00Z. A date alone
  // means its midnight, 21 hours before kChristmasEvening. The last number, of twenty digits, does
  // not fit into 64 bits. nullopt stands for a refused text.
  const Case cases[] = {
      {"2026-12-25T21:00:00Z", kChristmasEvening},
      {"2026-12-25T21:00:00.123456Z", kChristmasEvening + 123456},
      {"2026-12-25t21:00:00.5z", kChristmasEvening + 500000},
      {"2026-12-25 21:00Z", kChristmasEvening},
      {"2026-12-25T22:00:00+01:00", kChristmasEvening},
      {"2026-12-25T20:30:00-0030", kChristmasEvening},
      {"2026-12-25", kChristmasEvening - 21 * 3600 * kSecond},
      {"1798232400", kChristmasEvening},
      {"1798232400.25", kChristmasEvening + 250000},
      {"now", now},
      {"-10m", now - 600 * kSecond},
      {"-24h", now - 86400 * kSecond},
      {"-7d", now - 7 * 86400 * kSecond},
      {"-30s", now - 30 * kSecond},
      // Malformed or out of range.
      {"", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-02-29", std::nullopt},
      {"2026-12-25T21:00:00", std::nullopt},  // no zone
      {"2026-12-25T24:00:00Z", std::nullopt},
      {"2026-12-25T21:00:00Zjunk", std::nullopt},
      {"1969-12-31", std::nullopt},
      {"-10x", std::nullopt},
      {"-m", std::nullopt},
      {"yesterday", std::nullopt},
      {"1e9", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseTime(c.text, now), c.time) << c.text;
}

TEST(ReadingTime, ReadsBackWhatItWrites) {
  // The 0 passed as the current time plays no part, as the texts are absolute.
  for (Micros time : {Micros{0}, kChristmasEvening + 1, Micros{4102444800LL * kSecond + 999999}})
    EXPECT_EQ(parseTime(isoTime(time), 0), time);
}

}  // namespace
}  // namespace varnex::host::readings
