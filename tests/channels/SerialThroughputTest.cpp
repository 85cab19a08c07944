// Request-and-reply pace of a serial channel in real time (no time scale): a
// client that sends each command only after the previous reply must not be
// held to the channel's idle wait, and an idle channel still sees its stop
// request within that wait.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "MeasurementSystem.h"
#include "commands/CommandTable.h"
#include "core/ChannelControl.h"
#include "core/Instrument.h"
#include "measurement/MeasurementSetup.h"
#include "platform/Settings.h"
#include "scpi/Dispatcher.h"
#include "support/FactoryCardEnvironment.h"
#include "support/PseudoTerminal.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new test::FactoryCardEnvironment(test::FactoryCardEnvironment::BuildInstrument));

TEST(SerialChannelPace, RequestReplyRoundTripsDoNotWaitOutTheIdlePause) {
  ASSERT_EQ(platform::timeScale(), 1.0) << "this suite measures real time";
  test::PtyLine line;
  line.becomeComPort(2);
  ASSERT_EQ(StartSerialProcessingA(2), 1);
  ASSERT_TRUE(test::eventually([] { return IsSerialProcessingARunning() == 1; }, milliseconds(10000)));
  (void)line.drain(milliseconds(0));  // the scanner search's commands

  MeasurementSetup setup;
  char reference[1024] = {};
  const uint32_t capacity = sizeof reference;
  commands::CommandDispatcher(scpi::GetCommandLock(), "*IDN?\r", setup, reference, &capacity);

  constexpr int kRequests = 50;
  const auto start = Clock::now();
  int answered = 0;
  for (int i = 0; i < kRequests; ++i) {
    line.send("*IDN?\r");
    if (line.receive(1) == reference) ++answered;
  }
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  EXPECT_EQ(answered, kRequests);
  // A channel that slept its 50 ms pause would need about 2.5 s.
  EXPECT_LT(took, milliseconds(kRequests * 10)) << took.count() << " ms for " << kRequests << " round trips";

  const auto stopAt = Clock::now();
  EXPECT_EQ(StopSerialProcessingA(), 1);
  ASSERT_TRUE(test::eventually([] { return IsSerialProcessingARunning() == 0; }));
  EXPECT_LT(Clock::now() - stopAt, milliseconds(250));
  EXPECT_TRUE(test::eventually([] { return !serialControlA().threadActive; }));
}

}  // namespace
}  // namespace varnex
