#pragma once
// The front panel's edit sessions. A browser that gives the probe database
// password gets a token: 64 hex digits from the system's random source, good
// until it has gone unused for the session lifetime, or has reached its
// maximum age however often it was used, or the instrument's passwords have
// changed since it was issued (the password state, a text that changes
// whenever a password does, differs from the one at its login). The
// password itself is only passed on to be checked, never kept. The pace of
// wrong passwords is kept per client by the front panel server, not here.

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
  explicit Sessions(Clock::duration lifetime, size_t maxSessions = 64, Clock::duration maxAge = std::chrono::hours(12),
                    std::function<std::string()> passwordState = {});

  enum class Login { Issued, WrongPassword, NoRandomSource };
  // Runs `passwordValid` and on success issues `token`.
  Login login(const std::function<bool()>& passwordValid, std::string& token);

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
  const size_t maxSessions_;
  const Clock::duration maxAge_;
  const std::function<std::string()> passwordState_;

  std::mutex mutex_;
  std::map<std::string, Session> sessions_;  // by token
};

// `bytes` random bytes as lower-case hex, from /dev/urandom (or the
// standard library's random device where that cannot be read). Empty when
// neither gives them.
std::string randomHex(size_t bytes);

}  // namespace varnex::host::web
