#pragma once
// The simulated board's recorded calls as short text lines, and the byte
// patterns that the converters and the sensor would send, for queueing.
//
//   "set L V"        output line L driven to V
//   "get 8 V"        data ready read as V
//   "xchg HEX"       an exchange: the transmitted bytes in lowercase
//                    hexadecimal; " rjc" follows while the sensor's bus
//                    configuration (words 20 and 24 = 1) is live

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/board/SimBoard.h"

namespace varnex::test {

inline std::string traceLine(const sim::BoardCall& call) {
  char text[64];
  switch (call.kind) {
    case sim::BoardCall::GpioSet:
      std::snprintf(text, sizeof text, "set %u %u", call.line, call.value);
      return text;
    case sim::BoardCall::GpioGet:
      std::snprintf(text, sizeof text, "get %u %u", call.line, call.value);
      return text;
    case sim::BoardCall::SpiExchange: {
      std::string line = "xchg ";
      for (uint8_t byte : call.transmit) {
        std::snprintf(text, sizeof text, "%02x", byte);
        line += text;
      }
      if (call.config.word20 == 1 && call.config.word24 == 1) line += " rjc";
      return line;
    }
    case sim::BoardCall::GpioOpen:
      return "gpio open";
    case sim::BoardCall::GpioSetup:
      std::snprintf(text, sizeof text, "pin %u %u", call.line, call.value);
      return text;
    case sim::BoardCall::SpiOpen:
      return "spi open";
  }
  return "?";
}

inline std::vector<std::string> trace() {
  std::vector<std::string> lines;
  for (const sim::BoardCall& call : sim::calls()) lines.push_back(traceLine(call));
  return lines;
}

inline std::vector<sim::BoardCall> exchanges() {
  std::vector<sim::BoardCall> out;
  for (const sim::BoardCall& call : sim::calls()) {
    if (call.kind == sim::BoardCall::SpiExchange) out.push_back(call);
  }
  return out;
}

// Five receive bytes of a main-converter reading: R0 bit 5 set for a
// non-negative value, R0 bits 0..4 the top of the 30-bit two's complement.
inline std::vector<uint8_t> mainReading(int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value) & 0x3FFFFFFFu;
  const uint8_t top = static_cast<uint8_t>((bits >> 24) & 0x1F);
  const uint8_t r0 = value >= 0 ? static_cast<uint8_t>(0x20 | top) : top;
  return {r0, static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits), 0};
}

// Ten receive bytes of one sensor read: the first frame's (ignored) and the
// second's, whose R0..R1 carry the 14-bit count.
inline std::vector<uint8_t> sensorRead(int32_t count) {
  const uint32_t bits = static_cast<uint32_t>(count) & 0x3FFFu;
  return {0, 0, 0, 0, 0, static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits), 0, 0, 0};
}

inline std::vector<uint8_t> zeros(size_t frames) { return std::vector<uint8_t>(frames * 5, 0); }

inline void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace varnex::test
