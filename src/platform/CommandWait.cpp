/*
 * Keeps one CommandWait pointer per thread; each scope saves the previous pointer and puts it
 * back, so scopes nest and must end in reverse order on the thread that began them.
 */
#include "platform/CommandWait.h"

#include <chrono>
#include <thread>

namespace varnex::platform {
namespace {

// Sleeps the whole pause and never gives up.
class SleepingWait final : public CommandWait {
 public:
  bool pause(int64_t microseconds) override {
    if (microseconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    return true;
  }
  bool abandoned() override { return false; }
};

thread_local CommandWait* tCurrent = nullptr;

}  // namespace

CommandWait& currentCommandWait() {
  // Shared by all threads without an installed wait; it holds no state, so it needs no lock.
  static SleepingWait sleeping;
  return tCurrent != nullptr ? *tCurrent : sleeping;
}

CommandWaitScope::CommandWaitScope(CommandWait& wait) : previous_(tCurrent) { tCurrent = &wait; }

CommandWaitScope::~CommandWaitScope() { tCurrent = previous_; }

}  // namespace varnex::platform
