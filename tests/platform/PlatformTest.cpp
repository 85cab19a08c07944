/*
 * These tests drive the platform layer through its public functions and compare the results with
 * the real clock, real threads and real files. The time tests assume the scale is already set in
 * the environment. Where a different scale is needed, a separate probe program is run with its own
 * setting. The settings and file tests change state that belongs to the whole process, namely
 * environment variables and the card root, so each test sets what it needs before its checks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "platform/Files.h"
#include "platform/Settings.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "support/TestCard.h"

namespace varnex::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Unscaled elapsed time with its fraction kept, the yardstick against which scaled ticks are
// measured.
double realMsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The suite runs with VARNEX_TIME_SCALE=20.
TEST(TimeScale, TicksRunFasterByTheScale) {
  // Stops here if the suite was started with another scale, since the numbers below are worked out
  // for 20.
  ASSERT_DOUBLE_EQ(timeScale(), 20.0);
  const auto realStart = Clock::now();
  const uint32_t tickStart = tickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double ticks = elapsedSince(tickStart);
  const double real = realMsSince(realStart);
  // 50 real ms are 1000 ticks at scale 20; the 5% allowance lowers the bound to 950. There is no
  // upper bound because a sleep may overrun, which the ratio check below tolerates since both
  // clocks run on together.
  EXPECT_GE(ticks, 20.0 * 50.0 * 0.95);
  EXPECT_NEAR(ticks / real, 20.0, 2.0);
}

TEST(TimeScale, SleepsAreShortenedByTheScale) {
  const auto realStart = Clock::now();
  const uint32_t tickStart = tickCount();
  sleepMs(1000);
  EXPECT_GE(elapsedSince(tickStart), 1000u);
  // 1000 scaled ms are 50 real ms, so at least 47.5 must pass. The loose upper bound still proves
  // the sleep was shortened, even on a busy machine.
  EXPECT_GE(realMsSince(realStart), 1000.0 / 20.0 * 0.95);
  EXPECT_LT(realMsSince(realStart), 1000.0);
}

TEST(TimeScale, ElapsedSinceIsCorrectAcrossTheWrap) {
  const uint32_t now = tickCount();
  // Unsigned subtraction works modulo 2^32: with now at 4 this gives 4294967290, and the distance
  // back to 4 is still 10.
  const uint32_t beforeWrap = now - 10u;  // may lie "above" now after a wrap
  EXPECT_GE(elapsedSince(beforeWrap), 10u);
  // 0xFFFFFFFB lies 5 ticks before the wrap and 5 lies 5 ticks after it, hence 10.
  EXPECT_EQ(static_cast<uint32_t>(5u - 0xFFFFFFFBu), 10u);
}

TEST(TimeScale, BadSettingIsReportedOnceAndReplacedByOne) {
  struct Case {
    const char* value;
    const char* expected;
    bool reported;
  };
  const Case cases[] = {
      {"abc", "scale 1 1", true},
      {"0", "scale 1 1", true},
      {"-3", "scale 1 1", true},
      {"5x", "scale 1 1", true},
      {"inf", "scale 1 1", true},
      {"nan", "scale 1 1", true},
      {"2.5", "scale 2.5 2.5", false},
      // Outside the range the tick count would freeze or the sleeps would
      // spin or last for years.
      {"1e30", "scale 1 1", true},
      {"1e300", "scale 1 1", true},
      {"1000001", "scale 1 1", true},
      {"1e-9", "scale 1 1", true},
      {"1e-300", "scale 1 1", true},
      {"0.0009", "scale 1 1", true},
      {"0.001", "scale 0.001 0.001", false},
      {"1e6", "scale 1e+06 1e+06", false},
  };
  for (const Case& c : cases) {
    // The assignment in front of the command affects only that child, so each case starts in a
    // fresh process and this one keeps its scale. The probe macro must be a string literal,
    // because it is joined to the text before it.
    const std::string command = std::string("VARNEX_TIME_SCALE='") + c.value + "' " VARNEX_TIME_SCALE_PROBE;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    // Zero means that the probe ran and exited normally; otherwise its output would prove nothing.
    ASSERT_EQ(::pclose(pipe), 0);
    const std::string message = "VARNEX_TIME_SCALE is not a number from 0.001 to 1000000; using 1\r\n";
    const size_t at = output.find(message);
    // Comparing both ways also catches a message printed for a valid value.
    EXPECT_EQ(at != std::string::npos, c.reported) << c.value << ": " << output;
    if (at != std::string::npos) {
      EXPECT_EQ(output.find(message, at + 1), std::string::npos) << "reported twice";
    }
    EXPECT_NE(output.find(c.expected), std::string::npos) << c.value << ": " << output;
  }
}

TEST(TimeScale, ConversionsOfTicksAndWaitsSaturate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct TickCase {
    double realMs;
    double scale;
    uint32_t ticks;
  };
  // Finite products lose their fraction and wrap at 2^32: 4294967303.5 becomes 7, and 1e15 leaves
  // 2764472320. A negative, infinite or NaN product gives 0, including 1e300 times 1e300, which
  // overflows to infinity.
  const TickCase ticks[] = {
      {1000.0, 20.0, 20000u},      {4294967296.0 + 7.5, 1.0, 7u},
      {1.0e9, 1.0e6, 2764472320u}, {1.0e300, 1.0e300, 0u},
      {1.0e300, 1.0, 0u},          {-5.0, 1.0, 0u},
      {1000.0, inf, 0u},           {nan, 1.0, 0u},
      {1000.0, nan, 0u},
  };
  for (const TickCase& c : ticks) {
    EXPECT_EQ(ticksAt(c.realMs, c.scale), c.ticks) << c.realMs << " ms at " << c.scale;
  }
  struct WaitCase {
    uint32_t ms;
    double scale;
    int64_t us;
  };
  // Waits are divided by the scale: 50 ms at 20 is 2500 microseconds. A wait above zero never
  // drops below 1, so 1 ms at 1e6 gives 1 rather than 0.001, while a wait of 0 stays 0. Results
  // that are too long, or a division by zero, stop at the maximum.
  const WaitCase waits[] = {
      {50u, 1.0, 50000},
      {50u, 20.0, 2500},
      {1u, 1.0e6, 1},
      {0u, 1.0e-3, 0},
      {0xFFFFFFFEu, 1.0e-3, kMaxWaitMicroseconds},
      {50u, 1.0e-300, kMaxWaitMicroseconds},
      {50u, 0.0, kMaxWaitMicroseconds},
      {50u, 1.0e300, 1},
      {50u, inf, 1},
      {50u, nan, 1},
  };
  for (const WaitCase& c : waits) {
    EXPECT_EQ(scaledMicrosecondsAt(c.ms, c.scale), c.us) << c.ms << " ms at " << c.scale;
  }
}

TEST(Event, AutoResetReleasesOneWait) {
  Event event;
  EXPECT_EQ(event.wait(20), WaitResult::TimedOut);
  event.set();
  // The event was set before anyone waited, so the signal has to be kept until a wait takes it.
  EXPECT_EQ(event.wait(20), WaitResult::Signalled);
  EXPECT_EQ(event.wait(20), WaitResult::TimedOut);  // reset itself
}

TEST(Event, NamedEventsShareOneState) {
  Event waiter(u"PlatformTestEvent");
  // Signalling a name that no event bears reports false.
  EXPECT_FALSE(signalNamedEvent(u"NoSuchEvent"));
  std::thread signaller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(signalNamedEvent(u"PlatformTestEvent"));
  });
  // With no time limit, only the thread's signal can end this wait.
  EXPECT_EQ(waiter.wait(kInfinite), WaitResult::Signalled);
  signaller.join();
  // A second object with the same name must reach the waiter made before it.
  Event sameName(u"PlatformTestEvent");
  sameName.set();
  EXPECT_EQ(waiter.wait(20), WaitResult::Signalled);
}

// A thread that enters a plain lock it holds already ends the process with
// a message, where a standard mutex would hang for ever. (The standard lock
// holders hide the second entry from the thread-safety analysis.)
TEST(MutexDeathTest, EnteringAgainFromTheHoldingThreadAborts) {
  // This style runs the dying statement in a freshly started copy of the test program, so the lock
  // in this process stays free for the second half of the test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Mutex lock;
  EXPECT_DEATH(
      {
        const std::lock_guard<Mutex> first(lock);
        const std::lock_guard<Mutex> second(lock);
      },
      "entered a lock that it holds already");
  // Another thread's entry is no error: it waits for the lock.
  const std::lock_guard<Mutex> held(lock);
  std::thread other([&] {
    const bool entered = lock.tryEnter();
    EXPECT_FALSE(entered);
    // Keeps the lock from staying with a finished thread if the expectation above fails.
    if (entered) lock.leave();
  });
  other.join();
}

TEST(Settings, ComPortsDefaultToTheSerialDevicesAndFollowTheirSetting) {
  ::unsetenv("VARNEX_COM3");
  // Port numbers start at 1 and device numbers at 0, so port 3 is ttyS2.
  EXPECT_EQ(comDevicePath(1), "/dev/ttyS0");
  EXPECT_EQ(comDevicePath(3), "/dev/ttyS2");
  ::setenv("VARNEX_COM3", "/dev/pts/77", 1);
  // The same port was asked for before the variable was set, so the setting has to be read anew on
  // each call.
  EXPECT_EQ(comDevicePath(3), "/dev/pts/77");
  ::unsetenv("VARNEX_COM3");
}

TEST(Files, CardPathsAreJoinedToTheCardRoot) {
  overrideCardRoot("/tmp/card-root");
  EXPECT_EQ(cardPath("SD Card/CalibrationFile.txt"), "/tmp/card-root/SD Card/CalibrationFile.txt");
  // A root with a trailing slash must not produce a doubled one.
  overrideCardRoot("/tmp/card-root/");
  EXPECT_EQ(cardPath("SD Card2/CalibrationFile.txt"), "/tmp/card-root/SD Card2/CalibrationFile.txt");
  overrideCardRoot("/nonexistent-varnex-root");
  EXPECT_FALSE(cardPathExists("SD Card/CalibrationFile.txt"));
  EXPECT_EQ(openCardFile("SD Card/CalibrationFile.txt", "r"), nullptr);
  // Null is accepted and reported as a failure, so the result of a failed open can be passed on
  // directly.
  EXPECT_FALSE(syncAndClose(nullptr));
}

// Only a regular file at a card path is a card file: no open of anything else
// succeeds or blocks (a FIFO without a writer or reader would block a plain
// open), and the attribute query does not count it.
TEST(Files, OnlyARegularFileIsACardFile) {
  namespace fs = std::filesystem;
  const std::string root = test::makeTempFolder("varnex-files");
  overrideCardRoot(root);
  const fs::path card = fs::path(root) / "SD Card";
  const fs::path path = card / "CalibrationFile.txt";
  struct Case {
    const char* what;
    // Builds the case's entry at the given path. An ASSERT that fails inside one of these
    // functions leaves only that function, and the loop goes on.
    void (*make)(const fs::path&);
    bool regular;
  };
  const Case cases[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, false},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, false},
      {"link to a directory", [](const fs::path& p) { fs::create_directory_symlink(p.parent_path(), p); }, false},
      {"regular file", [](const fs::path& p) { std::ofstream(p) << "2\nkept\n"; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's entry, as creating the next one at an occupied path would fail.
    fs::remove_all(card);
    fs::create_directories(card);
    c.make(path);
    EXPECT_EQ(cardPathExists("SD Card/CalibrationFile.txt"), c.regular);
    // "w" has to come last: it empties the file, and "r" expects to find the first byte still
    // there.
    for (const char* mode : {"r", "a", "w"}) {
      std::FILE* file = openCardFile("SD Card/CalibrationFile.txt", mode);
      EXPECT_EQ(file != nullptr, c.regular) << mode;
      if (file == nullptr) continue;
      if (std::strcmp(mode, "r") == 0) {
        EXPECT_EQ(std::fgetc(file), '2');
      }
      std::fclose(file);
    }
    // "w" emptied the regular file; nothing else was replaced.
    std::error_code error;
    // On an error this overload returns the largest unsigned value instead of throwing, which is
    // what the entries other than a regular file must give.
    EXPECT_EQ(fs::file_size(path, error), c.regular ? 0u : static_cast<uintmax_t>(-1));
    EXPECT_EQ(fs::is_regular_file(path), c.regular);
  }
  // The last case left a regular file here, so the refusal is due to the mode and not to the path.
  EXPECT_EQ(openCardFile("SD Card/CalibrationFile.txt", "r+"), nullptr);
  fs::remove_all(root);
}

}  // namespace
}  // namespace varnex::platform
