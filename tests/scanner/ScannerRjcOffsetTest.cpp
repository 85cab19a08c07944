// A scanner channel's RJC offset on serial channel A (COM2) with two
// simulated scanners on its line: the ORVAlink:RJC:OFFSet commands and the
// RJC-offset exports reach the scanner of the channel, the limit and the
// channel are checked before anything is sent, and a silent scanner fails
// after two attempts. The offsets live in the scanners: no history line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MeasurementSystem.h"
#include "calibration/HistoryFile.h"
#include "core/Instrument.h"
#include "platform/Settings.h"
#include "platform/Time.h"
#include "scanner/ScannerRig.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

using sim::ScannerReplyMode;
using test::dispatch;
using test::scaledSince;

const char* const kRefused = "Error: channel not found or offset out of limits\r";
const char* const kNotFound = "Error: channel not found\r";

test::ScannerLine gLine;

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new test::ChannelAEnvironment(gLine, [](sim::SimScannerBus& bus) { bus.setScannerCount(2); }));

Calibration& calibration() { return MeasurementSystem::instance().calibration; }

class ScannerRjcOffset : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MeasurementSystem::instance().scanner.count(), 2);
    calibration().unlockCalibration();
    gLine.bus.clearReceivedCommands();
  }
  void TearDown() override {
    gLine.bus.setReplyMode(ScannerReplyMode::Normal);
    calibration().lockCalibration();
    (void)gLine.computer->readFor(20);  // what the channel said meanwhile
  }
};

TEST_F(ScannerRjcOffset, CommandsAndExportsReachTheChannelsScanner) {
  EXPECT_EQ(dispatch("ORVA:RJC:OFFS12 0.25"), "");
  EXPECT_EQ(gLine.bus.receivedCommands(), std::vector<std::string>{"ORVA:RJC:OFFS12 0.250000"});
  EXPECT_EQ(gLine.bus.storedOffset(12), 0.25);
  EXPECT_EQ(dispatch("ORVA:RJC:OFFS12?"), "0.250\r");
  double offset = 0.0;
  EXPECT_EQ(GetRJCOffset(12, &offset), 1);
  EXPECT_EQ(offset, 0.25);

  const double low = -10.0;
  EXPECT_EQ(SetRJCOffset(27, &low, "unused", "", ""), 1);
  EXPECT_EQ(gLine.bus.storedOffset(27), -10.0);
  EXPECT_EQ(dispatch("ORVA:RJC:OFFS27?"), "-10.000\r");

  // The internal offset and the history are not touched.
  EXPECT_EQ(dispatch("CAL:RJC:OFFS?"), "0.00000000\r");
  EXPECT_EQ(calibration().record().calibrationStatus(), 0u);
  EXPECT_TRUE(test::recordLines(platform::cardRoot()).empty());
}

// Nothing goes on the line for an offset out of limits, a channel of no
// found scanner, or while the calibration is locked.
TEST_F(ScannerRjcOffset, RefusedBeforeAnythingIsSent) {
  const test::LineCase cases[] = {
      {"ORVA:RJC:OFFS12 10.01", kRefused}, {"ORVA:RJC:OFFS21 -10.5", kRefused},
      {"ORVA:RJC:OFFS31 1.0", kRefused},  // scanner 3 was not found
      {"ORVA:RJC:OFFS18 1.0", kRefused},  // no input 8
      {"ORVA:RJC:OFFS31?", kNotFound},     {"ORVA:RJC:OFFS5 1.0", "\r"},
  };
  for (const test::LineCase& c : cases) EXPECT_EQ(dispatch(c.line), c.reply) << c.line;
  const double tooLarge = 10.01;
  EXPECT_EQ(SetRJCOffset(12, &tooLarge, "", "", ""), 0);
  calibration().lockCalibration();
  EXPECT_EQ(dispatch("ORVA:RJC:OFFS12 1.0"), "Calibration Locked\r");
  EXPECT_TRUE(gLine.bus.receivedCommands().empty());
}

// Scanner 2 waits 2000 ms for each of its two attempts.
TEST_F(ScannerRjcOffset, ASilentScannerFailsAfterTwoAttempts) {
  gLine.bus.setReplyMode(ScannerReplyMode::Silent);
  uint32_t start = platform::tickCount();
  EXPECT_EQ(dispatch("ORVA:RJC:OFFS22 1.5"), kRefused);
  EXPECT_GE(scaledSince(start), 4000u);
  const std::vector<std::string> twice = {"ORVA:RJC:OFFS22 1.500000", "ORVA:RJC:OFFS22 1.500000"};
  EXPECT_EQ(gLine.bus.receivedCommands(), twice);

  gLine.bus.clearReceivedCommands();
  start = platform::tickCount();
  EXPECT_EQ(dispatch("CAL:NAM?;ORVA:RJC:OFFS22?"), std::string("Not Specified\r") + kNotFound);
  EXPECT_GE(scaledSince(start), 4000u);
  EXPECT_EQ(gLine.bus.receivedCommands(), (std::vector<std::string>{"ORVA:RJC:OFFS22?", "ORVA:RJC:OFFS22?"}));
  double offset = 7.0;
  EXPECT_EQ(GetRJCOffset(22, &offset), 0);
  EXPECT_EQ(offset, 7.0);
  const double value = 1.0;
  EXPECT_EQ(SetRJCOffset(22, &value, "", "", ""), 0);
}

}  // namespace
}  // namespace varnex
