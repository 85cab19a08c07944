#include "core/PasswordTries.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/ChannelControl.h"
#include "core/Instrument.h"

namespace varnex {
namespace {

// Longest real-time slice of the wait: a stop request ends it within one.
constexpr int64_t kWaitSliceMicroseconds = 10000;

// Waits out the channel's wait outside the command lock; false when the stop
// request ended it first.
bool waitForTurn(scpi::CommandContext& context, const ChannelControl& channel, WrongTryLimiter& tries,
                 const char* name) {
  int64_t left = tries.beginTry(name);
  if (left <= 0) return true;
  const scpi::CommandLockPause pause(context.lock);
  while (left > 0 && !channel.stopRequest.load()) {
    std::this_thread::sleep_for(std::chrono::microseconds(std::min(left, kWaitSliceMicroseconds)));
    left = tries.beginTry(name);
  }
  return left <= 0;
}

}  // namespace

bool checkPasswordPaced(scpi::CommandContext& context, std::string_view password, int32_t slot) {
  Calibration& calibration = context.instrument.calibration;
  const ChannelControl* channel = servingChannel();
  if (channel == nullptr) return calibration.isPasswordValid(password, slot);
  WrongTryLimiter& tries = calibration.passwordTries();
  const char* name = channelName(*channel);
  if (!waitForTurn(context, *channel, tries, name)) return false;
  const bool right = calibration.isPasswordValid(password, slot);
  if (right) {
    tries.rightTry(name);
  } else {
    tries.wrongTry(name);
  }
  return right;
}

}  // namespace varnex
