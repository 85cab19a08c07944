/*
 * Converts between real time and scaled time: ticks multiply by the scale and waits divide by it,
 * so a wait still spans about its nominal number of ticks. The functions ending in At do the
 * arithmetic for a given scale; the others feed them the steady clock and the current scale. UTC
 * time is read separately and unscaled.
 */
#include "platform/Time.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#include "platform/Settings.h"

namespace varnex::platform {

uint32_t ticksAt(double realMs, double scale) {
  const double scaled = realMs * scale;
  if (!std::isfinite(scaled) || scaled <= 0.0) return 0;
  // The remainder modulo 2^32 is exact in floating point and below 2^32, so
  // its conversion is always defined.
  return static_cast<uint32_t>(std::fmod(scaled, 4294967296.0));
}

int64_t scaledMicrosecondsAt(uint32_t milliseconds, double scale) {
  if (milliseconds == 0) return 0;
  const double us = static_cast<double>(milliseconds) * 1000.0 / scale;
  // 1 ms at a scale of 5000 gives 0.2 and becomes 1.
  if (!(us >= 1.0)) return 1;  // also for a scale that is negative, infinite or not a number
  // Must precede the cast, which is undefined for values out of range; a scale of 0 gives infinity
  // and ends here.
  if (us >= static_cast<double>(kMaxWaitMicroseconds)) return kMaxWaitMicroseconds;
  return static_cast<int64_t>(us);
}

uint32_t tickCount() {
  using namespace std::chrono;
  // The first call fixes the origin, so ticks start near 0 then.
  static const steady_clock::time_point origin = steady_clock::now();
  return ticksAt(duration<double, std::milli>(steady_clock::now() - origin).count(), timeScale());
}

int64_t scaledMicroseconds(uint32_t milliseconds) { return scaledMicrosecondsAt(milliseconds, timeScale()); }

void sleepMs(uint32_t milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(scaledMicroseconds(milliseconds)));
}

SystemTime currentUtcTime() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  SystemTime t;
  t.year = static_cast<uint16_t>(parts.tm_year + 1900);
  t.month = static_cast<uint16_t>(parts.tm_mon + 1);
  t.dayOfWeek = static_cast<uint16_t>(parts.tm_wday);
  t.day = static_cast<uint16_t>(parts.tm_mday);
  t.hour = static_cast<uint16_t>(parts.tm_hour);
  t.minute = static_cast<uint16_t>(parts.tm_min);
  t.second = static_cast<uint16_t>(parts.tm_sec);
  t.milliseconds = static_cast<uint16_t>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return t;
}

}  // namespace varnex::platform
