// Both serial channels with scanner lines: channel B on COM5, channel A on
// COM2. The tests run in file order and build on each other's state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MeasurementSystem.h"
#include "core/MeasurementSystem.h"
#include "platform/Time.h"
#include "scanner/ScannerRig.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

using test::dispatch;
using test::scaledSince;

test::ScannerLine gLineA;  // COM2
test::ScannerLine gLineB;  // COM5

class TwoPortEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    test::useFactoryCard();
    gLineA.bus.setScannerCount(2);
    ASSERT_TRUE(gLineA.open(2));
    ASSERT_TRUE(gLineB.open(5));  // no scanners on B at first
    MeasurementSystem::instance();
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

TEST(ScannerTwoPorts, ASearchThatFindsNothingEndsHalfASecondAfterTheListRequest) {
  ASSERT_EQ(StartSerialProcessingB(5), 1);
  ASSERT_TRUE(gLineB.bus.waitForCommand("ORVA:LIST?", test::kRealLimitMs));
  const uint32_t listed = platform::tickCount();
  ASSERT_TRUE(test::waitUntil([] { return IsSerialProcessingBRunning() != 0; }));
  const uint32_t searchTime = scaledSince(listed);
  EXPECT_GE(searchTime, 450u);   // the bus saw the request a moment after it was written
  EXPECT_LT(searchTime, 1500u);  // the window, one idle pass of the loop, and slack
  EXPECT_EQ(instrument().scannerCount.load(), 0);
  EXPECT_EQ(instrument().scannerPortCode.load(), 0u);
  EXPECT_EQ(instrument().scannerPort.load(), nullptr);
  EXPECT_EQ(instrument().searchedPorts[0].load(), 5u);
  const std::vector<std::string> expected = {"ORVA:RST", "ORVA:RST", "ORVA:LIST?"};
  EXPECT_EQ(gLineB.bus.receivedCommands(), expected);
  EXPECT_EQ(gLineB.ask("ORVA:COUN?\r"), "0\r");
}

TEST(ScannerTwoPorts, ScannersOnTheSecondChannelsPortAreFound) {
  ASSERT_TRUE(test::startChannel('A', 2));
  EXPECT_EQ(instrument().scannerCount.load(), 2);
  EXPECT_EQ(instrument().scannerPortCode.load(), 1u);
  EXPECT_EQ(instrument().searchedPorts[1].load(), 2u);
  EXPECT_EQ(gLineB.ask("ORVA:COUN?\r"), "2\r");
  EXPECT_EQ(gLineB.ask("SENS:CHAN 21;SENS:CHAN?\r"), "21\r");
  // Scanner commands go to channel A's port, not to B's.
  gLineA.bus.clearReceivedCommands();
  gLineB.bus.clearReceivedCommands();
  double value = 0.0;
  EXPECT_TRUE(instrument().queryScannerRjcTemperature(21, value));
  EXPECT_DOUBLE_EQ(value, 23.5);
  EXPECT_EQ(gLineA.bus.receivedCommands(), std::vector<std::string>{"ORVA:RJC:TEMP21?"});
  EXPECT_TRUE(gLineB.bus.receivedCommands().empty());
}

TEST(ScannerTwoPorts, ScannersOnBothPortsMakeEveryScannerChannelInvalid) {
  gLineB.bus.setScannerCount(1);
  ASSERT_EQ(OrvalinkFind(), 1);  // both running channels search again
  EXPECT_EQ(instrument().scannerCount.load(), -1);
  for (int32_t channel = 10; channel <= 47; ++channel) {
    EXPECT_EQ(instrument().validateChannel(channel), -1) << channel;
  }
  EXPECT_EQ(instrument().validateChannel(3), 0);
  EXPECT_EQ(OrvalinkCount(), -1);
  EXPECT_EQ(dispatch("ORVA:COUN?\r"), "-1\r");
  EXPECT_EQ(dispatch("ORVA:SER1?\r"), "channel not found\r");
  EXPECT_EQ(dispatch("SENS:CHAN 10\r"), "Error: Channel does not exist\r");
  EXPECT_FALSE(instrument().closeScannerPositive(10));
}

TEST(ScannerTwoPorts, WithTheSecondLineEmptiedANewSearchFindsTheFirstAgain) {
  gLineB.bus.setScannerCount(0);
  ASSERT_EQ(OrvalinkFind(), 1);
  EXPECT_EQ(instrument().scannerCount.load(), 2);
  EXPECT_EQ(instrument().scannerPortCode.load(), 1u);
  EXPECT_TRUE(instrument().closeScannerPositive(10));
}

TEST(ScannerTwoPorts, AStoppedChannelDoesNotHoldUpTheWaitForTheSearch) {
  ASSERT_TRUE(test::stopChannel('B'));
  const uint32_t start = platform::tickCount();
  EXPECT_EQ(OrvalinkFind(), 1);  // only channel A runs, and it searches its port
  EXPECT_LT(scaledSince(start), 3000u);
  EXPECT_EQ(OrvalinkCount(), 2);
}

}  // namespace
}  // namespace varnex
