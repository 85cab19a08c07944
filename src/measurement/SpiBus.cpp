/*
 * Runs full-duplex SPI exchanges one at a time: a single packet member is refilled for each call,
 * handed to the board library with the live configuration, and the caller then blocks until the
 * named event is signalled.
 */
#include "measurement/SpiBus.h"

#include <cstring>

namespace varnex {
namespace {
constexpr char16_t kEventName[] = u"ExchangeEvent";
constexpr char16_t kBusName[] = u"SPI1:";
}  // namespace

SpiBus::SpiBus() : event_(kEventName) {}

BusConfig SpiBus::initialConfig() {
  BusConfig c{};
  c.enable = 1;
  c.clockHz = 100000;
  c.bitsPerWord = 8;
  c.word36 = 1;
  return c;
}

bool SpiBus::open() {
  handle_ = CSPIOpenHandle(kBusName);
  return handle_ != VARNEX_INVALID_HANDLE;
}

platform::WaitResult SpiBus::exchange(const uint8_t* tx, uint8_t* rx, uint32_t count) {
  if (!isOpen()) {
    if (rx != nullptr && count > 0) std::memset(rx, 0, count);
    return platform::WaitResult::Signalled;
  }
  packet_.config = &live_;
  packet_.transmit = tx;
  packet_.receive = rx;
  packet_.count = count;
  packet_.eventName = kEventName;
  // A size in bytes, not characters: 13 letters and the terminator at 2 bytes each give 28.
  packet_.eventNameBytes = sizeof(kEventName);
  (void)CSPIExchange(handle_, &packet_);
  return event_.wait(platform::kInfinite);
}

}  // namespace varnex
