#pragma once
// What the TCP benchmarks share: the Ethernet server of this process on a
// temporary factory-fresh card, a free loopback port, and a connection that
// is retried while the server is not listening yet.

#include <chrono>
#include <cstdint>
#include <thread>

#include "MeasurementSystem.h"
#include "core/Instrument.h"
#include "platform/Settings.h"
#include "platform/Socket.h"
#include "support/FreePort.h"
#include "support/TempFolder.h"
#include "support/TestCard.h"

namespace varnex::bench {

// The server of this process on a temporary card; stopped and removed at the
// end.
class InProcessServer {
 public:
  bool start() {
    test::writeFactoryCard(card_.path);
    platform::overrideCardRoot(card_.path);
    MeasurementSystem::instance();  // the card start-up, before timing
    port_ = test::freeTcpPort();
    if (port_ == 0 || StartEthernetProcessing(port_) != 1) return false;
    started_ = true;
    return true;
  }
  ~InProcessServer() {
    if (started_) {
      StopEthernetProcessing();
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (IsEthernetProcessingRunning() == 1 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  uint16_t port() const { return port_; }

 private:
  test::TempFolder card_{"varnex-bench"};
  uint16_t port_ = 0;
  bool started_ = false;
};

// Connects, retrying for up to two seconds while the server is not listening.
inline platform::Socket connectWithRetry(uint16_t port) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    platform::Socket s = platform::connectLoopback(port);
    if (s != platform::kInvalidSocket || std::chrono::steady_clock::now() >= end) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace varnex::bench
