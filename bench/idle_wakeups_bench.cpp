// Wake-ups of an idle instrument: the context switches (voluntary and not)
// of every thread of a process over a quiet interval, from
// /proc/<pid>/task/*/status, per second. By default the Ethernet server runs
// in this process with no client (a free port, a temporary factory-fresh
// card) and the benchmark's own thread, which only sleeps through the
// interval, is left out; with --pid N it counts every thread of a running
// process (varnex-host with no client and no cycle). Then, for the server of
// this process, the time from connecting to the reply of the first «*IDN?»
// (median of 50 new clients, each after a quiet pause).
//
//   idle_wakeups_bench [--pid N] [--seconds S]
//
// Goal for the whole program: under 20 wake-ups a second while idle.

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchOptions.h"
#include "InProcessServer.h"
#include "platform/Socket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Context switches of every thread of `pid` except `skipTid` (0: none).
unsigned long long contextSwitches(const std::string& pid, long skipTid) {
  unsigned long long total = 0;
  const std::string folder = "/proc/" + pid + "/task";
  DIR* tasks = ::opendir(folder.c_str());
  if (tasks == nullptr) return 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    if (skipTid != 0 && std::atol(entry->d_name) == skipTid) continue;
    std::ifstream status(folder + "/" + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
      }
    }
  }
  ::closedir(tasks);
  return total;
}

double firstReplyMicros(uint16_t port) {
  std::vector<double> micros;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto t0 = Clock::now();
    varnex::platform::Socket s = varnex::bench::connectWithRetry(port);
    if (s == varnex::platform::kInvalidSocket) return -1;
    (void)varnex::platform::setNoDelay(s, true);
    static const char kRequest[] = "*IDN?\r";
    std::string reply;
    if (::send(s, kRequest, sizeof(kRequest) - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(kRequest) - 1)) {
      char data[1024];
      while (reply.empty() || reply.back() != '\r') {
        const ptrdiff_t n = varnex::platform::receiveBytes(s, data, sizeof(data));
        if (n <= 0) break;
        reply.append(data, static_cast<size_t>(n));
      }
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    varnex::platform::closeSocket(s);
    if (reply.rfind("Ostrovan,", 0) != 0) return -1;
  }
  std::sort(micros.begin(), micros.end());
  return varnex::bench::percentile(micros, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long pid = 0;
  unsigned long seconds = 5;
  for (int i = 1; i < argc; ++i) {
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = false;
    if (std::strcmp(argv[i], "--pid") == 0)
      ok = varnex::bench::parseCount(value, 1, 4194304, pid);
    else if (std::strcmp(argv[i], "--seconds") == 0)
      ok = varnex::bench::parseCount(value, 1, 600, seconds);
    if (!ok) {
      std::fprintf(stderr, "usage: %s [--pid N] [--seconds S]\n", argv[0]);
      return 2;
    }
    ++i;
  }

  varnex::bench::InProcessServer server;
  std::string process = std::to_string(pid);
  long skip = 0;
  if (pid == 0) {
    if (!server.start()) {
      std::fprintf(stderr, "idle_wakeups_bench: the in-process server did not start\n");
      return 1;
    }
    process = "self";
    skip = static_cast<long>(::gettid());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let start-up settle
  const unsigned long long before = contextSwitches(process, skip);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  const unsigned long long after = contextSwitches(process, skip);
  std::printf("idle_wakeups_bench: %s, %.1f s idle\n",
              pid == 0 ? "Ethernet server of this process, no client" : ("process " + process).c_str(), elapsed);
  std::printf("  wake-ups      %8.1f per second   (goal for the whole program: < 20)\n",
              static_cast<double>(after - before) / elapsed);
  if (pid == 0) {
    const double first = firstReplyMicros(server.port());
    if (first < 0) {
      std::fprintf(stderr, "idle_wakeups_bench: a new client got no identification\n");
      return 1;
    }
    std::printf("  first reply   %8.1f us median from connecting (50 new clients)\n", first);
  }
  return 0;
}
