#pragma once
// The host's side of the Postbox: a thread that learns of a request, fetches
// it with GetCommandStrings, has ProbeRequests answer it and hands the answer
// back with SetResponseStrings. Every answer ends in CR (ProbeRequests sees
// to that). With the library's WaitForCommand and CancelWaitForCommand the
// thread sleeps in WaitForCommand until a request is posted (waking at the
// latest every wait period, and at once on stop); without them it polls
// PollForCommand every poll period.
//
// It also tells the measurement cycle when a remote client is measuring: a
// request is being served right now, or when the last TEMPERATURE_Q or
// VOLTAGE_Q was served.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "postbox/LibraryCalls.h"
#include "postbox/LoopThread.h"
#include "postbox/ProbeRequests.h"

namespace varnex::host {

class PostboxServer {
 public:
  static constexpr std::chrono::milliseconds kDefaultPollPeriod{2};
  // The longest sleep in WaitForCommand (library time, see VARNEX_TIME_SCALE);
  // a request or a stop ends it at once.
  static constexpr uint32_t kDefaultWaitMs = 1000;

  // `calls` needs PollForCommand, GetCommandStrings and SetResponseStrings;
  // WaitForCommand and CancelWaitForCommand when set.
  PostboxServer(const LibraryCalls& calls, ProbeRequests& requests,
                std::chrono::milliseconds pollPeriod = kDefaultPollPeriod, uint32_t waitMs = kDefaultWaitMs)
      : calls_(calls), requests_(requests), pollPeriod_(pollPeriod), waitMs_(waitMs) {}
  ~PostboxServer() { stop(); }
  PostboxServer(const PostboxServer&) = delete;
  PostboxServer& operator=(const PostboxServer&) = delete;

  // Starts the polling thread; false when it runs already.
  bool start();
  // Asks the thread to stop and waits for it: it finishes the request it is
  // serving, if any, and serves no other. A wait in WaitForCommand ends at
  // once. Does nothing when not running.
  void stop();
  bool running() const { return loop_.running(); }
  // True when the thread waits in WaitForCommand rather than polling.
  bool waitsForRequests() const { return calls_.WaitForCommand != nullptr && calls_.CancelWaitForCommand != nullptr; }

  // One poll: serves the waiting request, if any; true when one was served.
  // The thread does exactly this; a host without the thread may call it.
  bool serveOnce();

  // Requests answered so far.
  uint64_t served() const { return served_.load(); }
  // Time spent answering them, in nanoseconds (from the poll that found a
  // request to the answer handed back).
  uint64_t servingNanoseconds() const { return servingNanoseconds_.load(); }
  // True while a request is being answered.
  bool serving() const { return serving_.load(); }
  // When the last TEMPERATURE_Q or VOLTAGE_Q was answered, if ever.
  std::optional<std::chrono::steady_clock::time_point> lastMeasurementServed() const;

 private:
  void run(LoopThread::Lock& lock);

  const LibraryCalls& calls_;
  ProbeRequests& requests_;
  const std::chrono::milliseconds pollPeriod_;
  const uint32_t waitMs_;

  LoopThread loop_;

  std::atomic<uint64_t> served_{0};
  std::atomic<uint64_t> servingNanoseconds_{0};
  std::atomic<bool> serving_{false};
  // steady_clock ticks since its epoch; 0 = never.
  std::atomic<int64_t> lastMeasurement_{0};
};

}  // namespace varnex::host
