// The scanner link while no serial channel runs: every wait for the search
// gives up after 3 s, and transactions have no scanner port to go to.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "MeasurementSystem.h"
#include "core/Instrument.h"
#include "platform/Time.h"
#include "scanner/ScannerRig.h"
#include "support/FactoryCardEnvironment.h"

namespace varnex {
namespace {

using test::dispatch;
using test::scaledSince;

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new test::FactoryCardEnvironment());

TEST(ScannerWithoutChannels, CountQueryRepliesMinusTwoAfterTheThreeSecondWait) {
  MeasurementSystem::instance();
  const uint32_t start = platform::tickCount();
  EXPECT_EQ(dispatch("ORVA:COUN?\r"), "-2\r");
  const uint32_t waited = scaledSince(start);
  EXPECT_GE(waited, 3000u);
  EXPECT_LT(waited, 6000u);
}

TEST(ScannerWithoutChannels, FindTimesOutAndTheCountIsMinusTwo) {
  const uint32_t start = platform::tickCount();
  EXPECT_EQ(OrvalinkFind(), 0);
  EXPECT_GE(scaledSince(start), 3000u);
  EXPECT_EQ(OrvalinkCount(), -2);
}

TEST(ScannerWithoutChannels, IdentificationExportsFollowTheIndexCapacityAndCountRules) {
  ASSERT_EQ(dispatch("TEST:FORC:SCAN 2\r"), "");  // texts "Orvalink-1".."2", "1.00".."1.01"
  using Getter = int32_t (*)(uint32_t, char*, uint32_t*);
  struct Case {
    Getter get;
    uint32_t index;
    uint32_t capacity;
    int32_t result;
    const char* text;  // the buffer afterwards; it held "x:" before
  };
  const Case cases[] = {
      {GetScannerSerialNumber, 4, 64, -2, "x:channel not found"},  // no such index, at once
      {GetScannerVersion, 7, 64, -2, "x:channel not found"},
      {GetScannerSerialNumber, 1, 10, -1, "x:"},          // "Orvalink-2" needs 11 bytes
      {GetScannerVersion, 1, 4, -1, "x:"},                // "1.01" needs 5
      {GetScannerSerialNumber, 1, 11, -2, "x:channel "},  // fits, but the count is -2; the append is cut
      {GetScannerVersion, 1, 64, -2, "x:channel not found"},
  };
  for (const Case& c : cases) {
    char buffer[64] = "x:";
    uint32_t capacity = c.capacity;
    const uint32_t start = platform::tickCount();
    EXPECT_EQ(c.get(c.index, buffer, &capacity), c.result) << c.index << "/" << c.capacity;
    const uint32_t waited = scaledSince(start);
    EXPECT_STREQ(buffer, c.text) << c.index << "/" << c.capacity;
    EXPECT_EQ(capacity, c.capacity);
    // Only a query that gets as far as the count waits for the search.
    if (c.index < 4 && c.result == -2) {
      EXPECT_GE(waited, 3000u);
    } else {
      EXPECT_LT(waited, 3000u);
    }
  }
  char tiny[4] = "abc";  // no room for anything: the text is not touched
  uint32_t four = 4;
  EXPECT_EQ(GetScannerSerialNumber(0, tiny, &four), -1);
  EXPECT_STREQ(tiny, "abc");
  EXPECT_EQ(GetScannerSerialNumber(0, nullptr, &four), -1);
  EXPECT_EQ(GetScannerSerialNumber(0, tiny, nullptr), -1);
}

TEST(ScannerWithoutChannels, ForcedScannersValidateTheirChannelsButTransactionsFailAtOnce) {
  MeasurementSystem& system = MeasurementSystem::instance();
  ASSERT_EQ(dispatch("TEST:FORC:SCAN 2\r"), "");
  ASSERT_EQ(system.scanner.port(), nullptr);
  EXPECT_EQ(system.validateChannel(23), ChannelOwner{2});
  EXPECT_EQ(system.validateChannel(31), std::nullopt);
  ScannerLink& link = system.scanner;
  const platform::MutexGuard guard(link.measurementLock());
  const uint32_t start = platform::tickCount();
  double value = -1.0;
  EXPECT_FALSE(link.closePositiveLocked(23));
  EXPECT_FALSE(link.closeNegativeLocked(10));
  EXPECT_FALSE(link.closeThreeWireLocked(17));
  EXPECT_FALSE(link.openChannelLocked(20));
  EXPECT_FALSE(link.storeRjcOffsetLocked(12, 0.25));
  EXPECT_FALSE(link.queryRjcTemperatureLocked(27, value));
  EXPECT_FALSE(link.queryRjcOffsetLocked(27, value));
  EXPECT_FALSE(link.sendCommandLocked("ORVA:CLOS31 POS\r", 31));
  EXPECT_FALSE(link.sendCommandLocked("ORVA:CLOS1 POS\r", 1));  // an internal channel has no scanner
  // None of them waited a transaction's time-out (1000 ms at the least).
  EXPECT_LT(scaledSince(start), 1000u);
  EXPECT_EQ(value, -1.0);
}

TEST(ScannerWithoutChannels, ForcingTheCountChecksItsLimitsAndSetsTheTexts) {
  MeasurementSystem& system = MeasurementSystem::instance();
  struct Case {
    const char* line;
    const char* reply;
    int32_t count;  // afterwards
  };
  const Case cases[] = {
      {"TEST:FORC:SCAN 3\r", "", 3},
      {"TEST:FORC:SCAN 5\r", "Error: Scanner count must be between 0 & 4 inclusive\r", 3},
      {"TEST:FORC:SCAN -1\r", "Error: Scanner count must be between 0 & 4 inclusive\r", 3},
      {"TEST:FORC:SCAN 3e9\r", "", 3},  // the number cannot be read: no reply, nothing changes
      {"TEST:FORC:SCAN 4\r", "", 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dispatch(c.line), c.reply) << c.line;
    EXPECT_EQ(system.scanner.count(), c.count) << c.line;
  }
  {
    const char* serials[] = {"Orvalink-1", "Orvalink-2", "Orvalink-3", "Orvalink-4"};
    const char* versions[] = {"1.00", "1.01", "1.02", "1.03"};
    for (uint32_t i = 0; i < scanner::kMaxScanners; ++i) {
      EXPECT_STREQ(system.scanner.storedSerialNumber(i).c_str(), serials[i]);
      EXPECT_STREQ(system.scanner.storedVersion(i).c_str(), versions[i]);
    }
  }
  EXPECT_EQ(dispatch("TEST:FORC:SCAN 0\r"), "");
  EXPECT_EQ(system.scanner.count(), 0);
  for (uint32_t i = 0; i < scanner::kMaxScanners; ++i) {
    EXPECT_TRUE(system.scanner.storedSerialNumber(i).empty());
    EXPECT_TRUE(system.scanner.storedVersion(i).empty());
  }
  EXPECT_EQ(system.scanner.port(), nullptr);
}

TEST(ScannerWithoutChannels, PortQueryRepliesTheCodeAndNothingIsFoundWithoutASearch) {
  EXPECT_EQ(dispatch("ORVA:PORT?\r"), "0\r");
  EXPECT_EQ(dispatch("ORVA:SER5?\r"), "channel not found\r");
}

}  // namespace
}  // namespace varnex
