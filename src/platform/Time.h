#pragma once
// Tick count, sleeps and UTC time. The tick count is a 32-bit millisecond
// counter that wraps like the instrument's; compare ticks only through the
// unsigned difference (`elapsedSince`). Both the tick rate and every sleep obey
// the time scale, so fixed waits keep their ratios but run faster in tests.

#include <cstdint>

namespace varnex::platform {

// Milliseconds since an arbitrary origin, scaled, wrapping at 2^32.
uint32_t tickCount();

// Unsigned milliseconds between `start` and now (correct across a wrap).
inline uint32_t elapsedSince(uint32_t start) { return tickCount() - start; }

// Sleeps `milliseconds` divided by the time scale; 0 yields.
void sleepMs(uint32_t milliseconds);

// The real duration of `milliseconds` after scaling, in microseconds (at least
// 1 for a nonzero wait). For waits on descriptors and condition variables.
int64_t scaledMicroseconds(uint32_t milliseconds);

// The longest real wait, in microseconds (about 31 years): far below what a
// clock's time point can add without overflow.
inline constexpr int64_t kMaxWaitMicroseconds = 1'000'000'000'000'000;

// The conversions behind the two above, for a given scale. The tick count of
// `realMs` real milliseconds: the scaled value modulo 2^32, 0 for a value that
// is negative, infinite or not a number. The real wait of `milliseconds`: 0
// for 0, otherwise from 1 to kMaxWaitMicroseconds.
uint32_t ticksAt(double realMs, double scale);
int64_t scaledMicrosecondsAt(uint32_t milliseconds, double scale);

// The fields of a calendar time, in the instrument's SYSTEMTIME layout.
struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// The current UTC time (wall clock; the time scale does not apply).
SystemTime currentUtcTime();

}  // namespace varnex::platform
