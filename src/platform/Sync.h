#pragma once
// Re-entrant critical sections and auto-reset events.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/ThreadSafety.h"

namespace varnex::platform {

// A lock over a standard mutex that the thread-safety analysis sees.
// Satisfies Lockable, so std::unique_lock works with it; ScopedLock is the
// scoped form that the analysis follows.
template <typename StandardMutex>
class CAPABILITY("mutex") BasicLock {
 public:
  void enter() ACQUIRE() { mutex_.lock(); }
  void leave() RELEASE() { mutex_.unlock(); }
  bool tryEnter() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  void lock() ACQUIRE() { enter(); }
  void unlock() RELEASE() { leave(); }
  bool try_lock() TRY_ACQUIRE(true) { return tryEnter(); }

 private:
  StandardMutex mutex_;
};

// A re-entrant lock: the thread that holds it may enter it again and must
// leave it as often as it entered. The analysis counts it as held or not, so
// code that re-enters it is beyond what it checks.
using CriticalSection = BasicLock<std::recursive_mutex>;
// A plain lock: entering it again from the thread that holds it is an error.
using Mutex = BasicLock<std::mutex>;

// Holds a lock from its construction to the end of its scope.
template <typename Lock>
class SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(Lock& lock) ACQUIRE(lock) : lock_(lock) { lock_.enter(); }
  ~ScopedLock() RELEASE() { lock_.leave(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Lock& lock_;
};

using CriticalSectionGuard = ScopedLock<CriticalSection>;
using MutexGuard = ScopedLock<Mutex>;

// Wait time meaning "no time-out".
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Result of Event::wait.
enum class WaitResult : uint32_t { Signalled = 0, TimedOut = 258 };

// An auto-reset event: `set` releases one waiter (or the next one to wait)
// and the event resets itself. Events created with a name are shared: every
// event made or opened with the same name is the same event, which is how a
// board library signals the completion event the library waits on.
class Event {
 public:
  Event();                               // unnamed, not signalled
  explicit Event(const char16_t* name);  // named; shares state with same name
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  // Waits up to `milliseconds` (scaled by the time scale), or for ever with
  // kInfinite.
  WaitResult wait(uint32_t milliseconds = kInfinite);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A wake-up for waits on descriptors, such as a channel's stop request. Level
// triggered: once raised it stays raised, and every wait that includes its
// descriptor returns at once, until it is cleared. Any thread may raise it.
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void raise() noexcept;
  void clear() noexcept;
  // A descriptor that polls readable while the signal is raised; -1 when
  // none could be made (then waits that include it only time out).
  int descriptor() const noexcept { return descriptor_; }
  // Waits up to `microseconds` of real time; true when the signal is raised.
  bool wait(int64_t microseconds) const noexcept;

 private:
  int descriptor_;
};

// Signals the named event if any object of that name exists; returns whether
// one did. `name` is a NUL-terminated UTF-16 text.
bool signalNamedEvent(const char16_t* name);

}  // namespace varnex::platform
