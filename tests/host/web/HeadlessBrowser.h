#pragma once
// A headless browser for the front panel's page tests: the page's document
// as the browser leaves it after running its script (--dump-dom), and a
// browser driven through its debugging pipe, in which a test acts as a
// person would (setting fields, clicking buttons).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../probedb/TempFolder.h"

extern char** environ;

namespace varnex::host::web::testing {

using nlohmann::json;
using namespace std::chrono_literals;

// The browser: VARNEX_CHROMIUM when set, else chromium on PATH.
inline std::optional<std::string> findChromium() {
  if (const char* given = std::getenv("VARNEX_CHROMIUM"); given && *given) return std::string(given);
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::filesystem::path folder = folders.substr(start, end - start);
    for (const char* name : {"chromium", "chromium-browser"}) {
      std::filesystem::path candidate = folder / name;
      if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The browser's command line: headless, with a fresh profile and none of its
// own network traffic.
inline std::vector<std::string> browserArgs(const std::string& chromium, const host::testing::TempFolder& profile) {
  std::vector<std::string> args = {chromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile.file("profile")};
  // Without its sandbox only where the browser refuses to start with one.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  return args;
}

// The page's document after the browser has run it, or what went wrong.
inline std::string dumpDom(const std::string& chromium, const std::string& url) {
  host::testing::TempFolder profile;
  std::vector<std::string> args = browserArgs(chromium, profile);
  args.insert(args.end(), {"--virtual-time-budget=6000", "--dump-dom", url});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return "<no pipe>";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, chromium.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return "<browser did not start>";
  }
  std::string document;
  auto deadline = std::chrono::steady_clock::now() + 120s;
  bool timedOut = true;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[8192];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) {
      timedOut = false;
      break;
    }
    document.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return timedOut ? "<browser timed out>" + document : document;
}

// The text of the element with this id, as the browser left it.
inline std::string textOf(const std::string& document, const std::string& id) {
  std::smatch match;
  std::regex element("<[a-z]+[^>]* id=\"" + id + "\"[^>]*>([^<]*)<");
  return std::regex_search(document, match, element) ? match[1].str() : "<no element " + id + ">";
}

// A browser driven through its debugging pipe (commands on its descriptor
// 3, answers on 4): one page, in which the test runs script as a person
// would act, setting fields and clicking buttons.
class DrivenBrowser {
 public:
  explicit DrivenBrowser(const std::string& chromium) {
    std::vector<std::string> args = browserArgs(chromium, profile_);
    args.insert(args.end(), {"--remote-debugging-pipe", "about:blank"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int commands[2], answers[2];
    if (pipe(commands) != 0) return;
    if (pipe(answers) != 0) {
      close(commands[0]);
      close(commands[1]);
      return;
    }
    // Out of the way of descriptors 3 and 4 before they are set up.
    int theirIn = fcntl(commands[0], F_DUPFD_CLOEXEC, 10);
    int theirOut = fcntl(answers[1], F_DUPFD_CLOEXEC, 10);
    close(commands[0]);
    close(answers[1]);
    toBrowser_ = commands[1];
    fromBrowser_ = answers[0];
    fcntl(toBrowser_, F_SETFD, FD_CLOEXEC);
    fcntl(fromBrowser_, F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirIn, 3);
    posix_spawn_file_actions_adddup2(&actions, theirOut, 4);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, chromium.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(theirIn);
    close(theirOut);
  }
  ~DrivenBrowser() {
    if (pid_ > 0) {
      send("Browser.close", json::object(), false);
      auto deadline = std::chrono::steady_clock::now() + 10s;
      int status = 0;
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(20ms);
      }
    }
    if (toBrowser_ >= 0) close(toBrowser_);
    if (fromBrowser_ >= 0) close(fromBrowser_);
  }

  // Opens `url` in a new page; false when the browser does not answer.
  bool open(const std::string& url) {
    if (pid_ <= 0) return false;
    json target = send("Target.createTarget", {{"url", "about:blank"}});
    if (!target.contains("targetId")) return false;
    json attached = send("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
    if (!attached.contains("sessionId")) return false;
    session_ = attached["sessionId"];
    return send("Page.navigate", {{"url", url}}).contains("frameId");
  }

  // The value of a script expression run in the page.
  json evaluate(const std::string& expression) {
    json answer =
        send("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (answer.contains("exceptionDetails")) return json("<script failed: " + answer["exceptionDetails"].dump() + ">");
    return answer.contains("result") && answer["result"].contains("value") ? answer["result"]["value"] : json();
  }

  // Waits until the expression is true in the page.
  bool waitFor(const std::string& expression, std::chrono::seconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (evaluate("Boolean(" + expression + ")") == json(true)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::string text(const std::string& id) {
    json value = evaluate("(document.getElementById(" + json(id).dump() + ") || {}).textContent");
    return value.is_string() ? value.get<std::string>() : "<no element " + id + ">";
  }
  bool visible(const std::string& id) {
    return evaluate("document.getElementById(" + json(id).dump() + ").offsetParent !== null") == json(true);
  }
  void type(const std::string& id, const std::string& value) {
    evaluate("document.getElementById(" + json(id).dump() + ").value = " + json(value).dump());
  }
  void click(const std::string& selector) { evaluate("document.querySelector(" + json(selector).dump() + ").click()"); }
  // Shows the page as a screen `width` by `height` CSS pixels would (a
  // phone's when narrow).
  bool setViewport(int width, int height) {
    return send("Emulation.setDeviceMetricsOverride",
                {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", width < 600}})
        .is_object();
  }

 private:
  // Sends one command and returns its result (or an empty object).
  json send(const std::string& method, const json& params, bool wait = true) {
    json command = {{"id", ++lastId_}, {"method", method}, {"params", params}};
    if (!session_.empty() && method.rfind("Target.", 0) != 0 && method.rfind("Browser.", 0) != 0)
      command["sessionId"] = session_;
    std::string bytes = command.dump();
    bytes.push_back('\0');
    for (size_t sent = 0; sent < bytes.size();) {
      ssize_t n = write(toBrowser_, bytes.data() + sent, bytes.size() - sent);
      if (n <= 0) return json::object();
      sent += static_cast<size_t>(n);
    }
    if (!wait) return json::object();
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      size_t end = buffer_.find('\0');
      if (end != std::string::npos) {
        json message = json::parse(buffer_.substr(0, end), nullptr, false);
        buffer_.erase(0, end + 1);
        if (message.is_object() && message.value("id", -1) == lastId_)
          return message.contains("result") ? message["result"] : json::object();
        continue;  // an event, or the answer to an earlier command
      }
      pollfd p{fromBrowser_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char chunk[65536];
      ssize_t n = read(fromBrowser_, chunk, sizeof chunk);
      if (n <= 0) return json::object();
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    return json::object();
  }

  host::testing::TempFolder profile_;
  pid_t pid_ = 0;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  int lastId_ = 0;
  std::string session_;
  std::string buffer_;
};

}  // namespace varnex::host::web::testing
