#pragma once
// varnex-host as a child process, for the suites that run the program as a
// user does: its standard output and error merged into one pipe that the
// test reads.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/FreePort.h"
#include "support/PollUntil.h"

extern char** environ;

namespace varnex::test {

// The host program (VARNEX_HOST_PROGRAM) as a child process. Its environment
// is this one's without VARNEX_CARD_ROOT and the VARNEX_COM<n> settings, so
// that it chooses its own card and ports, and with the `extra` settings
// ("NAME=value") added. With `stdoutReaderGone` its standard output is a
// pipe whose reader has gone before the program starts; `output` then holds
// its standard error only.
class HostProcess {
 public:
  explicit HostProcess(const std::vector<std::string>& arguments, std::vector<std::string> extra = {},
                       bool stdoutReaderGone = false) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    output_ = pipeFds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int goneFds[2] = {-1, -1};
    if (stdoutReaderGone && ::pipe2(goneFds, O_CLOEXEC) == 0) {
      ::close(goneFds[0]);
      posix_spawn_file_actions_adddup2(&actions, goneFds[1], STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);

    std::vector<std::string> args{VARNEX_HOST_PROGRAM};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "VARNEX_CARD_ROOT=", 17) != 0 && std::strncmp(*e, "VARNEX_COM", 10) != 0) {
        envp.push_back(*e);
      }
    }
    for (auto& setting : extra) envp.push_back(setting.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, VARNEX_HOST_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (goneFds[1] >= 0) ::close(goneFds[1]);
  }
  ~HostProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads the child's output until it contains `text` or `limit` passes.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = kRealLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (output.find(text) == std::string::npos) {
      if (!readSome(end)) return false;
    }
    return true;
  }

  void signal(int number) { ::kill(pid_, number); }

  // The exit status, or -1 when the child did not exit normally within
  // `limit` (it is then killed).
  int waitForExit(std::chrono::milliseconds limit = kRealLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() >= end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    exited_ = true;
    while (readSome(std::chrono::steady_clock::now() + std::chrono::milliseconds(100))) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string output;

 private:
  bool readSome(std::chrono::steady_clock::time_point end) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{output_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
    char data[1024];
    const ssize_t n = ::read(output_, data, sizeof(data));
    if (n <= 0) return false;
    output.append(data, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int output_ = -1;
  bool exited_ = false;
};

}  // namespace varnex::test
