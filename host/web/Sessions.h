#pragma once
// The front panel's edit sessions. A browser that gives the probe database
// password gets a token: 64 hex digits from the system's random source, good
// until it has gone unused for the session lifetime. The password itself is
// only passed on to be checked, never kept. The pace of wrong passwords is
// kept per client by the front panel server, not here.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace varnex::host::web {

class Sessions {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Sessions(Clock::duration lifetime, size_t maxSessions = 64);

  enum class Login { Issued, WrongPassword, NoRandomSource };
  // Runs `passwordValid` and on success issues `token`.
  Login login(const std::function<bool()>& passwordValid, std::string& token);

  // Whether `token` belongs to a live session; using it restarts its lifetime.
  bool valid(const std::string& token);
  void logout(const std::string& token);

  Clock::duration lifetime() const { return lifetime_; }

 private:
  void dropExpiredLocked(Clock::time_point now);

  const Clock::duration lifetime_;
  const size_t maxSessions_;

  std::mutex mutex_;
  std::map<std::string, Clock::time_point> lastUse_;  // by token
};

// `bytes` random bytes as lower-case hex, from /dev/urandom (or the
// standard library's random device where that cannot be read). Empty when
// neither gives them.
std::string randomHex(size_t bytes);

}  // namespace varnex::host::web
