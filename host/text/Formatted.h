#pragma once
// A value as text in a printf form, for the host's answers, reports and
// messages: each place that writes a number names its form where it writes
// it ("%.9g" for a probe field, "%.9E" as the calibration history stores a
// constant, "%.6f" for a temperature answer), and the forming is done here
// once. The text is cut at kFormattedLimit characters, as these texts always
// have been; of the forms the host uses only a "%f" one of a value beyond
// 1e40 is that long.

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

namespace varnex::host::text {

inline constexpr size_t kFormattedLimit = 47;

[[gnu::format(printf, 1, 2)]] inline std::string formatted(const char* format, ...) {
  char text[kFormattedLimit + 1];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return written < 0 ? std::string() : std::string(text);
}

}  // namespace varnex::host::text
