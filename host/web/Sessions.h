#pragma once
// The front panel's edit sessions. A browser that gives the probe database
// password gets a token: 64 hex digits from the system's random source, good
// until it has gone unused for the session lifetime, or has reached its
// maximum age however often it was used, or the instrument's passwords have
// changed since it was issued (the password state, a text that changes
// whenever a password does, differs from the one at its login). The
// password itself is only passed on to be checked, never kept.
//
// After `maxFailures` wrong passwords in a row every login is refused for the
// lockout time, without looking at the password, so that a script cannot try
// passwords at full speed.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace varnex::host::web {

class Sessions {
 public:
  using Clock = std::chrono::steady_clock;

  // `passwordState` (none: passwords never change) is called at each login
  // and each use of a token, never under the sessions' lock.
  Sessions(Clock::duration lifetime, int maxFailures, Clock::duration lockout, size_t maxSessions = 64,
           Clock::duration maxAge = std::chrono::hours(12), std::function<std::string()> passwordState = {});

  enum class Login { Issued, WrongPassword, LockedOut, NoRandomSource };
  // Runs `passwordValid` (unless locked out) and on success issues `token`.
  // `retryAfter` receives the rest of a lockout.
  Login login(const std::function<bool()>& passwordValid, std::string& token, Clock::duration& retryAfter);

  // Whether `token` belongs to a live session; using it restarts its
  // lifetime (not its age).
  bool valid(const std::string& token);
  void logout(const std::string& token);

  Clock::duration lifetime() const { return lifetime_; }

 private:
  struct Session {
    Clock::time_point issued;
    Clock::time_point lastUse;
    std::string passwords;  // the password state at its login
  };
  void dropExpiredLocked(Clock::time_point now);
  std::string passwordState() const { return passwordState_ ? passwordState_() : std::string(); }

  const Clock::duration lifetime_;
  const int maxFailures_;
  const Clock::duration lockout_;
  const size_t maxSessions_;
  const Clock::duration maxAge_;
  const std::function<std::string()> passwordState_;

  std::mutex mutex_;
  std::map<std::string, Session> sessions_;  // by token
  int failures_ = 0;
  Clock::time_point lockedUntil_{};
};

// `bytes` random bytes as lower-case hex, from /dev/urandom (or the
// standard library's random device where that cannot be read). Empty when
// neither gives them.
std::string randomHex(size_t bytes);

}  // namespace varnex::host::web
