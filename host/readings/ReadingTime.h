#pragma once
// Times of readings as people and scripts write them: ISO 8601 in UTC with
// microseconds for output; for input ISO 8601 (a date, or a date and time
// with "Z" or an offset), seconds since 1970, "now", or a time before now
// ("-10m", "-24h", "-7d", "-30s").

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "readings/LoggedReading.h"

namespace varnex::host::readings {

Micros microsNow();

// "2026-12-25T21:00:00.123456Z". Writes 27 characters into `out` (at least
// 28 bytes) and terminates it; returns the length.
size_t formatIsoTime(Micros time, char* out);
std::string isoTime(Micros time);

// The time `text` names, relative ones counted back from `now`; nothing for
// a text that is none of the forms above or outside the years 1970 to 9999.
std::optional<Micros> parseTime(std::string_view text, Micros now);

// What parseTime takes, for error messages.
inline constexpr const char* kTimeForms =
    "ISO 8601 such as 2026-12-25T21:00:00Z, seconds since 1970, now, or -10m / -24h / -7d";

}  // namespace varnex::host::readings
