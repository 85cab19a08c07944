// The serial command channels A and B through their exports, each on a
// pseudo-terminal: replies exactly as the dispatcher makes them, several
// commands on a line, the CR-only line, bad input, start and stop with the
// running flag, restarts, and racing starts that must never make two threads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MeasurementSystem.h"
#include "channels/SerialChannel.h"
#include "commands/CommandTable.h"
#include "core/ChannelControl.h"
#include "core/Instrument.h"
#include "measurement/MeasurementSetup.h"
#include "scpi/Dispatcher.h"
#include "support/PollUntil.h"
#include "support/PseudoTerminal.h"
#include "support/RedirectedOutput.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

using std::chrono::milliseconds;
using test::eventually;

class CardEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    test::useFactoryCard();
    MeasurementSystem::instance();  // the card is there: no wait
  }
};
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new CardEnvironment);

// What the dispatcher answers to `line` for a fresh setup: the channel must
// send exactly this and nothing else.
std::string dispatched(const char* line) {
  MeasurementSetup setup;
  char reply[1024] = {};
  const uint32_t capacity = sizeof reply;
  commands::CommandDispatcher(scpi::GetCommandLock(), line, setup, reply, &capacity);
  return reply;
}

bool threadEnded(const ChannelControl& control) { return !control.threadActive && !control.running; }

// Channel A serving COM port 3 on a pseudo-terminal, running and past the
// scanner search of its port when the test begins; stopped and its thread
// ended afterwards.
class ChannelA : public ::testing::Test {
 protected:
  static constexpr uint32_t kPort = 3;

  void SetUp() override {
    line.becomeComPort(kPort);
    ASSERT_EQ(StartSerialProcessingA(kPort), 1);
    ASSERT_TRUE(eventually([] { return IsSerialProcessingARunning() == 1; }));
    (void)line.drain(milliseconds(0));  // whatever the scanner search sent
  }
  void TearDown() override {
    EXPECT_EQ(StopSerialProcessingA(), 1);
    EXPECT_TRUE(eventually([] { return threadEnded(serialControlA()); }));
  }

  test::PtyLine line;
};

TEST_F(ChannelA, RepliesExactlyWhatTheDispatcherMade) {
  const std::string identification = dispatched("*IDN?\r");
  ASSERT_EQ(identification.rfind("Ostrovan,", 0), 0u) << identification;
  line.send("*IDN?\r");
  EXPECT_EQ(line.receive(1), identification);
  EXPECT_EQ(line.drain(milliseconds(20)), "");  // no echo, no line feed, no prompt
}

TEST_F(ChannelA, TwoCommandsOnOneLineGiveBothRepliesInOneWrite) {
  const std::string identification = dispatched("*IDN?\r");
  line.send("*IDN?;*IDN?\r");
  EXPECT_EQ(line.receive(2), identification + identification);
}

TEST_F(ChannelA, LineOfACrAloneIsDispatched) {
  {
    // While the command lock is held, the channel stops inside the dispatcher
    // with the first CR-only line and leaves the second one unread.
    std::lock_guard<platform::Mutex> hold(scpi::GetCommandLock());
    line.send("\r\r");
    ASSERT_TRUE(eventually([&] { return line.unreadByPort() == 1; }));
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(line.unreadByPort(), 1);
  }
  EXPECT_TRUE(eventually([&] { return line.unreadByPort() == 0; }));
  const std::string expected = dispatched("\r") + dispatched("\r") + dispatched("*IDN?\r");
  line.send("*IDN?\r");
  EXPECT_EQ(line.receive(static_cast<int>(std::count(expected.begin(), expected.end(), '\r'))), expected);
}

TEST_F(ChannelA, RunningFlagStaysSetUntilTheThreadHasLeftItsLoop) {
  std::unique_lock<platform::Mutex> hold(scpi::GetCommandLock());
  // The channel stops inside the dispatcher with the first line (a query
  // that takes the command lock) and leaves the CR after it unread.
  line.send("SENS:CHAN?\r\r");
  ASSERT_TRUE(eventually([&] { return line.unreadByPort() == 1; }));
  EXPECT_EQ(StopSerialProcessingA(), 1);
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(IsSerialProcessingARunning(), 1);
  EXPECT_TRUE(serialControlA().threadActive);
  hold.unlock();
  EXPECT_EQ(line.receive(1), dispatched("SENS:CHAN?\r"));  // the line in progress is finished
  EXPECT_TRUE(eventually([] { return IsSerialProcessingARunning() == 0; }));
  EXPECT_TRUE(eventually([] { return threadEnded(serialControlA()); }));
}

// A host application that sees the channel stopped may end the process at
// once, so the channel clears its running flag only after it has let go of
// its port: while the measurement lock (under which the scanner link gives
// the port up) is held, the stopped channel still runs.
TEST_F(ChannelA, RunningFlagStaysSetUntilThePortIsReleased) {
  MeasurementSystem& instrument = MeasurementSystem::instance();
  {
    const platform::MutexGuard hold(instrument.measurementLock());
    EXPECT_EQ(StopSerialProcessingA(), 1);
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(IsSerialProcessingARunning(), 1);
  }
  EXPECT_TRUE(eventually([] { return IsSerialProcessingARunning() == 0; }));
  EXPECT_TRUE(eventually([] { return threadEnded(serialControlA()); }));
}

// A stop request ends a MONitor that waits for a report that never comes:
// its wait ends at once as a time-out and the thread leaves its loop.
TEST_F(ChannelA, StopEndsAWaitingMonitor) {
  line.send("MON1? 4294967295\r");
  ASSERT_TRUE(eventually([] { return MeasurementSystem::instance().hostLink.monitorCapture.waiterCount() == 1; }));
  EXPECT_EQ(StopSerialProcessingA(), 1);
  EXPECT_EQ(line.receive(1), "Timeout\r");
  EXPECT_TRUE(eventually([] { return threadEnded(serialControlA()); }));
  EXPECT_EQ(MeasurementSystem::instance().hostLink.monitorCapture.waiterCount(), 0u);
}

TEST_F(ChannelA, StartWhileRunningReturnsZeroAndChangesNothing) {
  EXPECT_EQ(StartSerialProcessingA(4), 0);
  EXPECT_EQ(serialControlA().portNumber, kPort);
  EXPECT_EQ(IsSerialProcessingARunning(), 1);
  line.send("*IDN?\r");
  EXPECT_EQ(line.receive(1), dispatched("*IDN?\r"));
}

TEST_F(ChannelA, StoppedChannelStartsAgainOnTheSamePort) {
  EXPECT_EQ(StopSerialProcessingA(), 1);
  ASSERT_TRUE(eventually([] { return threadEnded(serialControlA()); }));
  EXPECT_EQ(IsSerialProcessingARunning(), 0);

  ASSERT_EQ(StartSerialProcessingA(kPort), 1);
  ASSERT_TRUE(eventually([] { return IsSerialProcessingARunning() == 1; }));
  (void)line.drain(milliseconds(0));
  line.send("*IDN?\r");
  EXPECT_EQ(line.receive(1), dispatched("*IDN?\r"));
}

TEST_F(ChannelA, BadInputNeitherStopsNorBlocksTheChannel) {
  std::string junk;
  for (int i = 0; i < 3000; ++i) {
    const char byte = static_cast<char>((i * 37) % 256);  // every byte value, NUL included
    junk.push_back(byte == '\r' ? '\0' : byte);
  }
  line.send(junk);                                 // over-long, binary, no CR
  line.send(std::string(1023, 'a') + "\r");        // delivered as an empty line
  line.send(std::string(200, '\xff') + "\x01\r");  // binary line
  const std::string identification = dispatched("*IDN?\r");
  line.send("*IDN?\r");
  std::string got;
  EXPECT_TRUE(eventually([&] {
    got += line.drain(milliseconds(1));
    return got.size() >= identification.size() &&
           got.compare(got.size() - identification.size(), identification.size(), identification) == 0;
  })) << got;
  EXPECT_EQ(IsSerialProcessingARunning(), 1);
}

TEST_F(ChannelA, ChannelBServesItsOwnPortAtTheSameTime) {
  test::PtyLine lineB;
  lineB.becomeComPort(5);
  ASSERT_EQ(StartSerialProcessingB(5), 1);
  ASSERT_TRUE(eventually([] { return IsSerialProcessingBRunning() == 1; }));
  (void)lineB.drain(milliseconds(0));

  const std::string identification = dispatched("*IDN?\r");
  line.send("*IDN?\r");
  lineB.send("*IDN?;*IDN?\r");
  EXPECT_EQ(line.receive(1), identification);
  EXPECT_EQ(lineB.receive(2), identification + identification);

  EXPECT_EQ(StopSerialProcessingB(), 1);
  EXPECT_TRUE(eventually([] { return threadEnded(serialControlB()); }));
  EXPECT_EQ(IsSerialProcessingARunning(), 1);
}

TEST(SerialChannel, MissingComPortStartsAnIdleChannelThatReportsTheOpenFailure) {
  ::setenv("VARNEX_COM6", "/nonexistent/ttyVARNEX6", 1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(StartSerialProcessingB(6), 1);
  const bool running = eventually([] { return IsSerialProcessingBRunning() == 1; });
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(running);
  EXPECT_EQ(printed, "Error Opening Port, 2\r\n");
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(IsSerialProcessingBRunning(), 1);  // idles until stopped
  EXPECT_EQ(StopSerialProcessingB(), 1);
  EXPECT_TRUE(eventually([] { return threadEnded(serialControlB()); }));
  EXPECT_EQ(IsSerialProcessingBRunning(), 0);
}

TEST(SerialChannel, RacingStartsNeverMakeTwoThreads) {
  test::PtyLine line;
  line.becomeComPort(4);
  for (int round = 0; round < 10; ++round) {
    const uint32_t channelsBefore = MeasurementSystem::instance().scanner.serialChannelCount();
    std::atomic<bool> go{false};
    std::atomic<int> started{0};
    std::vector<std::thread> starters;
    for (int i = 0; i < 8; ++i) {
      starters.emplace_back([&] {
        while (!go) std::this_thread::yield();
        started += StartSerialProcessingB(4);
      });
    }
    go = true;
    for (std::thread& t : starters) t.join();
    EXPECT_EQ(started, 1) << "round " << round;
    ASSERT_TRUE(eventually([] { return IsSerialProcessingBRunning() == 1; }));
    std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(MeasurementSystem::instance().scanner.serialChannelCount() - channelsBefore, 1u) << "round " << round;
    EXPECT_EQ(StopSerialProcessingB(), 1);
    ASSERT_TRUE(eventually([] { return threadEnded(serialControlB()); }));
  }
}

// Sends *IDN? on `line` until it is answered (input that arrives before the
// port opens is purged with the open).
bool answersOn(const test::PtyLine& line) {
  const std::string identification = dispatched("*IDN?\r");
  return eventually([&] {
    line.send("*IDN?\r");
    return line.receive(1, milliseconds(100)) == identification;
  });
}

TEST(SerialChannel, AHungUpLineIsReportedOnceAndServedAgainWhenItComesBack) {
  const std::string folder = test::makeTempFolder("varnex-line");
  const std::string link = folder + "/com10";
  auto first = std::make_unique<test::PtyLine>();
  ASSERT_EQ(::symlink(first->path().c_str(), link.c_str()), 0);
  ::setenv("VARNEX_COM10", link.c_str(), 1);
  // What the channel prints goes to a file; the checks run once standard
  // output is back, so that a failure is seen.
  std::string firstReply;
  bool reported = false;
  std::string printedWhileDown;
  int32_t runningWhileDown = 0;
  bool answeredSecond = false;
  std::string printedAtTheEnd;
  {
    test::RedirectedOutput output(test::RedirectedOutput::Target::File);
    ASSERT_EQ(StartSerialProcessingB(10), 1);
    ASSERT_TRUE(eventually([] { return IsSerialProcessingBRunning() == 1; }));
    // Once the channel runs, its port is open and searched: one line, one
    // reply, and nothing left for the channel to write when the line goes.
    (void)first->drain(milliseconds(0));  // the scanner search's commands
    first->send("*IDN?\r");
    firstReply = first->receive(1);

    // The far end goes away. Its device name is free for the next
    // pseudo-terminal made on the machine (by any process), so the port's
    // name is pointed nowhere first: the reopen attempts must fail, not
    // open someone else's line.
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink((folder + "/absent").c_str(), link.c_str()), 0);
    first.reset();
    reported = eventually([&] { return output.text().find("Hung Up") != std::string::npos; });
    std::this_thread::sleep_for(milliseconds(300));  // several reopen attempts, at 50 ms each here
    printedWhileDown = output.text();
    runningWhileDown = IsSerialProcessingBRunning();

    test::PtyLine second;
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink(second.path().c_str(), link.c_str()), 0);
    answeredSecond = answersOn(second);
    printedAtTheEnd = output.text();

    EXPECT_EQ(StopSerialProcessingB(), 1);
    EXPECT_TRUE(eventually([] { return threadEnded(serialControlB()); }));
  }
  EXPECT_EQ(firstReply, dispatched("*IDN?\r"));
  EXPECT_TRUE(reported);
  EXPECT_EQ(printedWhileDown, "Error Port Hung Up, 5\r\n");
  EXPECT_EQ(runningWhileDown, 1);
  EXPECT_TRUE(answeredSecond);
  EXPECT_EQ(printedAtTheEnd, "Error Port Hung Up, 5\r\n");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace varnex
