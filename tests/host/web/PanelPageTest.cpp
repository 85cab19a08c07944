// The front panel page as a person sees it: loaded in a headless browser
// against a fake instrument, with the page's own script run for a few
// seconds of the browser's virtual time, then the document read back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "../probedb/TempFolder.h"
#include "PanelFixture.h"

extern char** environ;

namespace varnex::host::web::testing {
namespace {

using namespace std::chrono_literals;

// The browser: VARNEX_CHROMIUM when set, else chromium on PATH.
std::optional<std::string> findChromium() {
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
std::vector<std::string> browserArgs(const std::string& chromium, const host::testing::TempFolder& profile) {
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
std::string dumpDom(const std::string& chromium, const std::string& url) {
  host::testing::TempFolder profile;
  if (!profile.made()) return "<no profile folder>";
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
std::string textOf(const std::string& document, const std::string& id) {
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
    if (!profile_.made()) return;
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
    json answer = send("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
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
  void click(const std::string& selector) {
    evaluate("document.querySelector(" + json(selector).dump() + ").click()");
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

class PanelPage : public PanelFixture {
 protected:
  void SetUp() override {
    std::optional<std::string> found = findChromium();
    if (!found)
      GTEST_SKIP() << "chromium is not installed: scripts/install-deps.sh installs it, "
                      "or VARNEX_CHROMIUM names the browser to use";
    chromium = *found;
    PanelFixture::SetUp();
  }
  std::string load() { return dumpDom(chromium, server->url()); }
  static double now() { return static_cast<double>(std::time(nullptr)); }

  std::string chromium;
};

TEST_F(PanelPage, ShowsTheInstrumentTheLiveReadingAndTheProbes) {
  backend.addReading(1, 21.5, "C", now() - 1);
  backend.addReading(2, 101.625, "ohm", now() - 1);
  std::string token = login();
  auto created = postJson("/api/probes", {{"name", "Bath PRT 7"}, {"serial", "B-77"}}, token);
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201);

  std::string page = load();
  EXPECT_EQ(textOf(page, "identification"), "Varnex,Test Bench,12345,4.0.0") << page.substr(0, 300);
  EXPECT_EQ(textOf(page, "reading-1"), "21.5000 C");
  EXPECT_EQ(textOf(page, "reading-2"), "101.6250 ohm");
  EXPECT_EQ(textOf(page, "remote"), "Remote mode: off");
  EXPECT_EQ(textOf(page, "calibration"), "Calibrated");
  EXPECT_EQ(textOf(page, "connection"), "Connected");
  EXPECT_NE(page.find("<td class=\"probe-name\">Bath PRT 7</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>B-77</td>"), std::string::npos);
  EXPECT_EQ(textOf(page, "probe-count"), "1 probe.");
}

TEST_F(PanelPage, FollowsTheInstrumentWhenItChanges) {
  backend.addReading(1, 21.5, "C", now() - 2);
  std::string before = load();
  ASSERT_EQ(textOf(before, "reading-1"), "21.5000 C");

  backend.addReading(1, 23.25, "C", now() - 1);
  backend.setRemote(true);
  backend.setCalibrationCode(0x1FF);
  int index = 0;
  ASSERT_TRUE(store.create("Made remotely", index).ok());
  std::string after = load();
  EXPECT_EQ(textOf(after, "reading-1"), "23.2500 C");
  EXPECT_EQ(textOf(after, "remote"), "Remote mode: on");
  EXPECT_EQ(textOf(after, "calibration"), "Not calibrated (code 01ff)");
  EXPECT_NE(after.find("<td class=\"probe-name\">Made remotely</td>"), std::string::npos);
}

TEST_F(PanelPage, AProbeIsCreatedEditedAndDeletedOnThePage) {
  backend.addReading(1, 20.0, "C", now() - 1);
  DrivenBrowser browser(chromium);
  ASSERT_TRUE(browser.open(server->url())) << "the browser did not start";
  ASSERT_TRUE(browser.waitFor("document.getElementById('identification').textContent.startsWith('Varnex,')"));
  // Locked: no editor, no edit buttons.
  EXPECT_FALSE(browser.visible("probe-form"));
  EXPECT_FALSE(browser.visible("unlocked"));
  EXPECT_TRUE(browser.visible("unlock"));

  // The reading follows the instrument without a reload.
  backend.addReading(1, 20.75, "C", now());
  EXPECT_TRUE(browser.waitFor("document.getElementById('reading-1').textContent === '20.7500 C'"))
      << browser.text("reading-1");

  browser.type("password", "wrong guess");
  browser.click("#unlock button");
  EXPECT_TRUE(browser.waitFor("document.getElementById('message').textContent.includes('not right')"))
      << browser.text("message");
  EXPECT_FALSE(browser.visible("unlocked"));
  EXPECT_EQ(browser.evaluate("document.getElementById('password').value"), "") << "the field is emptied";

  browser.type("password", kPassword);
  browser.click("#unlock button");
  ASSERT_TRUE(browser.waitFor("document.getElementById('unlocked').offsetParent !== null"))
      << browser.text("message");

  browser.click("#new-probe");
  ASSERT_TRUE(browser.visible("probe-form"));
  browser.type("f-name", "Page probe");
  browser.type("f-serial", "P-1");
  browser.type("f-wires", "3");
  browser.type("f-date", "2025-03-14");
  browser.type("f-maximum", "150.5");
  browser.click("#save");
  ASSERT_TRUE(browser.waitFor("document.getElementById('message').textContent.includes('saved')"))
      << browser.text("message");
  Probe expected = newProbe("Page probe");
  expected.serial = "P-1";
  expected.wires = 3;
  expected.recalDate = {14, 3, 2025};
  expected.maximum = 150.5;
  Probe stored;
  ASSERT_TRUE(store.read(1, stored).ok());
  EXPECT_EQ(stored, expected);
  EXPECT_TRUE(browser.waitFor("document.querySelector('#probe-1 .probe-name').textContent === 'Page probe'"));

  browser.click("#probe-1 button");  // Edit
  ASSERT_TRUE(browser.visible("probe-form"));
  EXPECT_EQ(browser.evaluate("document.getElementById('f-serial').value"), "P-1");
  browser.type("f-serial", "P-2");
  browser.type("f-coefficients", "1 = 25.5\n2 = 0.0039");
  browser.click("#save");
  ASSERT_TRUE(browser.waitFor("document.getElementById('message').textContent.includes('saved')"));
  ASSERT_TRUE(store.read(1, stored).ok());
  EXPECT_EQ(stored.serial, "P-2");
  EXPECT_EQ(stored.coefficients, (std::map<unsigned, double>{{1, 25.5}, {2, 0.0039}}));

  // A value the database refuses is shown, not stored.
  browser.click("#probe-1 button");
  browser.type("f-name", std::string(kMaxTextLength + 1, 'n'));
  browser.click("#save");
  EXPECT_TRUE(browser.waitFor("document.getElementById('message').textContent.includes('longer than')"))
      << browser.text("message");
  ASSERT_TRUE(store.read(1, stored).ok());
  EXPECT_EQ(stored.name, "Page probe");

  // The person answers the confirmation with OK.
  browser.evaluate("window.confirm = () => true");
  browser.click("#probe-1 button + button");  // Delete
  ASSERT_TRUE(browser.waitFor("document.getElementById('message').textContent.includes('deleted')"))
      << browser.text("message");
  EXPECT_EQ(probeCount(), 0);
}

}  // namespace
}  // namespace varnex::host::web::testing
