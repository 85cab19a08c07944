#pragma once
// Control side of the simulated board, for tests and the host program. The
// board records every call the library makes (pins set up, levels driven,
// bus opened, each exchange with the live configuration and the transmit
// bytes), answers exchanges with receive bytes queued by a test or computed
// by a front-end model, and lets a test drive input line 8.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/BoardIo.h"

namespace varnex::sim {

struct BoardCall {
  enum Kind { GpioOpen, GpioSetup, GpioSet, GpioGet, SpiOpen, SpiExchange } kind;
  uint32_t port = 0;
  uint32_t line = 0;
  uint32_t value = 0;             // direction, level, or the level read
  std::u16string name;            // SpiOpen: the bus name
  BusConfig config{};             // SpiExchange: the live configuration at the call
  std::vector<uint8_t> transmit;  // SpiExchange: the bytes sent
};

// A front-end model: fills `rx` for one exchange. Replaces the queue.
using ExchangeModel = std::function<void(const BusConfig& config, const uint8_t* tx, uint8_t* rx, uint32_t count)>;

// Forgets the recorded calls and queued bytes, removes the model, restores
// line 8 to 0 and lets the bus open again.
void reset();
std::vector<BoardCall> calls();
void clearCalls();

// Receive bytes handed out in order by the next exchanges (zeros once empty).
void queueReceive(const std::vector<uint8_t>& bytes);
void setExchangeModel(ExchangeModel model);

// Level reported for input line 8 (1 = converting).
void setDataReady(uint32_t level);
// Levels last driven on output lines (index = line number, 0..15).
uint32_t outputLevel(uint32_t line);

// Makes CSPIOpenHandle fail (return the invalid handle) while set.
void failSpiOpen(bool fail);

}  // namespace varnex::sim
