#pragma once
// Waiting in real time for something a thread or another process does.

#include <chrono>
#include <thread>

namespace varnex::test {

// Real-time limit for anything that must happen: generous for a loaded
// two-core machine under sanitizers. A wait for something that comes ends
// as soon as it does, so the limit costs nothing when the test passes.
inline constexpr std::chrono::milliseconds kRealLimit{10000};

// Polls `condition` until it holds (true) or `limit` of real time passes
// (false).
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = kRealLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace varnex::test
