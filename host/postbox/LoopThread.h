#pragma once
// One thread that runs a loop until asked to stop, the start/stop shape the
// Postbox server and the measurement cycle share. The loop runs with the
// thread's lock held, lets go of it around its work, reads stopRequested()
// under it and sleeps with waitFor/waitUntil, which stop() cuts short.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace varnex::host {

class LoopThread {
 public:
  using Lock = std::unique_lock<std::mutex>;

  LoopThread() = default;
  // The owner stops the thread in its own destructor, before the members the
  // loop uses are gone; this one only catches an owner that did not.
  ~LoopThread() { stop(); }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Starts `loop(lock)` on a new thread, with the lock held; false when a
  // thread runs already. running() turns false when the loop returns.
  template <class Loop>
  bool start(Loop loop) {
    std::lock_guard guard(mutex_);
    if (thread_.joinable()) return false;
    stopRequested_ = false;
    running_.store(true);
    thread_ = std::thread([this, loop] {
      Lock lock(mutex_);
      loop(lock);
      running_.store(false);
    });
    return true;
  }

  // Asks the loop to stop, wakes it and waits for it. Does nothing when no
  // thread runs.
  void stop() {
    stop([] {});
  }
  // The same for a loop that also waits outside this thread's lock (in a call
  // of its own): `wake()` is called after the stop request is set and before
  // the join, and must end that wait.
  template <class Wake>
  void stop(Wake wake) {
    std::thread ending;
    {
      std::lock_guard guard(mutex_);
      stopRequested_ = true;
      ending = std::move(thread_);
    }
    wake_.notify_all();
    if (ending.joinable()) {
      wake();
      ending.join();
    }
  }

  bool running() const { return running_.load(); }

  // The loop's own calls; each expects `lock` (the loop's) to be held.
  bool stopRequested(const Lock& /*lock*/) const { return stopRequested_; }
  template <class Rep, class Period>
  void waitFor(Lock& lock, std::chrono::duration<Rep, Period> timeout) {
    wake_.wait_for(lock, timeout, [this] { return stopRequested_; });
  }
  template <class Clock, class Duration>
  void waitUntil(Lock& lock, std::chrono::time_point<Clock, Duration> deadline) {
    wake_.wait_until(lock, deadline, [this] { return stopRequested_; });
  }

 private:
  std::mutex mutex_;  // guards stopRequested_ and thread_ with the wake-up
  std::condition_variable wake_;
  bool stopRequested_ = false;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace varnex::host
