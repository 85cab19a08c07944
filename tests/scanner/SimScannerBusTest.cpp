// The simulated scanner line on its own: a test plays the instrument on one
// pseudo-terminal and the computer on the other.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Settings.h"
#include "sim/SequenceDriver.h"
#include "sim/board/SimBoard.h"
#include "sim/scanners/SimScannerBus.h"
#include "support/PseudoTerminal.h"

namespace varnex {
namespace {

using sim::ScannerReplyMode;
using sim::SimScannerBus;
using test::PtyEnd;

// Checks a simulated scanner line that sits between two pseudo-terminals, with the test playing
// the instrument on one and the computer on the other. What the instrument side writes is sorted:
// scanner commands are recorded and answered by the bus, other lines go on to the computer side.
// One group of tests adds the simulated board, so that a closed scanner channel shows up as a
// changed measurement on input 2. Another starts and stops the bus without the fixture. The bus
// must be running before its device paths can be opened, and replies are read with a real-time
// limit.
constexpr int kWaitMs = 2000;  // real-time limit for an answer that must come

// The number is only good for comparing with another call: it includes the entries "." and ".."
// and the descriptor that opendir itself holds. It is 0 when the directory cannot be opened.
int openDescriptorCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

// The bus is declared first, so it is destroyed last, after both terminal ends that were opened on
// its devices.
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
  // Commands are recorded in the order they arrived and without their carriage return.
  EXPECT_EQ(bus.receivedCommands(), (std::vector<std::string>{"ORVA:RST", "ORVA:LIST?"}));
}

TEST_F(SimScannerBusTest, ConfiguredIdentificationLinesReplaceTheScannersOwn) {
  bus.setScannerCount(1);
  // Two lines come back although only one scanner is set, so the configured lines decide the
  // number of replies. The second already ends in a carriage return and does not get another.
  bus.setIdentificationLines({"Ostrovan,ORVALINK,X,1", "Ostrovan,Orvalink,S,1.0,beta\r"});
  ASSERT_TRUE(instrument->write("ORVA:LIST?\r"));
  EXPECT_EQ(instrument->readLines(2, kWaitMs), "Ostrovan,ORVALINK,X,1\rOstrovan,Orvalink,S,1.0,beta\r");
}

TEST_F(SimScannerBusTest, ScannerCommandsGetTheirRepliesFromThePresentScannersOnly) {
  bus.setScannerCount(2);
  // The tens digit of a channel picks the scanner: 23 reads 24.5 from the second, 10 reads 21.25
  // from the first. With two scanners 31 has no owner, and 18 lies beyond the channels of the
  // first.
  bus.setScanners({{"A", "1", 21.25}, {"B", "2", 24.5}});
  struct Case {
    const char* command;
    const char* reply;  // nullptr: no reply at all
  };
  const Case cases[] = {
      {"ORVA:CLOS23 POS\r", "\r"},          {"ORVA:CLOS10 NEG\r", "\r"},
      {"ORVA:CLOS27 3WIR\r", "\r"},         {"ORVA:OPEN12\r", "\r"},
      {"ORVA:RJC:TEMP23?\r", "24.500\r"},   {"ORVA:RJC:TEMP10?\r", "21.250\r"},
      {"ORVA:RJC:OFFS12 0.250000\r", "\r"}, {"ORVA:RJC:OFFS12?\r", "0.250000\r"},
      {"ORVA:CLOS31 POS\r", nullptr},       {"ORVA:OPEN18\r", nullptr},
      {"ORVA:CLOS23 SIDEWAYS\r", nullptr},  {"ORVA:INIT 10\r", nullptr},
      {"ORVA:RJC:TEMP30?\r", nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(instrument->write(c.command));
    if (c.reply != nullptr) {
      EXPECT_EQ(instrument->readLines(1, kWaitMs), c.reply) << c.command;
    } else {
      // Once the bus has taken the command, nothing comes back.
      const std::string taken(c.command, std::strlen(c.command) - 1);
      // The command is looked up without its last character, the carriage return, because the bus
      // records it that way.
      EXPECT_TRUE(bus.waitForCommand(taken, kWaitMs)) << c.command;
      EXPECT_EQ(instrument->readFor(60), "") << c.command;
    }
  }
  EXPECT_DOUBLE_EQ(bus.storedOffset(12), 0.25);
  // Commands that got no reply are recorded too, so the list is as long as the table.
  EXPECT_EQ(bus.receivedCommands().size(), std::size(cases));
}

TEST_F(SimScannerBusTest, OtherLinesPassBetweenInstrumentAndComputerInOrder) {
  bus.setScannerCount(1);
  ASSERT_TRUE(computer->write("*IDN?\rSENS:CHAN 10\r"));
  EXPECT_EQ(instrument->readLines(2, kWaitMs), "*IDN?\rSENS:CHAN 10\r");
  // Replies of the instrument, a scanner command between them, and a reply
  // that merely begins like one.
  ASSERT_TRUE(instrument->write("Ostrovan,Varnex\rORVA:CLOS10 POS\rORVX\r\r"));
  // The third line is the empty one, a lone carriage return. The scanner command between the
  // replies is missing here, and its answer goes back to the instrument below.
  EXPECT_EQ(computer->readLines(3, kWaitMs), "Ostrovan,Varnex\rORVX\r\r");
  EXPECT_EQ(instrument->readLines(1, kWaitMs), "\r");
  EXPECT_EQ(bus.receivedCommands(), (std::vector<std::string>{"ORVA:CLOS10 POS"}));
}

TEST_F(SimScannerBusTest, ReplyModesSilenceGarbleOrDelayTheReplies) {
  bus.setScannerCount(1);
  bus.setReplyMode(ScannerReplyMode::Silent);
  ASSERT_TRUE(instrument->write("ORVA:LIST?\rORVA:CLOS10 POS\r"));
  // The mode in force when the bus takes a command decides its reply: the
  // next mode is set only once both commands are taken.
  ASSERT_TRUE(bus.waitForCommand("ORVA:CLOS10 POS", kWaitMs));
  EXPECT_EQ(instrument->readFor(100), "");

  bus.setReplyMode(ScannerReplyMode::Garbage);
  bus.setGarbage("23.5 X");
  ASSERT_TRUE(instrument->write("ORVA:RJC:TEMP10?\r"));
  // The bus adds the carriage return to the garbage text.
  EXPECT_EQ(instrument->readLines(1, kWaitMs), "23.5 X\r");

  bus.setReplyMode(ScannerReplyMode::Normal);
  const uint32_t delayMs = 2000;  // instrument milliseconds
  bus.setReplyDelay(delayMs);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(instrument->write("ORVA:OPEN10\r"));
  EXPECT_EQ(instrument->readLines(1, kWaitMs + 5000), "\r");
  const double realMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // The delay counts in instrument time, so it is divided by the time scale: at a scale of 20,
  // 2000 ms become 100 ms real, and at least 90 ms must have passed.
  EXPECT_GE(realMs, 0.9 * delayMs / platform::timeScale());
}

TEST_F(SimScannerBusTest, TypingOnTheComputerSideIsNotHeldUpByADelayedReply) {
  bus.setScannerCount(1);
  // The reply is due 10 s (real, at the suite's scale) after its command:
  // the typed line comes through long before, however slow the machine.
  bus.setReplyDelay(200000);
  ASSERT_TRUE(instrument->write("ORVA:OPEN10\r"));
  // The reply must already be pending when the computer types, otherwise nothing would be there to
  // hold the line up.
  ASSERT_TRUE(bus.waitForCommand("ORVA:OPEN10", kWaitMs));
  ASSERT_TRUE(computer->write("*IDN?\r"));
  EXPECT_EQ(instrument->readLines(1, 5000), "*IDN?\r");
}

// The scanners' common output on input 2 of the simulated board: measured
// through the scanner commands of the measurement sequences, sent on the line.
class ScannerInputTwo : public SimScannerBusTest {
 protected:
  // The base set-up comes first because the scanner callback writes to the instrument end it
  // opens. Each resistance differs (10, 20 and 30 ohms), so a reading tells which channel is
  // connected.
  void SetUp() override {
    SimScannerBusTest::SetUp();
    sim::reset();
    bus.setScannerCount(2);
    ASSERT_TRUE(sim::setResistance(2, 10.0));
    ASSERT_TRUE(sim::setResistance(12, 20.0));
    ASSERT_TRUE(sim::setResistance(23, 30.0));
    ASSERT_TRUE(sim::setWires(23, 3));
    ASSERT_TRUE(sim::setLead(23, 0.5));
    ASSERT_TRUE(sim::setVoltage(12, 0.004));
    // A scanner command counts as done only when a bare carriage return comes back. Any other
    // text, or no answer within the limit, makes the callback return false.
    driver.scanner = [this](const std::string& command) {
      return instrument->write(command + "\r") && instrument->readLines(1, kWaitMs) == "\r";
    };
  }
  test::SequenceDriver driver;
};

TEST_F(ScannerInputTwo, ClosedChannelIsWhatInputTwoMeasures) {
  struct Step {
    int channel;
    unsigned function;  // 2 resistance, 0 voltage
    int wires;
    double expected;
    std::vector<std::string> commands;
  };
  // The steps build on each other, as a channel stays closed until a later step opens it. Channel
  // 23 reads 30.5 with four wires, 30 plus the lead's 0.5, and 30.0 with three. It is not opened
  // between those two steps. Channel 2 is the input itself, so the last step only opens 12.
  const Step steps[] = {
      {12, 2, 4, 20.0, {"ORVA:CLOS12 POS"}},
      {23, 2, 4, 30.5, {"ORVA:OPEN12", "ORVA:CLOS23 POS"}},
      {23, 2, 3, 30.0, {"ORVA:CLOS23 POS", "ORVA:CLOS23 3WIR"}},
      {12, 0, 4, 0.004, {"ORVA:OPEN23", "ORVA:CLOS12 NEG", "ORVA:CLOS12 POS"}},
      {2, 2, 4, 10.0, {"ORVA:OPEN12"}},
  };
  for (const Step& s : steps) {
    bus.clearReceivedCommands();
    const double measured =
        s.function == 2 ? driver.resistance(s.channel, 0, false, s.wires) : driver.voltage(s.channel);
    EXPECT_NEAR(measured, s.expected, 1e-6) << "channel " << s.channel;
    EXPECT_EQ(bus.receivedCommands(), s.commands) << "channel " << s.channel;
  }
}

TEST_F(ScannerInputTwo, SilentOrStoppedScannerConnectsNothing) {
  bus.setReplyMode(ScannerReplyMode::Silent);
  ASSERT_TRUE(instrument->write("ORVA:CLOS12 POS\r"));
  ASSERT_TRUE(bus.waitForCommand("ORVA:CLOS12 POS", kWaitMs));
  // Channel 12 was commanded but not connected, so input 2 still shows its own 10 ohms.
  EXPECT_NEAR(driver.resistance(2, 0, false, 4), 10.0, 1e-6);

  bus.setReplyMode(ScannerReplyMode::Normal);
  ASSERT_TRUE(instrument->write("ORVA:CLOS12 POS\r"));
  ASSERT_EQ(instrument->readLines(1, kWaitMs), "\r");
  // The same call now reads the 20 ohms of channel 12, which was closed by writing to the line
  // directly and not through the driver.
  EXPECT_NEAR(driver.resistance(2, 0, false, 4), 20.0, 1e-6);
  bus.stop();
  EXPECT_NEAR(driver.resistance(2, 0, false, 4), 10.0, 1e-6) << "a stopped line releases its channels";
}

TEST_F(ScannerInputTwo, RjcTemperatureComesFromTheBenchWhereItSetsOne) {
  bus.setScanners({{"A", "1", 21.25}, {"B", "2", 24.5}});
  // Only channel 12 gets a junction temperature from the board. Channels 13 and 20 fall back to
  // the values of their scanners, 21.25 and 24.5.
  ASSERT_TRUE(sim::setScannerJunction(12, 22.0));
  struct Case {
    const char* query;
    const char* reply;
  };
  for (const Case& c : {Case{"ORVA:RJC:TEMP12?\r", "22.000\r"}, Case{"ORVA:RJC:TEMP13?\r", "21.250\r"},
                        Case{"ORVA:RJC:TEMP20?\r", "24.500\r"}}) {
    ASSERT_TRUE(instrument->write(c.query));
    EXPECT_EQ(instrument->readLines(1, kWaitMs), c.reply) << c.query;
  }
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
    // This also shows that the refused second start left no descriptor open.
    EXPECT_EQ(openDescriptorCount(), before);
    bus.stop();                // twice is harmless
    ASSERT_TRUE(bus.start());  // and a stopped bus starts again
  }
  // The bus was running again when its scope ended, so here the destructor had to do the closing.
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST(SimScannerBusLifecycle, ExportAsComPortPointsTheComSettingAtTheInstrumentSide) {
  SimScannerBus bus;
  EXPECT_FALSE(bus.exportAsComPort(7));  // no device before start
  ASSERT_TRUE(bus.start());
  // The setting is kept in the process environment, so the test removes it at the end and later
  // tests do not see it.
  ASSERT_TRUE(bus.exportAsComPort(7));
  EXPECT_EQ(platform::comDevicePath(7), bus.instrumentDevicePath());
  ::unsetenv("VARNEX_COM7");
}

}  // namespace
}  // namespace varnex
