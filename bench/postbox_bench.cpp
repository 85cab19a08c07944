// Postbox exchanges served by varnex-host, timed from a remote client's side,
// each against a floor measured in the same run:
//   - over TCP loopback, one client: PROBe:COUNt? (one exchange: the count)
//     and PROBe:NAMe1? (two exchanges: the index check's count, then the name)
//     against *IDN? (the same round trip with no exchange);
//   - MEASure:TEMPerature1? on database probe 1 (a PRT: the count, the probe's
//     type, the measurement, the conversion) against MEASure:RESistance1? of
//     the same 4-wire measurement with no exchange;
//   - three clients at once (TCP, serial channel A, serial channel B on
//     pseudo-terminals), each asking PROBe:COUNt? in a loop: every single
//     wait against the median and the one-client exchange, and the same
//     three clients asking *IDN? (no exchange) as the floor;
//   - an idle host (its own, started with no client and no cycle, without
//     and with the page): the wake-ups of its threads per second (voluntary
//     context switches).
// By default the benchmark runs its own varnex-host (free ports, a temporary
// state folder, no page) and creates the probe it asks for; with --port N it
// measures a varnex-host that already runs there (TCP only: no three-client
// and no idle figures), whose probe database must hold a PRT as probe 1.
//
//   postbox_bench [--port N] [--requests N] [--warmup N]
//
// Exit status 1 when the host cannot be reached or a reply is an error.

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchOptions.h"
#include "support/FreePort.h"
#include "support/HostProcess.h"
#include "support/PseudoTerminal.h"
#include "support/RecoveryPassword.h"
#include "support/ScpiClient.h"
#include "support/TestCard.h"

namespace {

using Clock = std::chrono::steady_clock;
using varnex::bench::percentile;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool isError(const std::string& reply) { return reply.rfind("Error", 0) == 0 || reply.rfind("<", 0) == 0; }

// The benchmark's own varnex-host runs on a temporary state folder and free
// ports (varnex::test::RunningHost), and is stopped with SIGTERM.
using OwnHost = varnex::test::RunningHost;

// A sorted sample of round trips of one line.
struct Sample {
  std::vector<double> ms;
  std::string reply;
  double median() const { return percentile(ms, 0.5); }
};

bool timeLine(varnex::test::ScpiClient& client, const std::string& line, unsigned long warmup, unsigned long count,
              Sample& sample) {
  sample.ms.reserve(count);
  for (unsigned long i = 0; i < warmup + count; ++i) {
    const auto t0 = Clock::now();
    sample.reply = client.askRaw(line + "\r");
    const double ms = msSince(t0);
    if (isError(sample.reply)) {
      std::fprintf(stderr, "postbox_bench: %s answered '%s'\n", line.c_str(), sample.reply.c_str());
      return false;
    }
    if (i >= warmup) sample.ms.push_back(ms);
  }
  std::sort(sample.ms.begin(), sample.ms.end());
  return true;
}

void printSample(const char* name, const Sample& s) {
  std::printf("  %-34s median %8.3f  p90 %8.3f  max %8.3f ms   (reply %.*s)\n", name, s.median(), percentile(s.ms, 0.9),
              s.ms.back(), static_cast<int>(std::min<size_t>(s.reply.size(), 24) - 1), s.reply.c_str());
}

// A serial client on the far end of a pseudo-terminal line.
bool askSerial(varnex::test::PtyLine& line, const std::string& text, std::string& reply) {
  line.send(text + "\r");
  reply = line.receive(1, std::chrono::seconds(30));
  return !reply.empty() && reply.back() == '\r' && !isError(reply);
}

// The serial channels purge what arrives before they open their ports: ask
// until the first answer comes.
bool serialReady(varnex::test::PtyLine& line) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < end) {
    line.send("*IDN?\r");
    if (line.lineStartingWith("Ostrovan,", std::chrono::milliseconds(250)).size() > 0) return true;
  }
  return false;
}

// Voluntary context switches of every thread of process `pid`, by thread id.
std::map<int, long> threadWakeups(int pid) {
  std::map<int, long> out;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(folder + "/" + entry->d_name + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
      if (key == "voluntary_ctxt_switches:" && status >> value) out[std::atoi(entry->d_name)] = value;
    }
  }
  ::closedir(dir);
  return out;
}

// The wake-ups per second of an idle host, over `seconds`.
void measureIdle(double seconds, bool page) {
  OwnHost::Options options;
  options.page = page;
  const OwnHost idle("", options);
  if (!idle.up()) {
    std::fprintf(stderr, "postbox_bench: the idle varnex-host did not start:\n%s\n", idle.output().c_str());
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past its start
  const std::map<int, long> before = threadWakeups(idle.pid());
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const std::map<int, long> after = threadWakeups(idle.pid());
  const double elapsed = msSince(t0) / 1000.0;
  std::vector<double> perThread;
  double total = 0.0;
  for (const auto& [tid, count] : after) {
    const auto was = before.find(tid);
    const double rate = static_cast<double>(count - (was == before.end() ? 0 : was->second)) / elapsed;
    perThread.push_back(rate);
    total += rate;
  }
  std::sort(perThread.rbegin(), perThread.rend());
  std::printf("idle varnex-host (no client, no cycle, %s), %.1f s:\n", page ? "the page on" : "no page", elapsed);
  std::printf("  wake-ups per second %8.1f in all (goal < 20), by thread:", total);
  for (double rate : perThread) std::printf(" %.1f", rate);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  varnex::bench::RequestOptions options{0, 200, 10};
  if (!varnex::bench::parseRequestOptions(argc, argv, 10, 1000000, options)) return 2;
  unsigned long port = options.port;
  const unsigned long requests = options.requests;
  const unsigned long warmup = options.warmup;
  const unsigned long measurements = std::max(10ul, requests / 10);

  std::optional<OwnHost> own;
  if (port == 0) {
    // Real time: a time scale would shorten the library's waits.
    ::unsetenv("VARNEX_TIME_SCALE");
    own.emplace("", OwnHost::Options().withSerial());  // serial channels A and B too, on pseudo-terminals
    if (!own->up()) {
      std::fprintf(stderr, "postbox_bench: varnex-host did not start:\n%s\n", own->output().c_str());
      return 1;
    }
    port = own->port();
  }
  varnex::test::ScpiClient client(static_cast<uint32_t>(port));
  if (!client.connected()) {
    std::fprintf(stderr, "postbox_bench: cannot connect to 127.0.0.1:%lu\n", port);
    return 1;
  }
  std::string setup = client.ask("REM;PROB:COUN?");
  if (own && setup == "0\r")
    setup = client.ask("PROB:UNL " + varnex::test::factoryRecoveryPassword() + ";PROB:CRE bench probe;PROB:LOCK");
  if (isError(setup)) {
    std::fprintf(stderr, "postbox_bench: setting up failed: %s\n", setup.c_str());
    return 1;
  }

  std::printf("postbox_bench: %s varnex-host on port %lu, %lu requests each (after %lu warm-up), %lu measurements\n",
              own ? "its own" : "a running", port, requests, warmup, measurements);

  // One client.
  Sample idn, count, name, resistance, temperature;
  if (!timeLine(client, "*IDN?", warmup, requests, idn) || !timeLine(client, "PROB:COUN?", warmup, requests, count) ||
      !timeLine(client, "PROB:NAM1?", warmup, requests, name) ||
      !timeLine(client, "MEAS:RES1? 200,NORM,4", 1, measurements, resistance) ||
      !timeLine(client, "MEAS:TEMP1? 1,C,200,NORM", 1, measurements, temperature))
    return 1;
  std::printf("one client over TCP:\n");
  printSample("*IDN? (floor: no exchange)", idn);
  printSample("PROB:COUN? (one exchange)", count);
  printSample("PROB:NAM1? (two exchanges)", name);
  printSample("MEAS:RES1? 200,NORM,4 (floor)", resistance);
  printSample("MEAS:TEMP1? 1,C,200,NORM (database)", temperature);
  const double exchange = count.median() - idn.median();
  std::printf(
      "  one exchange %.3f ms beyond the floor; PROB:COUN? %.3f ms (goal <= 2), PROB:NAM1? %.3f ms (goal <= 4)\n",
      exchange, count.median(), name.median());
  std::printf("  MEAS:TEMP1? / MEAS:RES1? = %.4f (goal <= 1.02)\n", temperature.median() / resistance.median());

  if (own) {
    // Three clients at once, each on its own channel.
    varnex::test::PtyLine& a = own->lineA();
    varnex::test::PtyLine& b = own->lineB();
    if (!serialReady(a) || !serialReady(b)) {
      std::fprintf(stderr, "postbox_bench: the serial channels did not answer\n");
      return 1;
    }
    const std::function<bool(const std::string&, std::string&)> ask[3] = {
        [&](const std::string& line, std::string& reply) {
          reply = client.askRaw(line + "\r");
          return !isError(reply);
        },
        [&](const std::string& line, std::string& reply) { return askSerial(a, line, reply); },
        [&](const std::string& line, std::string& reply) { return askSerial(b, line, reply); }};
    // Every single wait of the three clients asking `line` at once, sorted.
    auto threeClients = [&](const char* line, std::vector<double>& all) {
      std::atomic<bool> failed{false};
      std::vector<double> waits[3];
      std::atomic<int> ready{0};
      std::vector<std::thread> clients;
      for (int c = 0; c < 3; ++c) {
        clients.emplace_back([&, c] {
          std::string reply;
          for (unsigned long i = 0; i < warmup && !failed.load(); ++i)
            failed.store(failed.load() || !ask[c](line, reply));
          ready.fetch_add(1);
          while (ready.load() < 3) std::this_thread::yield();
          for (unsigned long i = 0; i < requests && !failed.load(); ++i) {
            const auto t0 = Clock::now();
            if (!ask[c](line, reply)) {
              std::fprintf(stderr, "postbox_bench: client %d: %s answered '%s'\n", c, line, reply.c_str());
              failed.store(true);
            }
            waits[c].push_back(msSince(t0));
          }
        });
      }
      for (std::thread& t : clients) t.join();
      std::printf("three clients at once (TCP, serial A, serial B), %s each:\n", line);
      const char* names[3] = {"TCP", "serial A", "serial B"};
      for (int c = 0; c < 3 && !failed.load(); ++c) {
        std::sort(waits[c].begin(), waits[c].end());
        std::printf("  %-9s median %8.3f  p90 %8.3f  max %8.3f ms\n", names[c], percentile(waits[c], 0.5),
                    percentile(waits[c], 0.9), waits[c].back());
        all.insert(all.end(), waits[c].begin(), waits[c].end());
      }
      std::sort(all.begin(), all.end());
      if (!failed.load())
        std::printf("  all       median %8.3f  p99 %8.3f  p99.9 %8.3f  max %8.3f ms\n", percentile(all, 0.5),
                    percentile(all, 0.99), percentile(all, 0.999), all.back());
      return !failed.load();
    };
    // The floor: the same three clients with no exchange.
    std::vector<double> floor, all;
    if (!threeClients("*IDN?", floor) || !threeClients("PROB:COUN?", all)) return 1;
    const double median = percentile(all, 0.5);
    const double bound = median + 3.0 * count.median();
    const auto over = std::count_if(all.begin(), all.end(), [&](double ms) { return ms > bound; });
    const auto floorOver = std::count_if(floor.begin(), floor.end(),
                                         [&](double ms) { return ms > percentile(floor, 0.5) + 3.0 * count.median(); });
    std::printf("  goal: no wait above median + 3 one-client exchanges = %.3f ms: %s (%ld of %zu above; *IDN? %ld)\n",
                bound, over == 0 ? "met" : "NOT met", static_cast<long>(over), all.size(),
                static_cast<long>(floorOver));

    measureIdle(5.0, false);
    measureIdle(5.0, true);
  }
  return 0;
}
