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

// The page's document after the browser has run it, or what went wrong.
std::string dumpDom(const std::string& chromium, const std::string& url) {
  host::testing::TempFolder profile;
  if (!profile.made()) return "<no profile folder>";
  std::vector<std::string> args = {chromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile.file("profile"),
                                   "--virtual-time-budget=6000",
                                   "--dump-dom",
                                   url};
  // Without its sandbox only where the browser refuses to start with one.
  if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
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

}  // namespace
}  // namespace varnex::host::web::testing
