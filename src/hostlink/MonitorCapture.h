#pragma once
// The MONitor capture: a client waits for the next reading that the host
// application (or a REPort command) reports for one channel. Only the report
// that a waiting MONitor asked for is kept; the others only move the last
// reported channel on, and tell the waiter when the cycle of reports has gone
// past its channel.
//
// Every waiting MONitor has a slot of its own: it gets only a report of the
// channel it asked for (two waiters on one channel both get it), and the
// passed-over rule and its time-out hold for each waiter alone. There is a
// slot for each of the three command channels, the most that wait at once.
//
// Threads: `report` runs on the host application's thread or on a command
// channel's thread, `monitor` on the command channels' threads. The slots
// and the decision a report makes sit behind a small lock, which is held
// only while a text is copied or a decision taken, never while waiting and
// never while another lock is taken.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "base/TextBuffer.h"
#include "platform/Sync.h"
#include "scpi/CommandLock.h"

namespace varnex::hostlink {

class MonitorCapture {
 public:
  // The waiter's pause between two looks at its slot.
  static constexpr uint32_t kPauseMs = 100;
  // Waits at once: one for each command channel.
  static constexpr size_t kWaiterSlots = 3;

  // Reports a reading of `channel` as the two texts (a null text counts as
  // empty). Channel 0 is ignored. Each waiter on `channel` captures it as
  // "first,second" (at most 127 bytes; a longer join is cut at the start of
  // the character that would cross the limit) and its wait ends; each waiter
  // whose channel the cycle of reports has passed over captures "Channel Not
  // Enabled" (a report of its own channel before it looks still replaces
  // that). A report that no one waits for is not kept.
  void report(uint32_t channel, const char* first, const char* second);

  // Called with `commandLock` held. Lets it go while it waits for the next
  // report of `channel` for up to `timeoutSeconds` seconds (in 100 ms pauses,
  // by the tick count) and appends the captured text or "Timeout", then takes
  // it back and appends "\r". The pauses go through the
  // thread's CommandWait: when that gives up (the channel stops, its client
  // has gone) the wait ends at once as a time-out. Channel 0 ends after one
  // pause with a lone "\r". With every slot taken it replies "Timeout" at
  // once.
  void monitor(scpi::CommandLock& commandLock, uint32_t channel, uint32_t timeoutSeconds, TextBuffer& reply);

  // Whether a report of `channel`, after the last one of `last`, has passed
  // over `awaited` (counting across the end of the cycle).
  static bool passedOver(uint32_t channel, uint32_t last, uint32_t awaited) noexcept;

  // The channel of the latest report.
  uint32_t lastReported() const noexcept { return lastReportedChannel.load(std::memory_order_acquire); }
  // Whether a MONitor waits for the next report of `channel`.
  bool isWaiting(uint32_t channel) const;
  // The MONitors that wait now.
  size_t waiterCount() const;

 private:
  // monitor's wait and its text, without the command lock.
  void awaitReport(uint32_t channel, uint32_t timeoutSeconds, TextBuffer& reply);
  struct Waiter {
    bool taken = false;
    uint32_t channel = 0;
    bool awaiting = false;  // its channel's report has not come yet
    Text128 text;           // what it will reply; empty until a report decides
  };

  mutable std::mutex slotLock_;
  std::array<Waiter, kWaiterSlots> waiters_;  // guarded by slotLock_
  // The channel of the most recent report; written under slotLock_.
  std::atomic<uint32_t> lastReportedChannel{0};
};

// "first,second" into `out`, cut to its 127 characters without splitting a
// UTF-8 character at the cut.
void joinReport(std::string_view first, std::string_view second, Text128& out);

}  // namespace varnex::hostlink
