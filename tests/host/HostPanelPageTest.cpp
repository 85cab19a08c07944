// The front panel of a running varnex-host in a headless browser, as a
// person at the lab sees it: the reading of the measurement cycle follows
// the bench, and a probe created on the page is the probe a remote client
// then reads over TCP.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/FreePort.h"
#include "support/HostProcess.h"
#include "support/RecoveryPassword.h"
#include "support/ScpiClient.h"
#include "support/TestCard.h"
#include "web/HeadlessBrowser.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using host::web::testing::DrivenBrowser;

void writeBench(const std::string& path, const std::string& text) {
  std::ofstream(path + ".new") << text;
  fs::rename(path + ".new", path);
}

TEST(HostPanelPage, ShowsTheCycleFollowingTheBenchAndCreatesAProbeARemoteClientReads) {
  const std::optional<std::string> chromium = host::web::testing::findChromium();
  if (!chromium)
    GTEST_SKIP() << "chromium is not installed: scripts/install-deps.sh installs it, "
                    "or VARNEX_CHROMIUM names the browser to use";
  const std::string state = test::makeTempFolder("varnex-host-panel");
  const std::string bench = state + "/bench.txt";
  writeBench(bench, "channel 1 pt100 25.0\n");
  const uint32_t port = test::freeTcpPort();
  const std::string webPort = std::to_string(test::freeTcpPort());
  test::HostProcess host({"--port", std::to_string(port), "--state", state, "--bench", bench, "--cycle", "1",
                          "--cycle-period", "0.2", "--web-port", webPort});
  const std::string url = "http://127.0.0.1:" + webPort + "/";
  ASSERT_TRUE(host.waitForOutput("front panel on " + url)) << host.output;
  ASSERT_TRUE(host.waitForOutput("running; stop with")) << host.output;

  {
    DrivenBrowser browser(*chromium);
    ASSERT_TRUE(browser.open(url)) << "the browser did not start";
    ASSERT_TRUE(browser.waitFor("document.getElementById('identification').textContent.startsWith('Ostrovan,Varnex,')"))
        << browser.text("identification");
    EXPECT_TRUE(browser.waitFor("document.getElementById('reading-1').textContent === '25.0000 C'"))
        << browser.text("reading-1");
    EXPECT_EQ(browser.text("remote"), "Remote mode: off");

    // The bench changes: the page follows without a reload.
    writeBench(bench, "channel 1 pt100 30.5\n");
    EXPECT_TRUE(browser.waitFor("document.getElementById('reading-1').textContent === '30.5000 C'"))
        << browser.text("reading-1");

    browser.type("password", test::factoryRecoveryPassword());
    browser.click("#unlock button");
    ASSERT_TRUE(browser.waitFor("document.getElementById('unlocked').offsetParent !== null"))
        << browser.text("message");
    browser.click("#new-probe");
    ASSERT_TRUE(browser.visible("probe-form"));
    browser.type("f-name", "Bath PRT");
    browser.type("f-serial", "B-12");
    browser.click("#save");
    ASSERT_TRUE(browser.waitFor("document.getElementById('message').textContent.includes('saved')"))
        << browser.text("message");

    test::ScpiClient client(port);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.ask("REM;PROB:NAM1?"), "Bath PRT\r");
    EXPECT_EQ(client.ask("PROB:SER1?;PROB:COUN?"), "B-12\r1\r");
    EXPECT_TRUE(browser.waitFor("document.getElementById('remote').textContent === 'Remote mode: on'"))
        << browser.text("remote");
  }
  host.signal(SIGTERM);
  EXPECT_EQ(host.waitForExit(), 0) << host.output;
  std::error_code ignored;
  fs::remove_all(state, ignored);
}

}  // namespace
}  // namespace varnex
