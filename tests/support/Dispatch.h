#pragma once
// Command lines through the dispatcher in tests: a reply buffer with a
// canary after its capacity, tables of lines and their exact replies, and
// the instrument's fixed texts as a client sees them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commands/CommandTable.h"
#include "core/Instrument.h"
#include "measurement/MeasurementSetup.h"
#include "scpi/Dispatcher.h"

namespace varnex::test {

inline constexpr const char* kIdentification = "Ostrovan,Varnex,Not Specified,4.0.0";

inline const char* const kTypeError = "Error: INVALID PARAMETER TYPE!\r";
inline const char* const kUnitsError = "Error: INVALID PARAMETER UNITS!\r";
inline const char* const kCountError = "Error: WRONG NUMBER OF PARAMETERS!\r";
inline const char* const kUnknown = "Error: UNKNOWN COMMAND\r";

inline constexpr char kCanary = '\x5A';
inline constexpr size_t kCanaryBytes = 16;

// Dispatches `line` (up to its first NUL) on `instrument` with `setup` into
// a reply buffer of `capacity` bytes and returns the reply. Fails the test
// when the reply is not terminated inside the capacity or a byte past it
// was written.
inline std::string Dispatch(MeasurementSystem& instrument, const std::string& line, MeasurementSetup& setup,
                            uint32_t capacity = 1024) {
  std::vector<char> buffer(capacity + kCanaryBytes, kCanary);
  if (capacity > 0) buffer[0] = '\0';
  commands::CommandDispatcher(instrument, scpi::GetCommandLock(), line.c_str(), setup, buffer.data(), &capacity);
  for (size_t i = capacity; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kCanary) << "byte " << i << " past the capacity was written for line " << line;
  }
  if (capacity == 0) return std::string();
  size_t length = 0;
  while (length < capacity && buffer[length] != '\0') ++length;
  EXPECT_LT(length, capacity) << "reply not terminated inside its capacity";
  return std::string(buffer.data(), length);
}

// The same with a fresh setup of its own.
inline std::string Dispatch(MeasurementSystem& instrument, const std::string& line) {
  MeasurementSetup setup;
  return Dispatch(instrument, line, setup);
}

// One line and the exact reply bytes it gives on a fresh setup.
struct LineCase {
  const char* line;
  const char* reply;
};

inline void ExpectReplies(MeasurementSystem& instrument, const std::vector<LineCase>& cases) {
  for (const LineCase& c : cases) {
    EXPECT_EQ(Dispatch(instrument, c.line), c.reply) << "line: " << c.line;
  }
}

}  // namespace varnex::test
