// The Ethernet server's request-reply path over TCP loopback, each figure
// against a loopback echo server of this process measured in the same run
// (the floor: what the socket holds read in one call, each line sent back
// with a send of its own, no dispatching):
//   - the round trip of «*IDN?» one request in flight at a time, padded with
//     leading blanks (which the dispatcher skips) to 6, 64, 128, 197 and 256
//     bytes, against the echo of a request of the same size;
//   - 100 000 «*IDN?» lines pipelined on one connection (a writer thread
//     sends them in blocks while the reader takes the replies), in lines per
//     second against the echo server, five rounds of each in turn.
// The client uses TCP_NODELAY. By default the Ethernet server runs in this
// process (a free port, a temporary factory-fresh card); with --port N it
// measures a server that already runs there (varnex-host).
//
//   tcp_idn_bench [--port N] [--requests N] [--warmup N]
//
// --requests is the count of round trips per size and server. Exit status 1
// when a server cannot be reached or a reply is not what was asked.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BenchOptions.h"
#include "InProcessServer.h"
#include "platform/Socket.h"

namespace {

using Clock = std::chrono::steady_clock;
using varnex::bench::percentile;
using varnex::platform::kInvalidSocket;
using varnex::platform::Socket;

constexpr unsigned long kPipelinedLines = 100000;
constexpr int kPipelinedRounds = 5;
constexpr size_t kRequestSizes[] = {6, 64, 128, 197, 256};

// Sends every line back on the connection it came from, each line (up to
// and including its CR) with a send of its own as the instrument answers
// each line, one connection after the other, until stopped. It reads
// whatever the socket holds in one call.
class EchoServer {
 public:
  bool start() {
    listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listening_ < 0 || ::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listening_, 4) != 0) {
      return false;
    }
    port_ = varnex::platform::localPort(listening_);
    thread_ = std::thread([this] { serve(); });
    return true;
  }
  ~EchoServer() {
    stop_.store(true);
    if (listening_ >= 0) ::shutdown(listening_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listening_ >= 0) ::close(listening_);
  }
  uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_.load()) {
      const int client = ::accept(listening_, nullptr, nullptr);
      if (client < 0) return;
      (void)varnex::platform::setNoDelay(client, true);
      char data[4096];
      std::string line;
      bool open = true;
      while (open) {
        const ssize_t n = ::recv(client, data, sizeof(data), 0);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && open; ++i) {
          line.push_back(data[i]);
          if (data[i] != '\r') continue;
          open = ::send(client, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
          line.clear();
        }
      }
      ::close(client);
    }
  }

  int listening_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Socket connectTo(uint16_t port) {
  Socket s = varnex::bench::connectWithRetry(port);
  if (s != kInvalidSocket) (void)varnex::platform::setNoDelay(s, true);
  return s;
}

// Sends `request` and reads up to and including the reply's first CR.
bool roundTrip(Socket s, const std::string& request, std::string& reply) {
  if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
  reply.clear();
  char data[4096];
  while (reply.empty() || reply.back() != '\r') {
    const ptrdiff_t n = varnex::platform::receiveBytes(s, data, sizeof(data));
    if (n <= 0) return false;
    reply.append(data, static_cast<size_t>(n));
  }
  return true;
}

// «*IDN?» with leading blanks to `size` bytes, CR included.
std::string paddedIdentification(size_t size) { return std::string(size - 6, ' ') + "*IDN?\r"; }

struct Timing {
  double median = 0;
  double p99 = 0;
};

// Round trips of `request` on `s`; false when a reply is wrong.
bool timeRoundTrips(Socket s, const std::string& request, bool echo, unsigned long warmup, unsigned long requests,
                    Timing& out) {
  std::string reply;
  const auto good = [&] { return echo ? reply == request : reply.rfind("Ostrovan,", 0) == 0; };
  for (unsigned long i = 0; i < warmup; ++i) {
    if (!roundTrip(s, request, reply) || !good()) return false;
  }
  std::vector<double> micros;
  micros.reserve(requests);
  for (unsigned long i = 0; i < requests; ++i) {
    const auto t0 = Clock::now();
    if (!roundTrip(s, request, reply) || !good()) return false;
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  out.median = percentile(micros, 0.5);
  out.p99 = percentile(micros, 0.99);
  return true;
}

// Lines per second of `lines` pipelined «*IDN?» lines on a new connection;
// 0 when a server cannot be reached or the replies fall short.
double pipelinedLinesPerSecond(uint16_t port, unsigned long lines) {
  Socket s = connectTo(port);
  if (s == kInvalidSocket) return 0;
  std::string block;
  for (int i = 0; i < 64; ++i) block += "*IDN?\r";
  const auto begin = Clock::now();
  std::thread writer([&] {
    for (unsigned long sent = 0; sent < lines; sent += 64) {
      const size_t count = std::min<unsigned long>(64, lines - sent);
      const size_t bytes = count * 6;
      size_t done = 0;
      while (done < bytes) {
        const ssize_t n = ::send(s, block.data() + done, bytes - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
      }
    }
  });
  unsigned long replies = 0;
  char data[65536];
  while (replies < lines) {
    const ptrdiff_t n = varnex::platform::receiveBytes(s, data, sizeof(data));
    if (n <= 0) break;
    replies += static_cast<unsigned long>(std::count(data, data + n, '\r'));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  writer.join();
  varnex::platform::closeSocket(s);
  return replies >= lines ? static_cast<double>(lines) / seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
  varnex::bench::RequestOptions options{0, 20000, 1000};
  if (!varnex::bench::parseRequestOptions(argc, argv, 100, 100000000, options)) return 2;
  unsigned long port = options.port;

  varnex::bench::InProcessServer server;
  if (port == 0) {
    if (!server.start()) {
      std::fprintf(stderr, "tcp_idn_bench: the in-process server did not start\n");
      return 1;
    }
    port = server.port();
  }
  EchoServer echo;
  if (!echo.start()) {
    std::fprintf(stderr, "tcp_idn_bench: the echo server did not start\n");
    return 1;
  }
  Socket instrument = connectTo(static_cast<uint16_t>(port));
  Socket floor = connectTo(echo.port());
  if (instrument == kInvalidSocket || floor == kInvalidSocket) {
    std::fprintf(stderr, "tcp_idn_bench: cannot connect to 127.0.0.1:%lu or the echo server\n", port);
    return 1;
  }

  std::printf("tcp_idn_bench: %s server on port %lu, %lu round trips per size (after %lu warm-up)\n",
              server.port() != 0 ? "in-process" : "external", port, options.requests, options.warmup);
  std::printf("  round trip of *IDN? padded to N bytes, against the echo of N bytes (goal: <= 1.3x)\n");
  std::printf("  %5s  %12s  %12s  %12s  %12s  %7s\n", "bytes", "median us", "p99 us", "echo med us", "echo p99 us",
              "ratio");
  int status = 0;
  for (size_t size : kRequestSizes) {
    const std::string request = paddedIdentification(size);
    Timing timed;
    Timing echoed;
    if (!timeRoundTrips(instrument, request, false, options.warmup, options.requests, timed) ||
        !timeRoundTrips(floor, request, true, options.warmup, options.requests, echoed)) {
      std::fprintf(stderr, "tcp_idn_bench: a bad or missing reply at %zu bytes\n", size);
      status = 1;
      break;
    }
    std::printf("  %5zu  %12.1f  %12.1f  %12.1f  %12.1f  %6.2fx\n", size, timed.median, timed.p99, echoed.median,
                echoed.p99, timed.median / echoed.median);
  }
  varnex::platform::closeSocket(instrument);
  varnex::platform::closeSocket(floor);
  if (status != 0) return status;

  // Rounds of the two in turn, so that a change of the machine's load falls
  // on both alike; the median round.
  std::vector<double> servedRounds;
  std::vector<double> echoedRounds;
  std::vector<double> ratios;
  for (int round = 0; round < kPipelinedRounds; ++round) {
    const double served = pipelinedLinesPerSecond(static_cast<uint16_t>(port), kPipelinedLines);
    const double echoed = pipelinedLinesPerSecond(echo.port(), kPipelinedLines);
    if (served == 0 || echoed == 0) {
      std::fprintf(stderr, "tcp_idn_bench: the pipelined lines were not all answered\n");
      return 1;
    }
    servedRounds.push_back(served);
    echoedRounds.push_back(echoed);
    ratios.push_back(served / echoed);
  }
  std::sort(servedRounds.begin(), servedRounds.end());
  std::sort(echoedRounds.begin(), echoedRounds.end());
  std::sort(ratios.begin(), ratios.end());
  std::printf(
      "  %lu pipelined *IDN? lines, %d rounds: median %.0f lines/s, echo %.0f lines/s; median ratio %.2fx "
      "(lowest %.2fx, highest %.2fx; goal: >= 0.8x)\n",
      kPipelinedLines, kPipelinedRounds, percentile(servedRounds, 0.5), percentile(echoedRounds, 0.5),
      percentile(ratios, 0.5), ratios.front(), ratios.back());
  return 0;
}
