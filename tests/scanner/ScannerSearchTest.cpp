// The scanner link on serial channel A (COM2) with simulated scanners on its
// line: the search, the identification replies, new searches, the
// transactions with their time-outs and the lines typed meanwhile, and the
// whole path from the computer's end of the line.
//
// One process, one instrument: every test leaves two scanners "SN-A"
// (version "2.1") and "SN-B" (version "3.0,beta") found on channel A.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MeasurementSystem.h"
#include "core/Instrument.h"
#include "platform/Settings.h"
#include "platform/Time.h"
#include "scanner/ScannerRig.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

using sim::ScannerReplyMode;
using sim::SimScanner;
using test::dispatch;
using test::eventually;
using test::scaledSince;

const std::vector<SimScanner> kTwoScanners = {{"SN-A", "2.1", 21.5}, {"SN-B", "3.0,beta", 24.25}};
const std::vector<std::string> kSearchCommands = {"ORVA:RST", "ORVA:RST", "ORVA:LIST?", "ORVA:INIT 10"};
const char* const kIdentification = "Ostrovan,Varnex,Not Specified,4.0.0\r";

test::ScannerLine gLine;

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new test::ChannelAEnvironment(gLine, [](sim::SimScannerBus& bus) { bus.setScanners(kTwoScanners); }));

MeasurementSystem& instrument() { return MeasurementSystem::instance(); }

std::string storedSerialNumber(int i) {
  return std::string(instrument().scanner.storedSerialNumber(static_cast<uint32_t>(i)).view());
}
std::string storedVersion(int i) {
  return std::string(instrument().scanner.storedVersion(static_cast<uint32_t>(i)).view());
}

// Each test ends on the line as it began: normal replies, no delay, the two
// scanners found again by a fresh search.
class ScannerSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(instrument().scanner.count(), 2);
    gLine.bus.clearReceivedCommands();
  }
  void TearDown() override {
    gLine.bus.setReplyMode(ScannerReplyMode::Normal);
    gLine.bus.setReplyDelay(0);
    gLine.bus.setIdentificationLines({});
    gLine.bus.setIdentificationSpacing(0);
    gLine.bus.setScanners(kTwoScanners);
    platform::sleepMs(600);  // let any late reply arrive and be read as a line
    gLine.bus.clearReceivedCommands();
    ASSERT_EQ(OrvalinkFind(), 1);
    ASSERT_EQ(instrument().scanner.count(), 2);
    ASSERT_TRUE(gLine.bus.waitForCommand("ORVA:INIT 10", test::kRealLimitMs));  // all of it recorded
    ASSERT_EQ(instrument().scanner.port() != nullptr, true);
    (void)gLine.computer->readFor(20);  // what the channel said meanwhile
  }
};

TEST_F(ScannerSearch, TheChannelsStartFindsTwoScannersAndKeepsAVersionWithItsComma) {
  // The search of the channel's start, made before the first test.
  EXPECT_EQ(instrument().scanner.count(), 2);
  EXPECT_EQ(storedSerialNumber(0), "SN-A");
  EXPECT_EQ(storedVersion(0), "2.1");
  EXPECT_EQ(storedSerialNumber(1), "SN-B");
  EXPECT_EQ(storedVersion(1), "3.0,beta");
  EXPECT_EQ(instrument().scanner.portCode(), 1u);  // COM2
  EXPECT_NE(instrument().scanner.port(), nullptr);
  EXPECT_EQ(instrument().scanner.serialChannelCount(), 1u);
  EXPECT_TRUE(instrument().scanner.portSearched(2));
  EXPECT_EQ(instrument().validateChannel(27), ChannelOwner{2});
  EXPECT_EQ(instrument().validateChannel(30), std::nullopt);
}

TEST_F(ScannerSearch, ANewSearchSendsResetsListAndInitInOrder) {
  ASSERT_EQ(OrvalinkFind(), 1);
  ASSERT_TRUE(gLine.bus.waitForCommand("ORVA:INIT 10", test::kRealLimitMs));
  EXPECT_EQ(gLine.bus.receivedCommands(), kSearchCommands);
}

TEST_F(ScannerSearch, IdentificationRepliesForPresentAndAbsentScanners) {
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      {"ORVA:COUN?\r", "2\r"},
      {"ORVA:SER?\r", "SN-A\r"},  // no digits: scanner 1
      {"ORVA:SER2?\r", "SN-B\r"},
      {"ORVA:VERS1?\r", "2.1\r"},
      {"ORVA:VERS2?\r", "3.0,beta\r"},
      {"ORVA:SER3?\r", "channel not found\r"},
      {"ORVA:VERS4?\r", "channel not found\r"},
      {"ORVA:SER5?\r", "channel not found\r"},
      {"ORVA:PORT?\r", "1\r"},
      {"ORVA:LIST?\r", kIdentification},
      {"ORVA:SER2?;ORVA:VERS2?;ORVA:COUN?\r", "SN-B\r3.0,beta\r2\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(dispatch(c.line), c.reply) << c.line;
  EXPECT_EQ(dispatch("*IDN?\r"), kIdentification);
}

TEST_F(ScannerSearch, IdentificationExportsAppendWithinTheCapacityGiven) {
  struct Case {
    int32_t (*get)(uint32_t, char*, uint32_t*);
    uint32_t index;
    uint32_t capacity;
    int32_t result;
    const char* text;  // the buffer held "x:" before
  };
  const Case cases[] = {
      {GetScannerSerialNumber, 1, 5, 0, "x:SN"},  // fits by the text's own length; the append is cut
      {GetScannerSerialNumber, 1, 4, -1, "x:"},
      {GetScannerSerialNumber, 1, 64, 0, "x:SN-B"},
      {GetScannerVersion, 1, 64, 0, "x:3.0,beta"},
      {GetScannerVersion, 1, 8, -1, "x:"},
      {GetScannerSerialNumber, 2, 64, -2, "x:channel not found"},
      {GetScannerVersion, 4, 64, -2, "x:channel not found"},
  };
  for (const Case& c : cases) {
    char buffer[64] = "x:";
    uint32_t capacity = c.capacity;
    EXPECT_EQ(c.get(c.index, buffer, &capacity), c.result) << c.index << "/" << c.capacity;
    EXPECT_STREQ(buffer, c.text) << c.index << "/" << c.capacity;
  }
  EXPECT_EQ(OrvalinkCount(), 2);
}

TEST_F(ScannerSearch, FindOverTheLineMakesTheChannelSearchOnItsNextPass) {
  EXPECT_EQ(gLine.ask("ORVA:FIND;*IDN?\r"), kIdentification);
  ASSERT_TRUE(gLine.bus.waitForCommand("ORVA:INIT 10", test::kRealLimitMs));
  EXPECT_EQ(gLine.bus.receivedCommands(), kSearchCommands);
  EXPECT_EQ(gLine.ask("ORVA:COUN?\r"), "2\r");
}

TEST_F(ScannerSearch, LinesThatAreNotScannersAreHandedToTheCommandChannel) {
  gLine.bus.setIdentificationLines({
      "Ostrovan,ORVALINK,WRONG-CASE,1",
      "Ostrovan,Orvalinks,EXTRA,1",
      "ostrovan,Orvalink,LOWER,1",
      "Ostrovan,Orvalink,S1,1.0,beta",
      "*IDN?",
      "Ostrovan,Orvalink",  // missing commas: serial and version are "Orvalink"
      "Ostrovan",
  });
  ASSERT_EQ(OrvalinkFind(), 1);
  EXPECT_EQ(instrument().scanner.count(), 2);
  EXPECT_EQ(storedSerialNumber(0), "S1");
  EXPECT_EQ(storedVersion(0), "1.0,beta");
  EXPECT_EQ(storedSerialNumber(1), "Orvalink");
  EXPECT_EQ(storedVersion(1), "Orvalink");
  // Every other line is a command line for the channel, run after the search
  // in the order it came.
  EXPECT_EQ(gLine.computer->readLines(5, test::kRealLimitMs), std::string("Error: UNKNOWN COMMAND\r")
                                                                  .append("Error: UNKNOWN COMMAND\r")
                                                                  .append("Error: UNKNOWN COMMAND\r")
                                                                  .append(kIdentification)
                                                                  .append("Error: UNKNOWN COMMAND\r"));
}

TEST_F(ScannerSearch, CommandLinesTypedDuringASearchRunAfterItInOrder) {
  ASSERT_EQ(dispatch("ORVA:FIND\r"), "");
  ASSERT_TRUE(gLine.bus.waitForCommand("ORVA:LIST?", test::kRealLimitMs));
  ASSERT_TRUE(gLine.computer->write("SENS:CHAN 21\r*IDN?\rSENS:CHAN?\r"));
  ASSERT_TRUE(gLine.bus.waitForCommand("ORVA:INIT 10", test::kRealLimitMs));
  EXPECT_EQ(instrument().scanner.count(), 2);
  EXPECT_EQ(gLine.computer->readLines(2, test::kRealLimitMs), std::string(kIdentification) + "21\r");
  EXPECT_EQ(gLine.ask("SENS:CHAN 1;SENS:CHAN?\r"), "1\r");
}

TEST_F(ScannerSearch, MoreThanFourScannersAnsweringGiveFour) {
  gLine.bus.setScannerCount(6);
  ASSERT_EQ(OrvalinkFind(), 1);
  EXPECT_EQ(instrument().scanner.count(), 4);
  EXPECT_EQ(storedSerialNumber(3), "SIM-0004");
  EXPECT_EQ(instrument().validateChannel(47), ChannelOwner{4});
  EXPECT_EQ(dispatch("ORVA:SER4?\r"), "SIM-0004\r");
}

TEST_F(ScannerSearch, TheListWindowRestartsWithEachAcceptedLine) {
  // Three lines 300 ms apart: 600 ms in all, more than one 500 ms window.
  gLine.bus.setScannerCount(3);
  gLine.bus.setIdentificationSpacing(300);
  ASSERT_EQ(OrvalinkFind(), 1);
  EXPECT_EQ(instrument().scanner.count(), 3);
  EXPECT_EQ(storedSerialNumber(2), "SIM-0003");
}

TEST_F(ScannerSearch, ASearchThatFindsNothingLeavesCountZeroAndSendsNoInit) {
  gLine.bus.setReplyMode(ScannerReplyMode::Silent);
  ASSERT_EQ(OrvalinkFind(), 1);
  EXPECT_EQ(instrument().scanner.count(), 0);
  EXPECT_EQ(instrument().validateChannel(10), std::nullopt);
  EXPECT_EQ(dispatch("ORVA:SER1?\r"), "channel not found\r");
  EXPECT_EQ(dispatch("SENS:CHAN 10\r"), "Error: Channel does not exist\r");
  const std::vector<std::string> expected = {"ORVA:RST", "ORVA:RST", "ORVA:LIST?"};
  EXPECT_EQ(gLine.bus.receivedCommands(), expected);
}

TEST_F(ScannerSearch, ScannerCommandsReachThePresentScannersWithTheirReplies) {
  ScannerLink& link = instrument().scanner;
  const platform::MutexGuard guard(link.measurementLock());
  EXPECT_TRUE(link.closePositiveLocked(23));
  EXPECT_TRUE(link.closeNegativeLocked(10));
  EXPECT_TRUE(link.closeThreeWireLocked(27));
  EXPECT_TRUE(link.openChannelLocked(23));
  EXPECT_TRUE(link.storeRjcOffsetLocked(12, 0.25));
  double value = 0.0;
  EXPECT_TRUE(link.queryRjcTemperatureLocked(21, value));
  EXPECT_DOUBLE_EQ(value, 24.25);
  EXPECT_TRUE(link.queryRjcOffsetLocked(12, value));
  EXPECT_DOUBLE_EQ(value, 0.25);
  // Channel 31 belongs to no found scanner: nothing goes out.
  const uint32_t start = platform::tickCount();
  EXPECT_FALSE(link.closePositiveLocked(31));
  EXPECT_FALSE(link.queryRjcTemperatureLocked(18, value));
  EXPECT_LT(scaledSince(start), 1000u);  // no transaction's time-out (1000 ms at the least) waited
  const std::vector<std::string> expected = {"ORVA:CLOS23 POS", "ORVA:CLOS10 NEG",          "ORVA:CLOS27 3WIR",
                                             "ORVA:OPEN23",     "ORVA:RJC:OFFS12 0.250000", "ORVA:RJC:TEMP21?",
                                             "ORVA:RJC:OFFS12?"};
  EXPECT_EQ(gLine.bus.receivedCommands(), expected);
  EXPECT_DOUBLE_EQ(gLine.bus.storedOffset(12), 0.25);
}

TEST_F(ScannerSearch, ATransactionWaitsOneSecondPerScannerNumber) {
  gLine.bus.setReplyMode(ScannerReplyMode::Silent);
  ASSERT_EQ(dispatch("TEST:FORC:SCAN 4\r"), "");  // scanner 3 valid, the port unchanged
  struct Case {
    int32_t channel;
    uint32_t timeoutMs;
  };
  for (const Case c : {Case{10, 1000}, Case{23, 2000}, Case{30, 3000}}) {
    const uint32_t start = platform::tickCount();
    EXPECT_FALSE(test::closePositive(instrument().scanner, c.channel)) << c.channel;
    const uint32_t waited = scaledSince(start);
    EXPECT_GE(waited, c.timeoutMs) << c.channel;
    EXPECT_LT(waited, c.timeoutMs + 900) << c.channel;
  }
}

// Initiate's three codes on a scanner channel: 1 measured, -1 when the
// scanner did not acknowledge its close twice (the stored reading becomes
// 0.0), 0 for a range it cannot measure (nothing is sent to the scanner).
TEST_F(ScannerSearch, InitiateOnAScannerChannelGivesEachOfItsCodes) {
  ASSERT_EQ(SetChannel(12), 1);
  SetUnits(2);  // resistance
  ASSERT_EQ(SetWires(4), 1);
  SetRange(1);
  ASSERT_EQ(Initiate(), 1);
  ASSERT_EQ(dispatch("TEST:FORC 5.5\r"), "");  // a reading to tell from the 0.0 of a failure
  ASSERT_EQ(Initiate(), 1);
  ASSERT_EQ(dispatch("TEST:FORC CLE\r"), "");
  double value = -1.0;
  GetResult(&value);
  EXPECT_EQ(value, 5.5);

  gLine.bus.setReplyMode(ScannerReplyMode::Silent);
  gLine.bus.clearReceivedCommands();
  EXPECT_EQ(Initiate(), -1);
  GetResult(&value);
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(gLine.bus.receivedCommands(), (std::vector<std::string>{"ORVA:CLOS12 POS", "ORVA:CLOS12 POS"}));

  gLine.bus.clearReceivedCommands();
  SetRange(6);
  EXPECT_EQ(Initiate(), 0);
  EXPECT_TRUE(gLine.bus.receivedCommands().empty());
  SetRange(1);
}

TEST_F(ScannerSearch, ALateReplyFailsTheTransaction) {
  gLine.bus.setReplyDelay(1500);
  const uint32_t start = platform::tickCount();
  double value = 0.0;
  EXPECT_FALSE(test::queryRjcTemperature(instrument().scanner, 10, value));
  EXPECT_GE(scaledSince(start), 1000u);
  // Answered in time, the same query succeeds.
  platform::sleepMs(1000);
  gLine.bus.setReplyDelay(200);
  EXPECT_TRUE(test::queryRjcTemperature(instrument().scanner, 10, value));
  EXPECT_DOUBLE_EQ(value, 21.5);
}

TEST_F(ScannerSearch, GarbageDuringATransactionIsQueuedAndReadAsACommandLine) {
  gLine.bus.setReplyMode(ScannerReplyMode::Garbage);
  gLine.bus.setGarbage("23.5 X");
  double value = 0.0;
  EXPECT_FALSE(test::queryRjcTemperature(instrument().scanner, 10, value));
  // The garbage line was set aside, then read by the channel as a command.
  EXPECT_EQ(gLine.computer->readLines(1, test::kRealLimitMs), "Error: UNKNOWN COMMAND\r");
}

TEST_F(ScannerSearch, LinesTypedDuringATransactionRunAfterItInOrder) {
  const uint32_t delayMs = 600;  // the scanner's reply comes this long after the command
  gLine.bus.setReplyDelay(delayMs);
  using Clock = std::chrono::steady_clock;
  Clock::time_point firstReplyAt{};
  std::string replies;
  std::thread computer([&] {
    if (!gLine.bus.waitForCommand("ORVA:CLOS20 POS", test::kRealLimitMs)) return;
    if (!gLine.computer->write("*IDN?\rORVA:PORT?\rSENS:CHAN 27\rSENS:CHAN?\r")) return;
    replies = gLine.computer->readLines(1, test::kRealLimitMs);
    firstReplyAt = Clock::now();
    replies += gLine.computer->readLines(2, test::kRealLimitMs);
  });
  bool closed = false;
  // Before the command goes out, so before the scanner's reply is scheduled.
  const Clock::time_point commandAt = Clock::now();
  {
    // As a measurement does it: the transaction under the measurement lock.
    ScannerLink& link = instrument().scanner;
    const platform::MutexGuard guard(link.measurementLock());
    closed = link.closePositiveLocked(20);
  }
  computer.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(replies, std::string(kIdentification) + "1\r27\r");
  // The lines, typed once the scanner had the command, waited in the port's
  // queue until the scanner had replied.
  const double waitedMs = std::chrono::duration<double, std::milli>(firstReplyAt - commandAt).count();
  EXPECT_GE(waitedMs, 0.8 * delayMs / platform::timeScale());
}

// The whole path from the computer's end of the line.
TEST_F(ScannerSearch, FromTheComputerTwoScannersAreCountedNamedAndTheirChannelsSelectable) {
  EXPECT_EQ(gLine.ask("ORVA:COUN?\r"), "2\r");
  EXPECT_EQ(gLine.ask("ORVA:SER2?\r"), "SN-B\r");
  EXPECT_EQ(gLine.ask("SENS:CHAN 27;SENS:CHAN?\r"), "27\r");
  EXPECT_EQ(gLine.ask("SENS:CHAN 31;SENS:CHAN?\r", 2), "Error: Channel does not exist\r27\r");
}

// Kept last (tests run in file order): it restarts the channel, which
// releases the scanner port until the next search.
TEST_F(ScannerSearch, ARestartedChannelDoesNotSearchItsPortAgain) {
  ASSERT_TRUE(test::stopChannel('A'));
  EXPECT_EQ(instrument().scanner.port(), nullptr);  // released with the port
  gLine.bus.clearReceivedCommands();
  ASSERT_TRUE(test::startChannel('A', 2));
  EXPECT_EQ(gLine.ask("*IDN?\r"), kIdentification);
  EXPECT_TRUE(gLine.bus.receivedCommands().empty());
  EXPECT_EQ(instrument().scanner.count(), 2);
  EXPECT_EQ(instrument().scanner.serialChannelCount(), 2u);
  // The search is complete for the running channel, so the count answers at once.
  const uint32_t start = platform::tickCount();
  EXPECT_EQ(OrvalinkCount(), 2);
  EXPECT_LT(scaledSince(start), 1000u);
  // Without the port no scanner command goes out; a new search links it again.
  EXPECT_FALSE(test::closePositive(instrument().scanner, 10));
}

}  // namespace
}  // namespace varnex
