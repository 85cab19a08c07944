#pragma once
// Password checks of the commands that unlock (CALibrate:UNLock,
// CALibrate:PASSword, PROBe:UNLock), paced per command channel by the
// calibration's wrong-try limiter: a channel that has given too many wrong
// passwords in a row waits before its next one is looked at. The wait holds
// only that channel: the command lock is left while it runs, and the
// channel's stop request ends it at once.

#include <cstdint>
#include <string_view>

#include "scpi/Command.h"

namespace varnex {

// Whether `password` opens password slot `slot`, as Calibration's
// isPasswordValid, after the serving channel's wait (if any) has run out;
// the answer then counts for or against the channel. Expects the line's
// CommandLock to be held; it is paused during the wait and held again on
// return. A wait cut short by the stop request answers false without looking
// at the password. Lines dispatched on a thread that serves no channel are
// checked without pacing.
bool checkPasswordPaced(scpi::CommandContext& context, std::string_view password, int32_t slot);

}  // namespace varnex
