// Postbox exchanges served by varnex-host, timed over TCP loopback from a
// remote client's side: PROBe:COUNt? (one exchange: the count) and
// PROBe:NAMe1? (two exchanges: the index check's count, then the name). The
// library polls its side of the Postbox every 10 ms and the host its side
// every 2 ms, so an exchange should take one library poll period and little
// more. By default the benchmark runs its own varnex-host (free ports, a
// temporary state folder, no page) and creates the probe it asks for; with
// --port N it measures a varnex-host that already runs there, whose probe
// database must hold a probe.
//
//   postbox_bench [--port N] [--requests N] [--warmup N]
//
// Prints the median, the 90th percentile and the maximum of each query
// against its target. Exit status 1 when the host cannot be reached or a
// reply is an error.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <stdlib.h>

#include "BenchOptions.h"
#include "support/FreePort.h"
#include "support/HostProcess.h"
#include "support/RecoveryPassword.h"
#include "support/ScpiClient.h"
#include "support/TestCard.h"

namespace {

using Clock = std::chrono::steady_clock;
using varnex::bench::percentile;

struct Query {
  const char* line;
  const char* exchanges;
  double targetMs;
  std::vector<double> ms;
  std::string reply;
};

// varnex-host of the benchmark's own: started, then stopped with SIGTERM.
class OwnHost {
 public:
  bool start() {
    state_ = varnex::test::makeTempFolder("varnex-postbox-bench");
    port_ = varnex::test::freeTcpPort();
    process_ = std::make_unique<varnex::test::HostProcess>(
        std::vector<std::string>{"--port", std::to_string(port_), "--state", state_, "--web-port", "0"});
    return process_->started() && process_->waitForOutput("running; stop with");
  }
  ~OwnHost() {
    if (process_) {
      process_->signal(SIGTERM);
      process_->waitForExit();
    }
    std::error_code ignored;
    if (!state_.empty()) std::filesystem::remove_all(state_, ignored);
  }
  uint32_t port() const { return port_; }
  std::string output() const { return process_ ? process_->output : std::string(); }

 private:
  std::string state_;
  uint32_t port_ = 0;
  std::unique_ptr<varnex::test::HostProcess> process_;
};

bool isError(const std::string& reply) { return reply.rfind("Error", 0) == 0 || reply.rfind("<", 0) == 0; }

}  // namespace

int main(int argc, char** argv) {
  varnex::bench::RequestOptions options{0, 200, 10};
  if (!varnex::bench::parseRequestOptions(argc, argv, 10, 1000000, options)) return 2;
  unsigned long port = options.port;
  const unsigned long requests = options.requests;
  const unsigned long warmup = options.warmup;

  OwnHost own;
  if (port == 0) {
    // Real time: a time scale would shorten the library's poll period.
    ::unsetenv("VARNEX_TIME_SCALE");
    if (!own.start()) {
      std::fprintf(stderr, "postbox_bench: varnex-host did not start:\n%s\n", own.output().c_str());
      return 1;
    }
    port = own.port();
  }
  varnex::test::ScpiClient client(static_cast<uint32_t>(port));
  if (!client.connected()) {
    std::fprintf(stderr, "postbox_bench: cannot connect to 127.0.0.1:%lu\n", port);
    return 1;
  }
  std::string setup = client.ask("REM;PROB:COUN?");
  if (own.port() != 0 && setup == "0\r")
    setup = client.ask("PROB:UNL " + varnex::test::factoryRecoveryPassword() + ";PROB:CRE bench probe;PROB:LOCK");
  if (isError(setup)) {
    std::fprintf(stderr, "postbox_bench: setting up failed: %s\n", setup.c_str());
    return 1;
  }

  Query queries[] = {{"PROB:COUN?", "one exchange", 12.0, {}, {}}, {"PROB:NAM1?", "two exchanges", 25.0, {}, {}}};
  for (Query& q : queries) {
    q.ms.reserve(requests);
    for (unsigned long i = 0; i < warmup + requests; ++i) {
      const auto t0 = Clock::now();
      q.reply = client.askRaw(std::string(q.line) + "\r");
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (isError(q.reply)) {
        std::fprintf(stderr, "postbox_bench: %s answered '%s'\n", q.line, q.reply.c_str());
        return 1;
      }
      if (i >= warmup) q.ms.push_back(ms);
    }
    std::sort(q.ms.begin(), q.ms.end());
  }

  std::printf("postbox_bench: %s varnex-host on port %lu, %lu requests each (after %lu warm-up)\n",
              own.port() != 0 ? "its own" : "a running", port, requests, warmup);
  for (const Query& q : queries) {
    const double median = percentile(q.ms, 0.5);
    std::printf("  %-11s (%s, reply %.*s)\n", q.line, q.exchanges, static_cast<int>(q.reply.size() - 1),
                q.reply.c_str());
    std::printf("    median %7.2f ms   (target < %.0f ms: %s)\n", median, q.targetMs,
                median < q.targetMs ? "met" : "NOT met");
    std::printf("    p90    %7.2f ms\n", percentile(q.ms, 0.9));
    std::printf("    min    %7.2f ms   max %7.2f ms\n", q.ms.front(), q.ms.back());
  }
  return 0;
}
