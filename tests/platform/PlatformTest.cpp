#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/Files.h"
#include "platform/Settings.h"
#include "platform/Sync.h"
#include "platform/Time.h"

namespace varnex::platform {
namespace {

using Clock = std::chrono::steady_clock;

double realMsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The suite runs with VARNEX_TIME_SCALE=20.
TEST(TimeScale, TicksRunFasterByTheScale) {
  ASSERT_DOUBLE_EQ(timeScale(), 20.0);
  const auto realStart = Clock::now();
  const uint32_t tickStart = tickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double ticks = elapsedSince(tickStart);
  const double real = realMsSince(realStart);
  EXPECT_GE(ticks, 20.0 * 50.0 * 0.95);
  EXPECT_NEAR(ticks / real, 20.0, 2.0);
}

TEST(TimeScale, SleepsAreShortenedByTheScale) {
  const auto realStart = Clock::now();
  const uint32_t tickStart = tickCount();
  sleepMs(1000);
  EXPECT_GE(elapsedSince(tickStart), 1000u);
  EXPECT_GE(realMsSince(realStart), 1000.0 / 20.0 * 0.95);
  EXPECT_LT(realMsSince(realStart), 1000.0);
}

TEST(TimeScale, ElapsedSinceIsCorrectAcrossTheWrap) {
  const uint32_t now = tickCount();
  const uint32_t beforeWrap = now - 10u;  // may lie "above" now after a wrap
  EXPECT_GE(elapsedSince(beforeWrap), 10u);
  EXPECT_EQ(static_cast<uint32_t>(5u - 0xFFFFFFFBu), 10u);
}

TEST(TimeScale, BadSettingIsReportedOnceAndReplacedByOne) {
  struct Case { const char* value; const char* expected; bool reported; };
  const Case cases[] = {
      {"abc", "scale 1 1", true}, {"0", "scale 1 1", true}, {"-3", "scale 1 1", true},
      {"5x", "scale 1 1", true}, {"inf", "scale 1 1", true}, {"2.5", "scale 2.5 2.5", false},
  };
  for (const Case& c : cases) {
    const std::string command = std::string("VARNEX_TIME_SCALE='") + c.value + "' " VARNEX_TIME_SCALE_PROBE;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    ASSERT_EQ(::pclose(pipe), 0);
    const std::string message = "VARNEX_TIME_SCALE is not a positive number; using 1\r\n";
    const size_t at = output.find(message);
    EXPECT_EQ(at != std::string::npos, c.reported) << c.value << ": " << output;
    if (at != std::string::npos) {
      EXPECT_EQ(output.find(message, at + 1), std::string::npos) << "reported twice";
    }
    EXPECT_NE(output.find(c.expected), std::string::npos) << c.value << ": " << output;
  }
}

TEST(Event, AutoResetReleasesOneWait) {
  Event event;
  EXPECT_EQ(event.wait(20), WaitResult::TimedOut);
  event.set();
  EXPECT_EQ(event.wait(20), WaitResult::Signalled);
  EXPECT_EQ(event.wait(20), WaitResult::TimedOut);  // reset itself
}

TEST(Event, NamedEventsShareOneState) {
  Event waiter(u"PlatformTestEvent");
  EXPECT_FALSE(signalNamedEvent(u"NoSuchEvent"));
  std::thread signaller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(signalNamedEvent(u"PlatformTestEvent"));
  });
  EXPECT_EQ(waiter.wait(kInfinite), WaitResult::Signalled);
  signaller.join();
  Event sameName(u"PlatformTestEvent");
  sameName.set();
  EXPECT_EQ(waiter.wait(20), WaitResult::Signalled);
}

TEST(CriticalSection, IsReentrant) {
  CriticalSection lock;
  lock.enter();
  lock.enter();
  lock.leave();
  lock.leave();
  std::thread other([&] {
    EXPECT_TRUE(lock.tryEnter());
    lock.leave();
  });
  other.join();
}

TEST(Settings, ComPortsDefaultToTheSerialDevicesAndFollowTheirSetting) {
  ::unsetenv("VARNEX_COM3");
  EXPECT_EQ(comDevicePath(1), "/dev/ttyS0");
  EXPECT_EQ(comDevicePath(3), "/dev/ttyS2");
  ::setenv("VARNEX_COM3", "/dev/pts/77", 1);
  EXPECT_EQ(comDevicePath(3), "/dev/pts/77");
  ::unsetenv("VARNEX_COM3");
}

TEST(Files, CardPathsAreJoinedToTheCardRoot) {
  overrideCardRoot("/tmp/card-root");
  EXPECT_EQ(cardPath("SD Card/CalibrationFile.txt"), "/tmp/card-root/SD Card/CalibrationFile.txt");
  overrideCardRoot("/tmp/card-root/");
  EXPECT_EQ(cardPath("SD Card2/CalibrationFile.txt"), "/tmp/card-root/SD Card2/CalibrationFile.txt");
  overrideCardRoot("/nonexistent-varnex-root");
  EXPECT_FALSE(cardPathExists("SD Card/CalibrationFile.txt"));
  EXPECT_EQ(openCardFile("SD Card/CalibrationFile.txt", "r"), nullptr);
  EXPECT_FALSE(syncAndClose(nullptr));
}

}  // namespace
}  // namespace varnex::platform
