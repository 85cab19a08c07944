#pragma once
// Plain locks, conditions to wait on under them, and auto-reset events.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ThreadSafety.h"

namespace varnex::platform {

// A plain lock that the thread-safety analysis sees. Entering it again from
// the thread that holds it is an error: it ends the process with a message
// at once, where a standard mutex would hang. Satisfies Lockable, so the
// standard lock holders work with it; MutexGuard is the scoped form that the
// analysis follows, and ConditionVariable waits on it.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void enter() ACQUIRE() {
    checkNotHeld();
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void leave() RELEASE() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  bool tryEnter() TRY_ACQUIRE(true) {
    checkNotHeld();
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }

  void lock() ACQUIRE() { enter(); }
  void unlock() RELEASE() { leave(); }
  bool try_lock() TRY_ACQUIRE(true) { return tryEnter(); }

 private:
  friend class ConditionVariable;
  // Only this thread stores its own id, so it reads it back exactly while
  // it holds the lock.
  void checkNotHeld() const {
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) reentered();
  }
  [[noreturn]] static void reentered();

  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

// Holds a lock from its construction to the end of its scope.
class SCOPED_CAPABILITY MutexGuard {
 public:
  explicit MutexGuard(Mutex& lock) ACQUIRE(lock) : lock_(lock) { lock_.enter(); }
  ~MutexGuard() RELEASE() { lock_.leave(); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  Mutex& lock_;
};

// A condition to wait on with a Mutex held: a wait leaves the lock while it
// waits and holds it again when it returns, so the analysis sees it held
// throughout. Wake-ups may be spurious; callers wait in a loop on their
// condition.
class ConditionVariable {
 public:
  void wait(Mutex& lock) REQUIRES(lock) {
    std::unique_lock<std::mutex> held = adopt(lock);
    condition_.wait(held);
    readopt(lock, held);
  }
  // False when `deadline` passed first.
  bool waitUntil(Mutex& lock, std::chrono::steady_clock::time_point deadline) REQUIRES(lock) {
    std::unique_lock<std::mutex> held = adopt(lock);
    const bool woken = condition_.wait_until(held, deadline) == std::cv_status::no_timeout;
    readopt(lock, held);
    return woken;
  }
  bool waitFor(Mutex& lock, std::chrono::microseconds time) REQUIRES(lock) {
    return waitUntil(lock, std::chrono::steady_clock::now() + time);
  }
  void notifyOne() noexcept { condition_.notify_one(); }
  void notifyAll() noexcept { condition_.notify_all(); }

 private:
  static std::unique_lock<std::mutex> adopt(Mutex& lock) {
    lock.owner_.store(std::thread::id(), std::memory_order_relaxed);
    return std::unique_lock<std::mutex>(lock.mutex_, std::adopt_lock);
  }
  static void readopt(Mutex& lock, std::unique_lock<std::mutex>& held) {
    (void)held.release();
    lock.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }

  std::condition_variable condition_;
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
