#pragma once
// varnex-host as a child process, for the suites and benchmarks that run the
// program as a user does: its standard output and error merged into one pipe
// that the test reads. RunningHost starts it as they mostly do: on a state
// folder, with its servers on free ports.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/FreePort.h"
#include "support/PollUntil.h"
#include "support/PseudoTerminal.h"
#include "support/TempFolder.h"

extern char** environ;

namespace varnex::test {

// The host program (VARNEX_HOST_PROGRAM) as a child process. Its environment
// is this one's without VARNEX_CARD_ROOT and the VARNEX_COM<n> settings, so
// that it chooses its own card and ports, and with the `extra` settings
// ("NAME=value") added, each in place of an inherited setting of its name. With `stdoutReaderGone` its standard output
// is a pipe whose reader has gone before the program starts; `output` then holds its standard error only.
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
      if (std::strncmp(*e, "VARNEX_CARD_ROOT=", 17) != 0 && std::strncmp(*e, "VARNEX_COM", 10) != 0 &&
          !namedIn(extra, *e)) {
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
  // `limit` (it is then killed). Once it has exited, the same status again.
  int waitForExit(std::chrono::milliseconds limit = kRealLimit) {
    if (exited_) return exitStatus_;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() >= end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        return exitStatus_ = -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    exited_ = true;
    while (readSome(std::chrono::steady_clock::now() + std::chrono::milliseconds(100))) {
    }
    return exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string output;

 private:
  // Whether `setting` ("NAME=value") names a variable that `extra` sets.
  static bool namedIn(const std::vector<std::string>& extra, const char* setting) {
    const char* equals = std::strchr(setting, '=');
    if (equals == nullptr) return false;
    const size_t length = static_cast<size_t>(equals - setting) + 1;
    for (const std::string& e : extra)
      if (e.size() >= length && e.compare(0, length, setting, length) == 0) return true;
    return false;
  }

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
  int exitStatus_ = -1;
};

// varnex-host on a state folder (a temporary one of its own when `state` is
// empty, removed when this goes), with its command server on a free TCP
// port and, as `options` say, the page on a free port of its own or the one
// given (else no page), serial channels A and B on two pseudo-terminals as
// COM7 and COM8,
// and further arguments and environment settings. It is up once it said it
// runs; going, it is stopped with SIGTERM unless it was stopped or killed.
struct HostOptions {
  // The page on `port`, or on a free port when 0.
  HostOptions& withPage(uint32_t port = 0) {
    page = true;
    webPort = port;
    return *this;
  }
  HostOptions& withSerial() {
    serial = true;
    return *this;
  }
  HostOptions& withArguments(const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return *this;
  }
  HostOptions& withEnvironment(const std::vector<std::string>& more) {
    environment.insert(environment.end(), more.begin(), more.end());
    return *this;
  }

  bool page = false;
  uint32_t webPort = 0;
  bool serial = false;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // "NAME=value", as HostProcess takes them
};

class RunningHost {
 public:
  using Options = HostOptions;

  explicit RunningHost(const std::string& state, Options options = {})
      : ownState_(state.empty() ? std::make_unique<TempFolder>("varnex-host") : nullptr),
        state_(ownState_ ? ownState_->path : state),
        port_(freeTcpPort()),
        webPort_(!options.page          ? 0
                 : options.webPort != 0 ? options.webPort
                                        : freeTcpPort()) {
    std::vector<std::string> arguments{"--port", std::to_string(port_), "--state",
                                       state_,   "--web-port",          std::to_string(webPort_)};
    if (options.serial) {
      lineA_ = std::make_unique<PtyLine>();
      lineB_ = std::make_unique<PtyLine>();
      arguments.insert(arguments.end(), {"--serial-a", "7", "--serial-b", "8"});
      options.environment.push_back("VARNEX_COM7=" + lineA_->path());
      options.environment.push_back("VARNEX_COM8=" + lineB_->path());
    }
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    process_.emplace(arguments, std::move(options.environment));
    up_ = process_->started() && process_->waitForOutput("running; stop with");
  }
  ~RunningHost() {
    if (!ended_) (void)stop();
  }
  RunningHost(const RunningHost&) = delete;
  RunningHost& operator=(const RunningHost&) = delete;

  bool up() const { return up_; }
  uint32_t port() const { return port_; }
  uint32_t webPort() const { return webPort_; }  // 0: no page
  const std::string& state() const { return state_; }
  PtyLine& lineA() const { return *lineA_; }  // with `serial` only
  PtyLine& lineB() const { return *lineB_; }
  HostProcess& process() { return *process_; }
  pid_t pid() const { return process_->pid(); }
  const std::string& output() const { return process_->output; }
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = kRealLimit) {
    return process_->waitForOutput(text, limit);
  }

  // Stops it with SIGTERM; its exit status.
  int stop() {
    ended_ = true;
    if (!process_->started()) return -1;
    process_->signal(SIGTERM);
    return process_->waitForExit();
  }
  // Kills it with SIGKILL, as a power cut ends it, and waits until it is gone.
  void kill() {
    ended_ = true;
    if (!process_->started()) return;
    process_->signal(SIGKILL);
    (void)process_->waitForExit();
  }

 private:
  std::unique_ptr<TempFolder> ownState_;
  std::string state_;
  uint32_t port_;
  uint32_t webPort_;
  std::unique_ptr<PtyLine> lineA_, lineB_;
  std::optional<HostProcess> process_;
  bool up_ = false;
  bool ended_ = false;
};

}  // namespace varnex::test
