#include "platform/Time.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "platform/Settings.h"

namespace varnex::platform {

uint32_t tickCount() {
  using namespace std::chrono;
  static const steady_clock::time_point origin = steady_clock::now();
  const double realMs = duration<double, std::milli>(steady_clock::now() - origin).count();
  const double scaled = realMs * timeScale();
  // Reduce modulo 2^32 in floating point first so that the conversion is exact.
  const double wrapped = scaled - 4294967296.0 * static_cast<double>(static_cast<uint64_t>(scaled / 4294967296.0));
  return static_cast<uint32_t>(static_cast<uint64_t>(wrapped));
}

int64_t scaledMicroseconds(uint32_t milliseconds) {
  if (milliseconds == 0) return 0;
  const double us = static_cast<double>(milliseconds) * 1000.0 / timeScale();
  return us < 1.0 ? 1 : static_cast<int64_t>(us);
}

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
