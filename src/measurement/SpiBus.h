#pragma once
// SPI access to the analog front-end: the bus handle, the completion event,
// one exchange packet, and a prepared and a live bus configuration.
// Every exchange runs under the instrument's measurement lock.

#include <cstdint>

#include "platform/BoardIo.h"
#include "platform/Sync.h"

namespace varnex {

class SpiBus {
 public:
  // Creates the completion event (auto-reset, not signalled, "ExchangeEvent").
  SpiBus();

  // Opens "SPI1:"; false when the board library refused.
  bool open();
  bool isOpen() const { return handle_ != VARNEX_INVALID_HANDLE; }

  // Fills the packet, starts the exchange of `count` bytes and waits for the
  // completion event. A bus that never opened exchanges nothing: `rx` is
  // zeroed and the call returns at once. The result is the wait's.
  platform::WaitResult exchange(const uint8_t* tx, uint8_t* rx, uint32_t count);

  // The configuration block: edit the prepared copy, then `applyConfig`
  // copies all 40 bytes to the live one.
  BusConfig& preparedConfig() { return prepared_; }
  const BusConfig& liveConfig() const { return live_; }
  void applyConfig() { live_ = prepared_; }
  // The initial values: clock 100000 Hz, 8 bits per word, word 36 = 1.
  static BusConfig initialConfig();

 private:
  SpiHandle handle_ = VARNEX_INVALID_HANDLE;
  platform::Event event_;
  ExchangePacket packet_{};
  BusConfig prepared_{};
  BusConfig live_{};
};

}  // namespace varnex
