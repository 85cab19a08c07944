#pragma once
// The command lock as one command line holds it. The dispatcher makes one
// CommandLock per line, takes the lock at the first command that needs it
// and leaves it when the line ends. A handler that waits (for the host
// application, a report, a password's pace) lets it go for the wait with a
// CommandLockPause, which takes it back before the handler goes on. So the
// line's thread holds the command lock at most once, whatever its handlers
// do, and a wait that lets it go really lets it go.

#include "platform/Sync.h"
#include "platform/ThreadSafety.h"

namespace varnex::scpi {

// The thread-safety analysis cannot follow a lock taken on a condition known
// only at run time (the first command that needs it); the few members that
// enter and leave the lock say so, and the type keeps the count instead.
class CommandLock {
 public:
  // Not held yet.
  explicit CommandLock(platform::Mutex& lock) noexcept : lock_(lock) {}
  ~CommandLock() NO_THREAD_SAFETY_ANALYSIS {
    if (held_) lock_.leave();
  }
  CommandLock(const CommandLock&) = delete;
  CommandLock& operator=(const CommandLock&) = delete;

  // Takes the lock unless this object holds it already.
  void hold() NO_THREAD_SAFETY_ANALYSIS {
    if (held_) return;
    lock_.enter();
    held_ = true;
  }
  bool held() const noexcept { return held_; }

 private:
  friend class CommandLockPause;
  void pause() NO_THREAD_SAFETY_ANALYSIS {
    lock_.leave();
    held_ = false;
  }

  platform::Mutex& lock_;
  bool held_ = false;
};

// Lets a held command lock go for the lifetime of the pause and takes it
// back at its end; does nothing to a lock that is not held.
class CommandLockPause {
 public:
  explicit CommandLockPause(CommandLock& lock) : lock_(lock), paused_(lock.held()) {
    if (paused_) lock_.pause();
  }
  ~CommandLockPause() {
    if (paused_) lock_.hold();
  }
  CommandLockPause(const CommandLockPause&) = delete;
  CommandLockPause& operator=(const CommandLockPause&) = delete;

 private:
  CommandLock& lock_;
  const bool paused_;
};

}  // namespace varnex::scpi
