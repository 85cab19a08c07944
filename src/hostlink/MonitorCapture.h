#pragma once
// The MONitor capture: a client waits for the next reading that the host
// application (or a REPort command) reports for one channel. Only the report
// that a waiting MONitor asked for is kept; the others only move the last
// reported channel on, and tell the waiter when the cycle of reports has gone
// past its channel.
//
// Threads: `report` runs on the host application's thread or on a command
// channel's thread, `monitor` on another command channel's thread. The
// captured text and the decision a report makes sit behind a small lock,
// which is held only while a text is copied or a decision taken, never while
// waiting and never while another lock is taken. `monitorChannel` is also an
// atomic word, so that the waiter can watch it between its pauses.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "base/TextBuffer.h"
#include "platform/Sync.h"

namespace varnex::hostlink {

class MonitorCapture {
 public:
  // The waiter's pause between two looks at the capture.
  static constexpr uint32_t kPauseMs = 100;

  // Reports a reading of `channel` as the two texts (a null text counts as
  // empty). Channel 0 is ignored. The report of the awaited channel is
  // captured as "first,second" (at most 127 bytes; a longer join is cut at the
  // start of the character that would cross the limit) and ends the wait; a
  // report that shows the cycle has passed over the awaited channel captures
  // "Channel Not Enabled".
  void report(uint32_t channel, const char* first, const char* second);

  // Called with `commandLock` held exactly once by this thread. Releases it,
  // waits for the next report of `channel` for up to `timeoutSeconds` seconds
  // (in 100 ms pauses, by the tick count), takes it again and appends the
  // captured text, "Timeout", or nothing, then "\r". Channel 0 ends after one
  // pause with a lone "\r".
  void monitor(platform::CriticalSection& commandLock, uint32_t channel, uint32_t timeoutSeconds, TextBuffer& reply);

  // Whether a report of `channel`, after the last one of `last`, has passed
  // over `awaited` (counting across the end of the cycle).
  static bool passedOver(uint32_t channel, uint32_t last, uint32_t awaited) noexcept;

  // The captured text (a copy) and the channel of the latest report.
  Text128 capturedText() const;
  uint32_t lastReported() const noexcept { return lastReportedChannel.load(std::memory_order_acquire); }

  // The channel whose report is awaited; 0 when none.
  std::atomic<uint32_t> monitorChannel{0};

 private:
  mutable std::mutex textLock_;
  Text128 monitorText;  // guarded by textLock_
  // The channel of the most recent report; written under textLock_.
  std::atomic<uint32_t> lastReportedChannel{0};
};

// "first,second" into `out`, cut to its 127 characters without splitting a
// UTF-8 character at the cut.
void joinReport(std::string_view first, std::string_view second, Text128& out);

}  // namespace varnex::hostlink
