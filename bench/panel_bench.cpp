// Front panel requests on one kept-alive connection, timed from the
// browser's side, while the instrument is busy: varnex-host runs its cycle
// (channels 1 and 2) and a remote client runs READ? 40 over TCP, one after
// the other, so that a measurement holds the instrument throughout. Each
// page request of the page's own set (/api/status, /api/readings, /, and
// /api/probes) is sent in turn, 2 ms apart. The floor is a trivial request
// (OPTIONS /api/status, which reads nothing) on the same kind of connection
// to a second varnex-host that runs no cycle and serves no client, measured
// in the same run.
//
//   panel_bench [--requests N] [--warmup N]
//
// Prints, for each request, the median, the 99th percentile and the maximum
// under load, the floor's, and whether every p99 is within 2 ms. Exit status
// 1 when a host cannot be started or a request is not answered.

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchOptions.h"
#include "support/FreePort.h"
#include "support/HostProcess.h"
#include "support/ScpiClient.h"
#include "support/TestCard.h"

namespace {

using Clock = std::chrono::steady_clock;
using varnex::bench::percentile;

constexpr double kTargetMs = 2.0;

// One kept-alive HTTP connection, as a browser holds it.
class KeptAlive {
 public:
  explicit KeptAlive(uint32_t port) : port_(port) { connect(); }
  ~KeptAlive() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

  // The status of the answer to `method` `path`, 0 when none came whole.
  // An answer that closes the connection (the server's limit of requests
  // on one) is followed by a new connection, as a browser opens one.
  int exchange(const char* method, const char* path) {
    const int status = ask(method, path);
    if (closes_) {
      ::close(fd_);
      connect();
    }
    return status;
  }

 private:
  void connect() {
    closes_ = false;
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  int ask(const char* method, const char* path) {
    const std::string request = std::string(method) + " " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nAccept: */*\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
    std::string answer;
    size_t headEnd = std::string::npos;
    size_t total = 0;
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
      if (headEnd == std::string::npos && (headEnd = answer.find("\r\n\r\n")) != std::string::npos) {
        headEnd += 4;
        const size_t at = answer.find("Content-Length: ");
        total = headEnd +
                (at != std::string::npos && at < headEnd ? std::strtoul(answer.c_str() + at + 16, nullptr, 10) : 0);
      }
      if (headEnd != std::string::npos && answer.size() >= total) {
        const size_t close = answer.find("Connection: close\r\n");
        closes_ = close != std::string::npos && close < headEnd;
        return std::atoi(answer.c_str() + 9);
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return 0;
      answer.append(buffer, static_cast<size_t>(n));
    }
    return 0;
  }

 private:
  uint32_t port_;
  int fd_ = -1;
  bool closes_ = false;
};

struct Request {
  const char* method;
  const char* path;
  std::vector<double> ms;
};

// Times `requests` rounds of every request in `set` on `connection`, `gap`
// apart; false when one was not answered.
bool measure(KeptAlive& connection, std::vector<Request>& set, unsigned long warmup, unsigned long requests,
             std::chrono::microseconds gap) {
  for (unsigned long i = 0; i < warmup + requests; ++i) {
    for (Request& r : set) {
      const auto t0 = Clock::now();
      const int status = connection.exchange(r.method, r.path);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (status < 200 || status >= 300) {
        std::fprintf(stderr, "panel_bench: %s %s answered %d\n", r.method, r.path, status);
        return false;
      }
      if (i >= warmup) r.ms.push_back(ms);
      std::this_thread::sleep_for(gap);
    }
  }
  for (Request& r : set) std::sort(r.ms.begin(), r.ms.end());
  return true;
}

void print(const Request& r, const char* what) {
  std::printf("  %-7s %-22s %-9s median %7.3f ms   p99 %7.3f ms   max %8.3f ms\n", r.method, r.path, what,
              percentile(r.ms, 0.5), percentile(r.ms, 0.99), r.ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  varnex::bench::RequestOptions options{0, 500, 20};
  if (!varnex::bench::parseRequestOptions(argc, argv, 10, 100000, options) || options.port != 0) {
    if (options.port != 0) std::fprintf(stderr, "panel_bench: runs its own hosts (no --port)\n");
    return 2;
  }
  // Real time: the measurements take what they take on the board.
  ::unsetenv("VARNEX_TIME_SCALE");

  // Two hosts of the benchmark's own, each with its page and a temporary
  // state folder; stopped with SIGTERM.
  const varnex::test::RunningHost idle("", varnex::test::HostOptions().withPage());
  const varnex::test::RunningHost busy("", varnex::test::HostOptions().withPage().withArguments({"--cycle", "1,2"}));
  if (!idle.up() || !busy.up()) {
    std::fprintf(stderr, "panel_bench: varnex-host did not start:\n%s\n%s\n", idle.output().c_str(),
                 busy.output().c_str());
    return 1;
  }

  // The floor: a request that reads nothing, on an idle host.
  std::vector<Request> floor{{"OPTIONS", "/api/status", {}}, {"GET", "/api/status", {}}};
  KeptAlive quiet(idle.webPort());
  if (!quiet.connected() || !measure(quiet, floor, options.warmup, options.requests, std::chrono::microseconds(500)))
    return 1;

  // The load: READ? 40 after READ? 40 from a remote client, and the cycle.
  std::atomic<bool> done{false};
  std::atomic<unsigned> reads{0};
  std::thread remote([&] {
    varnex::test::ScpiClient client(busy.port());
    while (!done.load() && client.connected()) {
      const std::string reply = client.ask("READ? 40", std::chrono::seconds(120));
      if (reply.rfind("Error", 0) == 0 || reply.rfind("<", 0) == 0) break;
      reads.fetch_add(1);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the first READ? is under way

  std::vector<Request> page{
      {"GET", "/api/status", {}}, {"GET", "/api/readings?max=60", {}}, {"GET", "/", {}}, {"GET", "/api/probes", {}}};
  KeptAlive browser(busy.webPort());
  const auto begin = Clock::now();
  const bool answered =
      browser.connected() && measure(browser, page, options.warmup, options.requests, std::chrono::microseconds(2000));
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const unsigned finished = reads.load();
  done = true;
  remote.join();
  if (!answered) return 1;

  std::printf("panel_bench: %lu rounds of each request on one kept-alive connection (after %lu warm-up)\n",
              options.requests, options.warmup);
  std::printf(" floor (a host with no cycle and no client):\n");
  for (const Request& r : floor) print(r, "idle");
  std::printf(" under load (cycle 1,2 and remote READ? 40 for %.1f s; READ? 40 replies finished meanwhile: %u):\n",
              seconds, finished);
  bool met = true;
  for (const Request& r : page) {
    print(r, "loaded");
    met = met && percentile(r.ms, 0.99) <= kTargetMs;
  }
  const double floorP99 = percentile(floor.front().ms, 0.99);
  double worst = 0.0;
  for (const Request& r : page) worst = std::max(worst, percentile(r.ms, 0.99));
  std::printf(" worst p99 %.3f ms = %.2f x the floor's p99 %.3f ms; target p99 <= %.0f ms: %s\n", worst,
              worst / floorP99, floorP99, kTargetMs, met ? "met" : "NOT met");
  return 0;
}
