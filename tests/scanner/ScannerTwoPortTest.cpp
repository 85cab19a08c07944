// Both serial channels with scanner lines: channel B on COM5 with no
// scanners, then channel A on COM2 with two. The environment starts both and
// notes how B's empty search went; every test begins and ends in that state
// (under CTest each test is a process of its own, run directly they share
// one).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "MeasurementSystem.h"
#include "core/Instrument.h"
#include "platform/Time.h"
#include "scanner/ScannerRig.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

using test::dispatch;
using test::scaledSince;

test::ScannerLine gLineA;  // COM2
test::ScannerLine gLineB;  // COM5

// B's search at its start: instrument milliseconds from the channel's start
// and from the list request (as the bus saw it, which may be a while after
// it was written) to the channel's first pass, and the state after it.
uint32_t gEmptySearchFromStartMs = 0;
uint32_t gEmptySearchMs = 0;
int32_t gCountAfterEmptySearch = -99;
std::vector<std::string> gEmptySearchCommands;

class TwoPortEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    test::useFactoryCard();
    gLineA.bus.setScannerCount(2);
    ASSERT_TRUE(gLineA.open(2));
    ASSERT_TRUE(gLineB.open(5));
    MeasurementSystem::instance();
    const uint32_t started = platform::tickCount();
    ASSERT_EQ(StartSerialProcessingB(5), 1);
    ASSERT_TRUE(gLineB.bus.waitForCommand("ORVA:LIST?", test::kRealLimitMs));
    const uint32_t listed = platform::tickCount();
    ASSERT_TRUE(test::eventually([] { return IsSerialProcessingBRunning() != 0; }));
    gEmptySearchMs = scaledSince(listed);
    gEmptySearchFromStartMs = scaledSince(started);
    gCountAfterEmptySearch = MeasurementSystem::instance().scanner.count();
    gEmptySearchCommands = gLineB.bus.receivedCommands();
    ASSERT_TRUE(test::startChannel('A', 2));
    // The bus records commands on its own thread: the search's last one may
    // still be on its way when the channel is running, and must not land in
    // a test's list.
    ASSERT_TRUE(gLineA.bus.waitForCommand("ORVA:INIT 10", test::kRealLimitMs));
  }
  void TearDown() override {
    EXPECT_TRUE(test::stopChannel('A'));
    EXPECT_TRUE(test::stopChannel('B'));
    gLineA.close();
    gLineB.close();
  }
};
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new TwoPortEnvironment);

MeasurementSystem& instrument() { return MeasurementSystem::instance(); }

class ScannerTwoPorts : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(instrument().scanner.count(), 2); }
  void TearDown() override {
    gLineB.bus.setScannerCount(0);
    if (IsSerialProcessingBRunning() == 0) {
      ASSERT_TRUE(test::stopChannel('B'));  // wait for an ending thread
      ASSERT_TRUE(test::startChannel('B', 5));
    }
    ASSERT_EQ(OrvalinkFind(), 1);
    ASSERT_EQ(instrument().scanner.count(), 2);
  }
};

bool searched(uint32_t port) { return instrument().scanner.portSearched(port); }

TEST_F(ScannerTwoPorts, ASearchThatFindsNothingEndsHalfASecondAfterTheListRequest) {
  // Two resets 250 ms apart and the list request 250 ms after the second,
  // then the 500 ms window: the window's full length is seen from the start.
  EXPECT_GE(gEmptySearchFromStartMs, 1000u);
  EXPECT_LT(gEmptySearchMs, 1500u);  // the window, one idle pass of the loop, and slack
  EXPECT_EQ(gCountAfterEmptySearch, 0);
  const std::vector<std::string> expected = {"ORVA:RST", "ORVA:RST", "ORVA:LIST?"};
  EXPECT_EQ(gEmptySearchCommands, expected);  // no "ORVA:INIT 10" after finding none
}

TEST_F(ScannerTwoPorts, ScannersOnTheOtherChannelsPortAreFoundAndServeBothChannels) {
  EXPECT_EQ(instrument().scanner.portCode(), 1u);
  EXPECT_TRUE(searched(2));
  EXPECT_TRUE(searched(5));
  EXPECT_EQ(gLineB.ask("ORVA:COUN?\r"), "2\r");
  EXPECT_EQ(gLineB.ask("SENS:CHAN 21;SENS:CHAN?\r"), "21\r");
  // Scanner commands go to channel A's port, not to B's.
  gLineA.bus.clearReceivedCommands();
  gLineB.bus.clearReceivedCommands();
  double value = 0.0;
  EXPECT_TRUE(test::queryRjcTemperature(instrument().scanner, 21, value));
  EXPECT_DOUBLE_EQ(value, 23.5);
  EXPECT_EQ(gLineA.bus.receivedCommands(), std::vector<std::string>{"ORVA:RJC:TEMP21?"});
  EXPECT_TRUE(gLineB.bus.receivedCommands().empty());
}

TEST_F(ScannerTwoPorts, ScannersOnBothPortsMakeEveryScannerChannelInvalid) {
  gLineB.bus.setScannerCount(1);
  ASSERT_EQ(OrvalinkFind(), 1);  // both running channels search again
  EXPECT_EQ(instrument().scanner.count(), -1);
  for (int32_t channel = 10; channel <= 47; ++channel) {
    EXPECT_EQ(instrument().validateChannel(channel), std::nullopt) << channel;
  }
  EXPECT_EQ(instrument().validateChannel(3), ChannelOwner{0});
  EXPECT_EQ(OrvalinkCount(), -1);
  EXPECT_EQ(dispatch("ORVA:COUN?\r"), "-1\r");
  EXPECT_EQ(dispatch("ORVA:SER1?\r"), "channel not found\r");
  EXPECT_EQ(dispatch("SENS:CHAN 10\r"), "Error: Channel does not exist\r");
  EXPECT_FALSE(test::closePositive(instrument().scanner, 10));
  // With the second line emptied, a new search finds the first line's again.
  gLineB.bus.setScannerCount(0);
  ASSERT_EQ(OrvalinkFind(), 1);
  EXPECT_EQ(instrument().scanner.count(), 2);
  EXPECT_EQ(instrument().scanner.portCode(), 1u);
  EXPECT_TRUE(test::closePositive(instrument().scanner, 10));
}

TEST_F(ScannerTwoPorts, AStoppedChannelDoesNotHoldUpTheWaitForTheSearch) {
  ASSERT_TRUE(test::stopChannel('B'));
  const uint32_t start = platform::tickCount();
  EXPECT_EQ(OrvalinkFind(), 1);  // only channel A runs, and it searches its port
  EXPECT_LT(scaledSince(start), 3000u);
  EXPECT_EQ(OrvalinkCount(), 2);
}

}  // namespace
}  // namespace varnex
