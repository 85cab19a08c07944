// varnex-host with a simulated scanner line: the program starts the line,
// points channel A's COM port at it, and prints the device on which a
// terminal types on that line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "scanner/PtyEnd.h"
#include "support/TestCard.h"

extern char** environ;

namespace varnex {
namespace {

using Clock = std::chrono::steady_clock;

uint16_t freeTcpPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(s);
  return port;
}

// The program as a child with its standard output read through a pipe.
class Host {
 public:
  explicit Host(std::vector<std::string> arguments) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    output_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    arguments.insert(arguments.begin(), VARNEX_HOST_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "VARNEX_CARD_ROOT=", 17) != 0 && std::strncmp(*e, "VARNEX_COM", 10) != 0) {
        envp.push_back(*e);
      }
    }
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, VARNEX_HOST_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
  }
  ~Host() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
  }

  // Reads output until it holds `text`; false after 5 s.
  bool waitFor(const std::string& text) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (output.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      pollfd entry{output_, POLLIN, 0};
      if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
      char data[512];
      const ssize_t n = ::read(output_, data, sizeof data);
      if (n <= 0) return false;
      output.append(data, static_cast<size_t>(n));
    }
    return true;
  }

  // Sends SIGTERM; the exit status, or -1 when it did not exit within 5 s.
  int stop() {
    ::kill(pid_, SIGTERM);
    return waitForExit();
  }

  int waitForExit() {
    const auto end = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (Clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool started() const { return pid_ > 0; }
  std::string output;

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

TEST(HostScannerLine, TwoSimulatedScannersOnChannelAAnswerFromTheTerminalSide) {
  const std::string state = test::makeTempFolder("varnex-host-scanners");
  {
    Host host({"--port", std::to_string(freeTcpPort()), "--state", state, "--scanners-a", "2"});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.waitFor("running;")) << host.output;
    const std::string marker = "type on it at ";
    const size_t at = host.output.find(marker);
    ASSERT_NE(at, std::string::npos) << host.output;
    const std::string device = host.output.substr(at + marker.size(), host.output.find('\n', at) - at - marker.size());
    EXPECT_NE(host.output.find("SCPI on serial channel A, COM2"), std::string::npos) << host.output;

    test::PtyEnd terminal(device);
    ASSERT_TRUE(terminal.isOpen()) << device;
    auto ask = [&](const std::string& line, int lines = 1) {
      terminal.write(line);
      return terminal.readLines(lines, 5000);
    };
    // The channel's first pass comes after the search of its port, and the
    // search drops the lines it reads: wait until the line answers.
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (terminal.write("*IDN?\r") && terminal.readLines(1, 100).empty() && Clock::now() < end) {
    }
    (void)terminal.readFor(100);  // a reply to an earlier attempt that came late
    EXPECT_EQ(ask("ORVA:COUN?\r"), "2\r");
    EXPECT_EQ(ask("ORVA:SER2?\r"), "SIM-0002\r");
    EXPECT_EQ(ask("ORVA:PORT?\r"), "1\r");
    EXPECT_EQ(ask("SENS:CHAN 27;SENS:CHAN?\r"), "27\r");
    EXPECT_EQ(ask("SENS:CHAN 31;SENS:CHAN?\r", 2), "Error: Channel does not exist\r27\r");
    EXPECT_EQ(host.stop(), 0) << host.output;
  }
  std::filesystem::remove_all(state);
}

TEST(HostScannerLine, ScannerCountsOutsideZeroToFourAreUsageErrors) {
  for (const char* count : {"5", "-1", "x"}) {
    Host host({"--scanners-b", count});
    ASSERT_TRUE(host.started());
    host.waitFor("Try");
    EXPECT_NE(host.output.find("invalid value"), std::string::npos) << count << ": " << host.output;
    EXPECT_EQ(host.waitForExit(), 2) << count;
  }
}

}  // namespace
}  // namespace varnex
