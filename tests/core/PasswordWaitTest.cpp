// The wait of a channel that has guessed too often, at the real pace (a
// minute): it holds that channel only, and its stop request ends it at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/ChannelControl.h"
#include "core/PasswordTries.h"
#include "support/PollUntil.h"
#include "support/TestInstrument.h"

namespace varnex {
namespace {

const char* const kInvalidPassword = "Error: Invalid Password\r";
const char* const kPassword = "bench-7";

TEST(PasswordWait, WaitHoldsOnlyTheGuessingChannelAndEndsAtItsStopRequest) {
  test::TestInstrument instrument;
  instrument->calibration.record().setPassword(kPassword, 1);
  instrument->calibration.publish();
  WrongTryLimiter& tries = instrument->calibration.passwordTries();
  for (int k = 0; k < 20; ++k) tries.wrongTry("serial A");  // serial A now waits a minute
  ASSERT_GT(tries.waitMicroseconds("serial A"), 30'000'000);

  ChannelControl& a = serialControlA();
  std::atomic<bool> done{false};
  std::string reply;
  std::thread guessing([&] {
    const ServingChannel serving(a);
    reply = test::Dispatch(*instrument, std::string("CAL:NAM marker;CAL:UNL ") + kPassword);
    done.store(true);
  });
  // The name is set before the unlock waits; reading it takes the command
  // lock, which the waiting channel has left.
  EXPECT_TRUE(test::eventually([&] { return test::Dispatch(*instrument, "CAL:NAM?") == "marker\r"; }));
  {
    const ServingChannel serving(serialControlB());
    EXPECT_EQ(test::Dispatch(*instrument, "CAL:UNL wrong"), kInvalidPassword);
    EXPECT_EQ(test::Dispatch(*instrument, "CAL:VAL?"), "Error: NOT Calibrated (error code 0)\r");
  }
  EXPECT_FALSE(done.load());

  a.stopRequest.store(true);
  EXPECT_TRUE(test::eventually([&] { return done.load(); }));
  guessing.join();
  a.stopRequest.store(false);
  EXPECT_EQ(reply, kInvalidPassword);  // not looked at
  EXPECT_TRUE(instrument->calibration.isCalibrationLocked());
}

}  // namespace
}  // namespace varnex
