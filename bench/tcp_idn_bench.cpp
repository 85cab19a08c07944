// Request-reply round trip of «*IDN?» over TCP loopback, one request in
// flight at a time, the client with TCP_NODELAY. By default the Ethernet
// server runs in this process (a free port, a temporary factory-fresh card);
// with --port N it measures a server that already runs there (varnex-host).
//
//   tcp_idn_bench [--port N] [--requests N] [--warmup N]
//
// Prints the median, the 99th percentile and the maximum of the round trip,
// and the request-reply pairs per second. Exit status 1 when the server
// cannot be reached or a reply is not the identification.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BenchOptions.h"
#include "MeasurementSystem.h"
#include "core/Instrument.h"
#include "platform/Settings.h"
#include "platform/Socket.h"

namespace {

using Clock = std::chrono::steady_clock;
using varnex::bench::percentile;
using varnex::platform::kInvalidSocket;
using varnex::platform::Socket;

uint16_t freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  uint16_t port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    port = varnex::platform::localPort(s);
  }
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
    varnex::platform::overrideCardRoot(root_.string());
    varnex::MeasurementSystem::instance();  // the card start-up, before timing
    port_ = freePort();
    if (port_ == 0 || StartEthernetProcessing(port_) != 1) return false;
    started_ = true;
    return true;
  }
  ~InProcessServer() {
    if (started_) {
      StopEthernetProcessing();
      const auto end = Clock::now() + std::chrono::seconds(2);
      while (IsEthernetProcessingRunning() == 1 && Clock::now() < end) {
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
Socket connectWithRetry(uint16_t port) {
  const auto end = Clock::now() + std::chrono::seconds(2);
  for (;;) {
    Socket s = varnex::platform::connectLoopback(port);
    if (s != kInvalidSocket || Clock::now() >= end) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// One request and its reply (up to and including its CR).
bool roundTrip(Socket s, std::string& reply) {
  static const char kRequest[] = "*IDN?\r";
  if (::send(s, kRequest, sizeof(kRequest) - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(kRequest) - 1)) {
    return false;
  }
  reply.clear();
  char data[1024];
  while (reply.empty() || reply.back() != '\r') {
    const ptrdiff_t n = varnex::platform::receiveBytes(s, data, sizeof(data));
    if (n <= 0) return false;
    reply.append(data, static_cast<size_t>(n));
  }
  return reply.rfind("Ostrovan,", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  varnex::bench::RequestOptions options{0, 20000, 1000};
  if (!varnex::bench::parseRequestOptions(argc, argv, 100, 100000000, options)) return 2;
  unsigned long port = options.port;
  const unsigned long requests = options.requests;
  const unsigned long warmup = options.warmup;

  InProcessServer server;
  if (port == 0) {
    if (!server.start()) {
      std::fprintf(stderr, "tcp_idn_bench: the in-process server did not start\n");
      return 1;
    }
    port = server.port();
  }
  Socket s = connectWithRetry(static_cast<uint16_t>(port));
  if (s == kInvalidSocket) {
    std::fprintf(stderr, "tcp_idn_bench: cannot connect to 127.0.0.1:%lu\n", port);
    return 1;
  }
  (void)varnex::platform::setNoDelay(s, true);

  std::string reply;
  for (unsigned long i = 0; i < warmup; ++i) {
    if (!roundTrip(s, reply)) {
      std::fprintf(stderr, "tcp_idn_bench: bad or missing reply during warm-up: '%s'\n", reply.c_str());
      varnex::platform::closeSocket(s);
      return 1;
    }
  }
  std::vector<double> micros;
  micros.reserve(requests);
  const auto begin = Clock::now();
  for (unsigned long i = 0; i < requests; ++i) {
    const auto t0 = Clock::now();
    if (!roundTrip(s, reply)) {
      std::fprintf(stderr, "tcp_idn_bench: bad or missing reply %lu: '%s'\n", i, reply.c_str());
      varnex::platform::closeSocket(s);
      return 1;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  varnex::platform::closeSocket(s);

  std::sort(micros.begin(), micros.end());
  const double median = percentile(micros, 0.5);
  const double p99 = percentile(micros, 0.99);
  const double perSecond = static_cast<double>(requests) / seconds;
  std::printf("tcp_idn_bench: %s server on port %lu, %lu requests (after %lu warm-up)\n",
              server.port() != 0 ? "in-process" : "external", port, requests, warmup);
  std::printf("  reply        %.*s (and CR)\n", static_cast<int>(reply.size() - 1), reply.c_str());
  std::printf("  median       %8.1f us   (target < 100 us)\n", median);
  std::printf("  p99          %8.1f us\n", p99);
  std::printf("  max          %8.1f us\n", micros.back());
  std::printf("  throughput   %8.0f request-reply pairs/s   (target >= 5000)\n", perSecond);
  return 0;
}
