#pragma once
// Paces password guessing. Each client (a command channel, a page client
// address) may give a few wrong passwords in a row freely; after that, each
// further wrong one makes the client wait before its next try is looked at,
// a wait that doubles with every wrong try up to a longest one. A right
// password lets the client start afresh, and so does an hour without a wrong
// try. The limiter only tells how long to wait: the caller waits outside
// every lock it holds (a command channel), or refuses the try unchecked
// until then (the page), so a client that guesses holds up no one else.
//
// Threads: every member may be called from any thread; the limiter's own
// lock is held only inside its calls. Delays are in the instrument's
// milliseconds and obey the time scale.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace varnex {

class WrongTryLimiter {
 public:
  struct Pace {
    uint32_t freeTries = 5;              // wrong tries in a row without a wait
    uint32_t firstDelayMs = 1000;        // the wait after the first wrong try beyond them
    uint32_t longestDelayMs = 60000;     // the wait doubles up to this one
    uint32_t forgetAfterMs = 3'600'000;  // a client this long without a wrong try starts afresh
    size_t maxClients = 4096;            // beyond it the client longest without a wrong try is forgotten
  };

  WrongTryLimiter() : WrongTryLimiter(Pace{}) {}
  explicit WrongTryLimiter(const Pace& pace) : pace_(pace) {}
  WrongTryLimiter(const WrongTryLimiter&) = delete;
  WrongTryLimiter& operator=(const WrongTryLimiter&) = delete;

  // Real microseconds `client` has still to wait before its next try may be
  // checked; 0 when it may try now.
  int64_t waitMicroseconds(std::string_view client);
  // The same, and when it is 0 the try is begun: until its result is told
  // (wrongTry or rightTry) the client waits as though it had been wrong, so
  // that tries made at the same time (page requests on several connections)
  // are not checked side by side.
  int64_t beginTry(std::string_view client);
  // Counts a wrong try of `client` and starts its wait.
  void wrongTry(std::string_view client);
  // A right password: `client` starts afresh.
  void rightTry(std::string_view client);

  // The wait (instrument milliseconds) after the `count`-th wrong try in a
  // row: 0 up to the free tries, then the first delay doubling up to the
  // longest.
  static uint32_t delayAfter(uint32_t count, const Pace& pace);
  const Pace& pace() const { return pace_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Client {
    uint32_t wrongTries = 0;
    Clock::time_point lastWrong{};
    Clock::time_point waitEnd{};
  };
  // Forgets `client` when it has gone without a wrong try long enough.
  void forgetStaleLocked(std::map<std::string, Client, std::less<>>::iterator client, Clock::time_point now);

  const Pace pace_;
  std::mutex mutex_;
  std::map<std::string, Client, std::less<>> clients_;  // guarded by mutex_
};

}  // namespace varnex
