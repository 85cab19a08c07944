// varnex-host left running under load, as a lab leaves it for weeks, in a
// bounded run: a TCP client, both serial channels, the front panel page and
// the measurement cycle at once, with the bench changing under them. Every
// reply is checked against what its channel asked, no reply may be late, and
// the program's resident memory, threads and descriptors stay flat.
//
// VARNEX_SOAK_SECONDS sets the length of the loaded run and
// VARNEX_SOAK_RSS_GROWTH_KB the resident memory it may gain (the build's
// figures when not set: see CMakeLists.txt).
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/HostProcess.h"
#include "support/PseudoTerminal.h"
#include "support/ScpiClient.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A reply later than this, under any load, counts as late.
constexpr milliseconds kLate{10000};
// Resident memory may grow this much over the loaded run: allocator slack,
// or under a sanitizer (VARNEX_SOAK_RSS_GROWTH_KB) its own bookkeeping, which
// grows with every new stack and lock it sees.
long rssGrowthLimitKb() {
  const char* text = std::getenv("VARNEX_SOAK_RSS_GROWTH_KB");
  const long limit = text != nullptr ? std::atol(text) : 0;
  return limit > 0 ? limit : VARNEX_SOAK_DEFAULT_RSS_GROWTH_KB;
}

// The two resistances the bench alternates between on channel 1.
constexpr double kResistances[] = {100.0, 110.0};

int soakSeconds() {
  const char* text = std::getenv("VARNEX_SOAK_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : VARNEX_SOAK_DEFAULT_SECONDS;
}

// What /proc says of a process.
struct ProcessFigures {
  long rssKb = -1;
  long threads = -1;
  long descriptors = -1;
};

ProcessFigures figuresOf(pid_t pid) {
  ProcessFigures f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) f.rssKb = std::atol(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) f.threads = std::atol(line.c_str() + 8);
  }
  if (DIR* fds = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    f.descriptors = 0;
    while (const dirent* entry = ::readdir(fds))
      if (entry->d_name[0] != '.') ++f.descriptors;
    ::closedir(fds);
  }
  return f;
}

void writeBench(const std::string& path, double resistance) {
  {
    std::ofstream out(path + ".new");
    out << "channel 1 resistance " << resistance << "\n"
        << "channel 2 voltage 0.003177\n"
        << "channel 3 current 12.0\n"
        << "junction 23.0\n";
  }
  std::filesystem::rename(path + ".new", path);
}

// The tally of the whole run, shared by the client threads.
class Tally {
 public:
  void count(const char* channel, const std::string& asked, const std::string& reply, bool right,
             Clock::duration took) {
    commands_.fetch_add(1);
    const bool late = took > kLate;
    if (late) late_.fetch_add(1);
    if (!right) wrong_.fetch_add(1);
    if (right && !late) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (problems_.size() < 20)
      problems_.push_back(std::string(channel) + ": " + asked + " -> '" + reply + "' after " +
                          std::to_string(std::chrono::duration_cast<milliseconds>(took).count()) + " ms");
  }
  uint64_t commands() const { return commands_.load(); }
  uint64_t wrong() const { return wrong_.load(); }
  uint64_t late() const { return late_.load(); }
  std::string problems() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::string all;
    for (const std::string& p : problems_) all += p + "\n";
    return all;
  }

 private:
  std::atomic<uint64_t> commands_{0};
  std::atomic<uint64_t> wrong_{0};
  std::atomic<uint64_t> late_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> problems_;
};

// A query and the check of its reply (without the reply's last CR).
struct Query {
  std::string line;
  std::function<bool(const std::string&)> right;
};

bool isResistanceOfTheBench(const std::string& reply) {
  char* end = nullptr;
  const double value = std::strtod(reply.c_str(), &end);
  if (end == reply.c_str() || *end != '\0' || reply.find('E') == std::string::npos) return false;
  // A 4-wire reading is the mean of its two current directions: a bench
  // change between them reads halfway.
  const double halfway = (kResistances[0] + kResistances[1]) / 2;
  for (double r : {kResistances[0], kResistances[1], halfway})
    if (std::fabs(value - r) < 1e-3) return true;
  return false;
}

std::vector<Query> queriesFor(const std::string& identification) {
  return {
      {"*IDN?", [identification](const std::string& r) { return r == identification; }},
      {"MEAS:RES1? 200,NORM,4", isResistanceOfTheBench},
      {"MEAS:RJC? 1", [](const std::string& r) { return r == "23.000"; }},
      {"MEAS:VOLT2?", [](const std::string& r) { return r == "0.00317700"; }},
      {"SENS:CHAN 9;*IDN?",
       [identification](const std::string& r) { return r == "Error: Channel does not exist\r" + identification; }},
      {"SENS:CHAN 1;SENS:CHAN?", [](const std::string& r) { return r == "1"; }},
  };
}

// Runs the queries in turn on one channel until `stop`; `ask` sends a line
// and returns its whole reply without the last CR.
void loadChannel(const char* name, const std::vector<Query>& queries,
                 const std::function<std::string(const std::string&)>& ask, const std::atomic<bool>& stop,
                 const std::atomic<bool>& pause, Tally& tally) {
  size_t next = 0;
  while (!stop.load()) {
    if (pause.load()) {
      std::this_thread::sleep_for(milliseconds(10));
      continue;
    }
    const Query& q = queries[next++ % queries.size()];
    const auto start = Clock::now();
    const std::string reply = ask(q.line);
    tally.count(name, q.line, reply, q.right(reply), Clock::now() - start);
  }
}

// Sends `text` and the marker command on a serial line and returns the
// replies before the marker, without their last CR.
std::string askOnLine(test::PtyLine& line, const std::string& text) {
  const std::string marker = test::ScpiClient::kMarker;
  line.send(text + ";TEST\r");
  std::string got;
  const auto end = Clock::now() + kLate;
  while (got.size() < marker.size() || got.compare(got.size() - marker.size(), marker.size(), marker) != 0) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
    if (left.count() <= 0) return "<no reply> " + got;
    got += line.receive(1, left);
  }
  std::string reply = got.substr(0, got.size() - marker.size());
  if (!reply.empty() && reply.back() == '\r') reply.pop_back();
  return reply;
}

TEST(Soak, EveryChannelAnsweredRightAndInTimeWithMemoryThreadsAndDescriptorsFlat) {
  const test::TempFolder state("varnex-soak");
  const std::string bench = state.file("soak-bench.txt");
  writeBench(bench, kResistances[0]);
  test::RunningHost host(state.path, test::HostOptions().withPage().withSerial().withArguments(
                                         {"--bench", bench, "--cycle", "1,2", "--cycle-period", "0.5"}));
  ASSERT_TRUE(host.up()) << host.output();
  test::PtyLine& lineA = host.lineA();
  test::PtyLine& lineB = host.lineB();
  const uint32_t webPort = host.webPort();

  test::ScpiClient tcp(host.port());
  ASSERT_TRUE(tcp.connected());
  std::string identification = tcp.ask("*IDN?");
  if (!identification.empty() && identification.back() == '\r') identification.pop_back();
  ASSERT_EQ(identification.rfind("Ostrovan,Varnex,", 0), 0u) << identification;
  const std::vector<Query> queries = queriesFor(identification);

  // A serial line answers once its channel has opened the port.
  for (test::PtyLine* line : {&lineA, &lineB}) {
    ASSERT_EQ(line->askUntilAnswered("*IDN?\r", "Ostrovan,"), identification + "\r") << line->path();
    line->drain(milliseconds(300));  // answers to the repeated *IDN?
  }
  auto serialAsk = [](test::PtyLine& line) {
    return [&line](const std::string& text) { return askOnLine(line, text); };
  };
  auto tcpAsk = [&tcp](const std::string& text) {
    std::string reply = tcp.ask(text, kLate);
    if (!reply.empty() && reply.back() == '\r') reply.pop_back();
    return reply;
  };

  Tally tally;
  std::atomic<bool> stop{false};
  std::atomic<bool> pause{false};
  std::atomic<uint64_t> pageRequests{0};
  std::atomic<uint64_t> benchChanges{0};
  std::vector<std::thread> load;
  load.emplace_back([&] { loadChannel("tcp", queries, tcpAsk, stop, pause, tally); });
  load.emplace_back([&] { loadChannel("serial A", queries, serialAsk(lineA), stop, pause, tally); });
  load.emplace_back([&] { loadChannel("serial B", queries, serialAsk(lineB), stop, pause, tally); });
  load.emplace_back([&] {
    while (!stop.load()) {
      if (pause.load()) {
        std::this_thread::sleep_for(milliseconds(10));
        continue;
      }
      const auto start = Clock::now();
      const std::string response = test::httpGet(webPort, "/api/status", kLate);
      const bool right =
          response.rfind("HTTP/1.1 200", 0) == 0 && response.find("\"identification\"") != std::string::npos;
      tally.count("page", "GET /api/status", response.substr(0, 60), right, Clock::now() - start);
      pageRequests.fetch_add(1);
      std::this_thread::sleep_for(milliseconds(20));
    }
  });
  load.emplace_back([&] {
    int turn = 0;
    while (!stop.load()) {
      std::this_thread::sleep_for(milliseconds(1000));
      writeBench(bench, kResistances[++turn % 2]);
      benchChanges.fetch_add(1);
    }
  });

  // The figures are read while the clients pause (their connections open),
  // once after a warm-up and once at the end.
  auto quietFigures = [&] {
    pause.store(true);
    std::this_thread::sleep_for(milliseconds(1500));
    const ProcessFigures f = figuresOf(host.pid());
    pause.store(false);
    return f;
  };
  const int seconds = soakSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(std::max(5, seconds / 10)));
  const ProcessFigures before = quietFigures();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const ProcessFigures after = quietFigures();
  stop.store(true);
  for (std::thread& t : load) t.join();

  std::printf(
      "soak: %d s, %llu commands (%llu page requests, %llu bench changes), %llu wrong, %llu late; "
      "RSS %ld -> %ld kB, threads %ld -> %ld, descriptors %ld -> %ld\n",
      seconds, static_cast<unsigned long long>(tally.commands()), static_cast<unsigned long long>(pageRequests.load()),
      static_cast<unsigned long long>(benchChanges.load()), static_cast<unsigned long long>(tally.wrong()),
      static_cast<unsigned long long>(tally.late()), before.rssKb, after.rssKb, before.threads, after.threads,
      before.descriptors, after.descriptors);
  EXPECT_GT(tally.commands(), 100u);
  EXPECT_EQ(tally.wrong(), 0u) << tally.problems();
  EXPECT_EQ(tally.late(), 0u) << tally.problems();
  ASSERT_GT(before.rssKb, 0);
  EXPECT_LE(after.rssKb - before.rssKb, rssGrowthLimitKb());
  EXPECT_LE(after.threads, before.threads);
  EXPECT_LE(after.descriptors, before.descriptors);

  EXPECT_EQ(host.stop(), 0) << host.output();
}

}  // namespace
}  // namespace varnex
