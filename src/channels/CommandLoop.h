#pragma once
// The loop of every command channel: lines come in through a line
// transport (a COM port, a TCP client), each goes to the dispatcher with the
// channel's setup, and the reply goes back through the same transport.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/ChannelControl.h"
#include "platform/CommandWait.h"
#include "platform/Time.h"

namespace varnex {

class MeasurementSetup;

// A channel's way in and out. A transport paces the loop itself: a
// reception step that delivers nothing has waited (briefly, and ending
// early when input arrives) before it returns.
class LineTransport {
 public:
  virtual ~LineTransport() = default;

  // One reception step. True with `line` designating a terminated text to
  // dispatch (normally a line with its CR; what a transport hands over of a
  // cut-short line is dispatched as well); false when there is nothing to
  // dispatch this pass.
  virtual bool receiveLine(const char*& line) = 0;
  // Sends the first `length` bytes of `text`; 0 sends nothing.
  virtual void sendReply(const char* text, size_t length) = 0;
  // The line and its reply are done; the line's storage may be reused.
  virtual void lineServed() {}
  // What a command's long wait goes through while a line of this transport
  // is dispatched: it gives up on the channel's stop request, and on
  // whatever else tells the transport that the asker has gone.
  virtual platform::CommandWait& commandWait() = 0;
};

// A command wait that gives up on the stop request of `control` alone.
class ChannelStopWait final : public platform::CommandWait {
 public:
  explicit ChannelStopWait(const ChannelControl& control) : control_(control) {}
  bool pause(int64_t microseconds) override {
    if (control_.stopRequest.load()) return false;
    return !control_.stopSignal.wait(microseconds) && !control_.stopRequest.load();
  }
  bool abandoned() override { return control_.stopRequest.load(); }

 private:
  const ChannelControl& control_;
};

// Size of a channel's reply buffer, terminator included.
inline constexpr size_t kReplyCapacity = 1024;

// Serves lines from `transport` until the stop request of `control` is seen
// at the top of a pass (a line being dispatched is finished first). Each
// line is dispatched under the command lock with `setup` into an emptied
// 1024-byte reply buffer, with the transport's command wait installed for
// the thread, and the reply's text is sent whole. The running flag is set
// after every pass. The thread counts as serving `control` meanwhile
// (ServingChannel), which paces its wrong passwords.
void serveCommandLines(ChannelControl& control, LineTransport& transport, MeasurementSetup& setup);

// Longest real-time slice of a channel's pause: a stop request ends any
// pause within it, however long the time scale makes the pause.
inline constexpr int64_t kPauseSliceMicroseconds = 10000;

// Pauses a channel for `milliseconds` (scaled) in slices of real time, ending
// early once the stop request of `control` is set or `awaitSlice` reports
// input. `awaitSlice(microseconds)` waits at most the slice it is given and
// returns true when input has come; a slice it leaves early without input is
// waited out on the stop signal, so a line that reports trouble at once
// still paces the loop and a stop still ends the pause at once.
template <typename AwaitSlice>
void pauseChannel(const ChannelControl& control, uint32_t milliseconds, AwaitSlice&& awaitSlice) {
  using Clock = std::chrono::steady_clock;
  int64_t left = platform::scaledMicroseconds(milliseconds);
  while (left > 0 && !control.stopRequest.load()) {
    const int64_t slice = std::min(left, kPauseSliceMicroseconds);
    const auto sliceEnd = Clock::now() + std::chrono::microseconds(slice);
    if (awaitSlice(slice)) return;
    const auto rest = std::chrono::duration_cast<std::chrono::microseconds>(sliceEnd - Clock::now()).count();
    if (rest > 0 && control.stopSignal.wait(rest)) return;
    left -= slice;
  }
}

// A pause that waits for nothing but its end or the stop request, in one
// wait on the stop signal.
inline void pauseChannel(const ChannelControl& control, uint32_t milliseconds) {
  if (!control.stopRequest.load()) (void)control.stopSignal.wait(platform::scaledMicroseconds(milliseconds));
}

}  // namespace varnex
