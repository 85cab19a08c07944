#pragma once
// Re-entrant critical sections and auto-reset events.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/ThreadSafety.h"

namespace varnex::platform {

// A re-entrant lock: the thread that holds it may enter it again and must
// leave it as often as it entered. Satisfies Lockable, so std::unique_lock
// works with it; CriticalSectionGuard is the scoped form that the
// thread-safety analysis sees.
class CAPABILITY("mutex") CriticalSection {
 public:
  void enter() ACQUIRE() { mutex_.lock(); }
  void leave() RELEASE() { mutex_.unlock(); }
  bool tryEnter() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  void lock() ACQUIRE() { enter(); }
  void unlock() RELEASE() { leave(); }
  bool try_lock() TRY_ACQUIRE(true) { return tryEnter(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a CriticalSection from its construction to the end of its scope.
class SCOPED_CAPABILITY CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CriticalSection& lock) ACQUIRE(lock) : lock_(lock) { lock_.enter(); }
  ~CriticalSectionGuard() RELEASE() { lock_.leave(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CriticalSection& lock_;
};

// A plain lock: entering it again from the thread that holds it is an
// error. The thread-safety analysis sees it; MutexGuard holds it for a
// scope. Satisfies Lockable.
class CAPABILITY("mutex") Mutex {
 public:
  void enter() ACQUIRE() { mutex_.lock(); }
  void leave() RELEASE() { mutex_.unlock(); }
  bool tryEnter() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  void lock() ACQUIRE() { enter(); }
  void unlock() RELEASE() { leave(); }
  bool try_lock() TRY_ACQUIRE(true) { return tryEnter(); }

 private:
  std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexGuard {
 public:
  explicit MutexGuard(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexGuard() RELEASE() { mutex_.unlock(); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  Mutex& mutex_;
};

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
