/*
 * Provides two kinds of wake-up: auto-reset events built on a condition variable, and an eventfd
 * counter that descriptor waits can poll. Events with the same name share one State, found through
 * a process-wide registry. The registry holds weak pointers, so a State dies with its last user
 * and a later event of that name starts unsignalled. The registry lock and a State's lock are
 * never held together.
 */
#include "platform/Sync.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/Time.h"

namespace varnex::platform {

void Mutex::reentered() {
  std::fputs("varnex: a thread entered a lock that it holds already\n", stderr);
  std::abort();
}

struct Event::State {
  std::mutex mutex;
  std::condition_variable signalled;
  bool set = false;
};

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::u16string, std::weak_ptr<Event::State>> events;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: events may outlive statics
  return *r;
}

}  // namespace

Event::Event() : state_(std::make_shared<State>()) {}

Event::Event(const char16_t* name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto& slot = r.events[std::u16string(name != nullptr ? name : u"")];
  // Looked up and replaced under the registry lock, so two threads creating the same name cannot
  // end up with separate States.
  state_ = slot.lock();
  if (!state_) {
    state_ = std::make_shared<State>();
    slot = state_;
  }
}

Event::~Event() = default;

void Event::set() {
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->set = true;
  }
  // The flag carries the signal, not the notification: a set with nobody waiting is kept, and
  // several sets before a wait count as one.
  state_->signalled.notify_one();
}

void Event::reset() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->set = false;
}

WaitResult Event::wait(uint32_t milliseconds) {
  std::unique_lock<std::mutex> guard(state_->mutex);
  if (milliseconds == kInfinite) {
    state_->signalled.wait(guard, [this] { return state_->set; });
  } else if (!state_->signalled.wait_for(guard, std::chrono::microseconds(scaledMicroseconds(milliseconds)),
                                         [this] { return state_->set; })) {
    return WaitResult::TimedOut;
  }
  // Still under the lock, so one set lets just one waiter through.
  state_->set = false;  // auto-reset
  return WaitResult::Signalled;
}

bool signalNamedEvent(const char16_t* name) {
  std::shared_ptr<Event::State> state;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.events.find(std::u16string(name != nullptr ? name : u""));
    if (it == r.events.end()) return false;
    // This strong pointer keeps the State alive after the registry lock is released, even if its
    // last Event is destroyed meanwhile.
    state = it->second.lock();
  }
  if (!state) return false;
  {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->set = true;
  }
  state->signalled.notify_one();
  return true;
}

WakeSignal::WakeSignal() : descriptor_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeSignal::~WakeSignal() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void WakeSignal::raise() noexcept {
  if (descriptor_ < 0) return;
  const uint64_t one = 1;
  // The counter only grows to a level that cannot overflow in practice; a
  // full counter is raised anyway.
  (void)!::write(descriptor_, &one, sizeof(one));
}

// One read takes the whole counter to 0, so three raises need one clear. Without non-blocking
// mode, clearing an unraised signal would hang.
void WakeSignal::clear() noexcept {
  if (descriptor_ < 0) return;
  uint64_t count = 0;
  (void)!::read(descriptor_, &count, sizeof(count));
}

bool WakeSignal::wait(int64_t microseconds) const noexcept {
  pollfd entry{};
  // With -1 the poll ignores the entry, so the wait runs its full time and returns false.
  entry.fd = descriptor_;
  entry.events = POLLIN;
  if (microseconds < 0) microseconds = 0;
  timespec limit{};
  limit.tv_sec = static_cast<time_t>(microseconds / 1000000);
  limit.tv_nsec = static_cast<long>((microseconds % 1000000) * 1000);
  const int result = ::ppoll(&entry, 1, &limit, nullptr);
  return result > 0 && (entry.revents & POLLIN) != 0;
}

}  // namespace varnex::platform
