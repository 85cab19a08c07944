// The command lock as a line holds it: taken once however often the line
// asks for it, let go for a pause, and left when the line ends.
#include "scpi/CommandLock.h"

#include <gtest/gtest.h>

#include <thread>

namespace varnex::scpi {
namespace {

// Whether another thread can take `lock` now (it leaves it again at once).
bool FreeForAnotherThread(platform::Mutex& lock) {
  bool free = false;
  std::thread other([&] {
    if (!lock.tryEnter()) return;
    free = true;
    lock.leave();
  });
  other.join();
  return free;
}

TEST(CommandLock, HoldTwiceIsLeftByOneEnd) {
  platform::Mutex lock;
  {
    CommandLock line(lock);
    EXPECT_FALSE(line.held());
    EXPECT_TRUE(FreeForAnotherThread(lock));
    line.hold();
    line.hold();
    EXPECT_TRUE(line.held());
    EXPECT_FALSE(FreeForAnotherThread(lock));
  }
  EXPECT_TRUE(FreeForAnotherThread(lock));
}

TEST(CommandLock, PauseLetsAHeldLockGoAndTakesItBack) {
  platform::Mutex lock;
  CommandLock line(lock);
  line.hold();
  line.hold();
  {
    const CommandLockPause pause(line);
    EXPECT_FALSE(line.held());
    EXPECT_TRUE(FreeForAnotherThread(lock));
  }
  EXPECT_TRUE(line.held());
  EXPECT_FALSE(FreeForAnotherThread(lock));
}

TEST(CommandLock, PauseOfALockNotHeldTakesNothing) {
  platform::Mutex lock;
  CommandLock line(lock);
  { const CommandLockPause pause(line); }
  EXPECT_FALSE(line.held());
  EXPECT_TRUE(FreeForAnotherThread(lock));
}

}  // namespace
}  // namespace varnex::scpi
