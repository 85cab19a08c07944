#pragma once
// How a command that waits long (MONitor, READ? with many readings) learns
// that its wait has lost its purpose: the channel it runs on is being stopped,
// or the client that asked has gone. A channel installs its own CommandWait
// on its thread while it serves a line; a thread without one (the host
// application's, a test's) gets a plain wait that only sleeps.

#include <cstdint>

namespace varnex::platform {

class CommandWait {
 public:
  virtual ~CommandWait() = default;
  // Waits up to `microseconds` of real time. False, as soon as it is so,
  // when the command should give up its wait.
  virtual bool pause(int64_t microseconds) = 0;
  // True when the command should give up its wait now.
  virtual bool abandoned() = 0;
};

// The calling thread's CommandWait.
CommandWait& currentCommandWait();

// Installs `wait` for the calling thread while in scope (the one before it
// comes back at the end).
class CommandWaitScope {
 public:
  explicit CommandWaitScope(CommandWait& wait);
  ~CommandWaitScope();
  CommandWaitScope(const CommandWaitScope&) = delete;
  CommandWaitScope& operator=(const CommandWaitScope&) = delete;

 private:
  CommandWait* previous_;
};

}  // namespace varnex::platform
