// The simulated scanner line on its own: a test plays the instrument on one
// pseudo-terminal and the computer on the other.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/Settings.h"
#include "sim/scanners/SimScannerBus.h"
#include "support/PseudoTerminal.h"

namespace varnex {
namespace {

using sim::ScannerReplyMode;
using sim::SimScannerBus;
using test::PtyEnd;

constexpr int kWaitMs = 2000;  // real-time limit for an answer that must come

int openDescriptorCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

class SimScannerBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(bus.start(&error)) << error;
    instrument = std::make_unique<PtyEnd>(bus.instrumentDevicePath());
    computer = std::make_unique<PtyEnd>(bus.computerDevicePath());
    ASSERT_TRUE(instrument->isOpen());
    ASSERT_TRUE(computer->isOpen());
  }

  SimScannerBus bus;
  std::unique_ptr<PtyEnd> instrument;
  std::unique_ptr<PtyEnd> computer;
};

TEST_F(SimScannerBusTest, ListRequestIsAnsweredWithOneIdentificationLinePerScanner) {
  bus.setScannerCount(2);
  ASSERT_TRUE(instrument->write("ORVA:RST\rORVA:LIST?\r"));
  EXPECT_EQ(instrument->readLines(2, kWaitMs), "Ostrovan,Orvalink,SIM-0001,1.00\rOstrovan,Orvalink,SIM-0002,1.01\r");
  EXPECT_EQ(bus.receivedCommands(), (std::vector<std::string>{"ORVA:RST", "ORVA:LIST?"}));
}

TEST_F(SimScannerBusTest, ConfiguredIdentificationLinesReplaceTheScannersOwn) {
  bus.setScannerCount(1);
  bus.setIdentificationLines({"Ostrovan,ORVALINK,X,1", "Ostrovan,Orvalink,S,1.0,beta\r"});
  ASSERT_TRUE(instrument->write("ORVA:LIST?\r"));
  EXPECT_EQ(instrument->readLines(2, kWaitMs), "Ostrovan,ORVALINK,X,1\rOstrovan,Orvalink,S,1.0,beta\r");
}

TEST_F(SimScannerBusTest, ScannerCommandsGetTheirRepliesFromThePresentScannersOnly) {
  bus.setScannerCount(2);
  bus.setScanners({{"A", "1", 21.25}, {"B", "2", 24.5}});
  struct Case {
    const char* command;
    const char* reply;  // nullptr: no reply at all
  };
  const Case cases[] = {
      {"ORVA:CLOS23 POS\r", "\r"},     {"ORVA:CLOS10 NEG\r", "\r"},     {"ORVA:CLOS27 3WIR\r", "\r"},
      {"ORVA:OPEN12\r", "\r"},         {"ORVA:RJC:TEMP23?\r", "24.500\r"}, {"ORVA:RJC:TEMP10?\r", "21.250\r"},
      {"ORVA:RJC:OFFS12 0.250000\r", "\r"}, {"ORVA:RJC:OFFS12?\r", "0.250000\r"},
      {"ORVA:CLOS31 POS\r", nullptr},  {"ORVA:OPEN18\r", nullptr},     {"ORVA:CLOS23 SIDEWAYS\r", nullptr},
      {"ORVA:INIT 10\r", nullptr},     {"ORVA:RJC:TEMP30?\r", nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(instrument->write(c.command));
    if (c.reply != nullptr) {
      EXPECT_EQ(instrument->readLines(1, kWaitMs), c.reply) << c.command;
    } else {
      EXPECT_EQ(instrument->readFor(60), "") << c.command;
    }
  }
  EXPECT_DOUBLE_EQ(bus.storedOffset(12), 0.25);
  EXPECT_EQ(bus.receivedCommands().size(), std::size(cases));
}

TEST_F(SimScannerBusTest, OtherLinesPassBetweenInstrumentAndComputerInOrder) {
  bus.setScannerCount(1);
  ASSERT_TRUE(computer->write("*IDN?\rSENS:CHAN 10\r"));
  EXPECT_EQ(instrument->readLines(2, kWaitMs), "*IDN?\rSENS:CHAN 10\r");
  // Replies of the instrument, a scanner command between them, and a reply
  // that merely begins like one.
  ASSERT_TRUE(instrument->write("Ostrovan,Varnex\rORVA:CLOS10 POS\rORVX\r\r"));
  EXPECT_EQ(computer->readLines(3, kWaitMs), "Ostrovan,Varnex\rORVX\r\r");
  EXPECT_EQ(instrument->readLines(1, kWaitMs), "\r");
  EXPECT_EQ(bus.receivedCommands(), (std::vector<std::string>{"ORVA:CLOS10 POS"}));
}

TEST_F(SimScannerBusTest, ReplyModesSilenceGarbleOrDelayTheReplies) {
  bus.setScannerCount(1);
  bus.setReplyMode(ScannerReplyMode::Silent);
  ASSERT_TRUE(instrument->write("ORVA:LIST?\rORVA:CLOS10 POS\r"));
  EXPECT_EQ(instrument->readFor(100), "");

  bus.setReplyMode(ScannerReplyMode::Garbage);
  bus.setGarbage("23.5 X");
  ASSERT_TRUE(instrument->write("ORVA:RJC:TEMP10?\r"));
  EXPECT_EQ(instrument->readLines(1, kWaitMs), "23.5 X\r");

  bus.setReplyMode(ScannerReplyMode::Normal);
  const uint32_t delayMs = 2000;  // instrument milliseconds
  bus.setReplyDelay(delayMs);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(instrument->write("ORVA:OPEN10\r"));
  EXPECT_EQ(instrument->readLines(1, kWaitMs + 5000), "\r");
  const double realMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(realMs, 0.9 * delayMs / platform::timeScale());
}

TEST_F(SimScannerBusTest, TypingOnTheComputerSideIsNotHeldUpByADelayedReply) {
  bus.setScannerCount(1);
  bus.setReplyDelay(20000);  // 1 s real at the default scale
  ASSERT_TRUE(instrument->write("ORVA:OPEN10\r"));
  ASSERT_TRUE(bus.waitForCommand("ORVA:OPEN10", kWaitMs));
  ASSERT_TRUE(computer->write("*IDN?\r"));
  EXPECT_EQ(instrument->readLines(1, 500), "*IDN?\r");
}

TEST(SimScannerBusLifecycle, StopEndsTheThreadAndClosesEveryDescriptor) {
  const int before = openDescriptorCount();
  {
    SimScannerBus bus;
    ASSERT_TRUE(bus.start());
    EXPECT_TRUE(bus.running());
    const std::string path = bus.instrumentDevicePath();
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_FALSE(bus.start());  // already running
    bus.stop();
    EXPECT_FALSE(bus.running());
    EXPECT_EQ(openDescriptorCount(), before);
    bus.stop();  // twice is harmless
    ASSERT_TRUE(bus.start());  // and a stopped bus starts again
  }
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST(SimScannerBusLifecycle, ExportAsComPortPointsTheComSettingAtTheInstrumentSide) {
  SimScannerBus bus;
  EXPECT_FALSE(bus.exportAsComPort(7));  // no device before start
  ASSERT_TRUE(bus.start());
  ASSERT_TRUE(bus.exportAsComPort(7));
  EXPECT_EQ(platform::comDevicePath(7), bus.instrumentDevicePath());
  ::unsetenv("VARNEX_COM7");
}

}  // namespace
}  // namespace varnex
