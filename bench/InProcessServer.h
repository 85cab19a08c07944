#pragma once
// What the TCP benchmarks share: the Ethernet server of this process on a
// temporary factory-fresh card, a free loopback port, and a connection that
// is retried while the server is not listening yet.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>

#include "MeasurementSystem.h"
#include "core/Instrument.h"
#include "platform/Settings.h"
#include "platform/Socket.h"

namespace varnex::bench {

inline uint16_t freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  uint16_t port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) port = platform::localPort(s);
  ::close(s);
  return port;
}

// The server of this process on a temporary card; stopped and removed at the
// end.
class InProcessServer {
 public:
  bool start() {
    char pattern[] = "/tmp/varnex-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return false;
    root_ = pattern;
    std::filesystem::create_directories(root_ / "SD Card");
    std::ofstream(root_ / "SD Card" / "CalibrationFile.txt") << "2\nVarnex,Not Specified,4.0.0\n";
    platform::overrideCardRoot(root_.string());
    MeasurementSystem::instance();  // the card start-up, before timing
    port_ = freePort();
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
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  uint16_t port() const { return port_; }

 private:
  std::filesystem::path root_;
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
