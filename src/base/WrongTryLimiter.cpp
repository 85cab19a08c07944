/*
 * Keeps, under one mutex, each client's count of wrong tries and the moment its wait ends. A
 * caller first gets 0 from beginTry, checks the password, then reports the result: wrongTry counts
 * it and sets the wait anew, rightTry erases the entry. A client without an entry does not wait.
 */
#include "base/WrongTryLimiter.h"

#include <algorithm>

#include "platform/Time.h"

namespace varnex {

uint32_t WrongTryLimiter::delayAfter(uint32_t count, const Pace& pace) {
  if (count <= pace.freeTries) return 0;
  uint64_t delay = pace.firstDelayMs;
  // With the default pace, wrong tries 6, 7 and 8 give 1000, 2000 and 4000 ms; the 12th reaches
  // 64000 and is cut to 60000.
  for (uint32_t k = pace.freeTries + 1; k < count && delay < pace.longestDelayMs; ++k) delay *= 2;
  return static_cast<uint32_t>(std::min<uint64_t>(delay, pace.longestDelayMs));
}

// The caller holds mutex_. The entry may be erased here, so the iterator must not be used
// afterwards without a new lookup.
void WrongTryLimiter::forgetStaleLocked(std::map<std::string, Client, std::less<>>::iterator client,
                                        Clock::time_point now) {
  const auto quiet = std::chrono::microseconds(platform::scaledMicroseconds(pace_.forgetAfterMs));
  if (now >= client->second.waitEnd && now - client->second.lastWrong >= quiet) clients_.erase(client);
}

int64_t WrongTryLimiter::waitMicroseconds(std::string_view client) {
  std::lock_guard guard(mutex_);
  auto found = clients_.find(client);
  if (found == clients_.end()) return 0;
  const Clock::time_point now = Clock::now();
  if (now >= found->second.waitEnd) {
    forgetStaleLocked(found, now);
    return 0;
  }
  // The cast drops fractions of a microsecond; adding 1 keeps a wait that is not quite over from
  // reading as 0, which means "may try now".
  return std::chrono::duration_cast<std::chrono::microseconds>(found->second.waitEnd - now).count() + 1;
}

int64_t WrongTryLimiter::beginTry(std::string_view client) {
  std::lock_guard guard(mutex_);
  auto found = clients_.find(client);
  if (found == clients_.end()) return 0;
  const Clock::time_point now = Clock::now();
  if (now < found->second.waitEnd) {
    return std::chrono::duration_cast<std::chrono::microseconds>(found->second.waitEnd - now).count() + 1;
  }
  Client& c = found->second;
  // Reckons the wait as if this try were already wrong but leaves the count alone, so wrongTry
  // does not count it twice.
  const uint32_t delay = delayAfter(c.wrongTries + 1, pace_);
  if (delay != 0) c.waitEnd = now + std::chrono::microseconds(platform::scaledMicroseconds(delay));
  return 0;
}

void WrongTryLimiter::wrongTry(std::string_view client) {
  std::lock_guard guard(mutex_);
  const Clock::time_point now = Clock::now();
  auto found = clients_.find(client);
  if (found != clients_.end()) {
    forgetStaleLocked(found, now);
    found = clients_.find(client);
  }
  if (found == clients_.end()) {
    if (clients_.size() >= pace_.maxClients && !clients_.empty()) {
      auto oldest = clients_.begin();
      for (auto it = clients_.begin(); it != clients_.end(); ++it)
        if (it->second.lastWrong < oldest->second.lastWrong) oldest = it;
      clients_.erase(oldest);
    }
    found = clients_.emplace(std::string(client), Client{}).first;
  }
  Client& c = found->second;
  // Stops at the maximum, since wrapping to 0 would hand the client its free tries again.
  if (c.wrongTries < UINT32_MAX) ++c.wrongTries;
  c.lastWrong = now;
  const uint32_t delay = delayAfter(c.wrongTries, pace_);
  c.waitEnd = delay == 0 ? now : now + std::chrono::microseconds(platform::scaledMicroseconds(delay));
}

void WrongTryLimiter::rightTry(std::string_view client) {
  std::lock_guard guard(mutex_);
  auto found = clients_.find(client);
  if (found != clients_.end()) clients_.erase(found);
}

}  // namespace varnex
