// The CSV export: its header, RFC 4180 fields, the channels merged in time
// order, failed readings, and a range read in pages.
#include "readings/ReadingsCsv.h"

#include <gtest/gtest.h>

#include "TempFolder.h"

namespace varnex::host::readings {
namespace {

constexpr Micros kT0 = 1798232400LL * 1000000;  // 2026-12-25T21:00:00Z

TEST(ReadingsCsv, FieldsFollowRfc4180) {
  struct Case {
    const char* field;
    const char* written;
  };
  const Case cases[] = {
      {"Type K", "Type K"},
      {"", ""},
      {"Error: a, b", "\"Error: a, b\""},
      {"say \"no\"", "\"say \"\"no\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
  };
  for (const Case& c : cases) {
    std::string out;
    appendCsvField(out, c.field);
    EXPECT_EQ(out, c.written);
  }
}

TEST(ReadingsCsv, ExportMergesChannelsInTimeOrderOverPages) {
  testing::TempFolder folder;
  ReadingsLog log(folder.file("readings.db"));
  std::string problem;
  ASSERT_TRUE(log.open(problem)) << problem;
  log.record({kT0, 1, 22.000104, "C", "IEC60751(4-Wire)", ""});
  log.record({kT0 + 500000, 2, 0.0, "C", "Type K", "Error: probe 2: 80 mV outside the range of Type K, really"});
  log.record({kT0 + 1000000, 1, 22.5, "C", "IEC60751(4-Wire)", ""});
  log.record({kT0 + 1000001, 3, 11.9998, "mA", "4-20mA", ""});
  log.record({kT0 + 2000000, 1, 23.0, "C", "IEC60751(4-Wire)", ""});  // after the range
  ASSERT_TRUE(log.flush());
  std::string csv;
  // Pages of one row, so that every cursor refills.
  CsvExport exporter(log, {1, 2, 3}, kT0, kT0 + 2000000, 1);
  std::string chunk;
  while (exporter.next(chunk, 1, problem)) {
  }
  ASSERT_TRUE(problem.empty()) << problem;
  EXPECT_EQ(chunk,
            "time,channel,value,unit,probe,error\r\n"
            "2026-12-25T21:00:00.000000Z,1,22.000104,C,IEC60751(4-Wire),\r\n"
            "2026-12-25T21:00:00.500000Z,2,,C,Type K,\"Error: probe 2: 80 mV outside the range of Type K, really\"\r\n"
            "2026-12-25T21:00:01.000000Z,1,22.5,C,IEC60751(4-Wire),\r\n"
            "2026-12-25T21:00:01.000001Z,3,11.9998,mA,4-20mA,\r\n");
  EXPECT_EQ(exporter.rows(), 4u);

  // writeCsv hands the same out in chunks; an empty range is the header.
  std::string written;
  ASSERT_TRUE(writeCsv(
      log, {1, 2, 3}, kT0, kT0 + 2000000,
      [&](std::string_view part) {
        written += part;
        return true;
      },
      problem));
  EXPECT_EQ(written, chunk);
  written.clear();
  ASSERT_TRUE(writeCsv(
      log, {1}, kT0 - 10, kT0,
      [&](std::string_view part) {
        written += part;
        return true;
      },
      problem));
  EXPECT_EQ(written, kCsvHeader);
}

}  // namespace
}  // namespace varnex::host::readings
