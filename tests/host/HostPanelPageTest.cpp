// The front panel of a running varnex-host in a headless browser, as a
// person at the lab sees it: the reading of the measurement cycle follows
// the bench, and a probe created on the page is the probe a remote client
// then reads over TCP.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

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
using nlohmann::json;
using namespace std::chrono_literals;

void writeBench(const std::string& path, const std::string& text) {
  std::ofstream(path + ".new") << text;
  fs::rename(path + ".new", path);
}

TEST(HostPanelPage, ShowsTheCycleFollowingTheBenchAndCreatesAProbeARemoteClientReads) {
  const std::optional<std::string> chromium = host::web::testing::findChromium();
  if (!chromium)
    GTEST_SKIP() << "chromium is not installed: scripts/install-deps.sh installs it, "
                    "or VARNEX_CHROMIUM names the browser to use";
  const test::TempFolder state("varnex-host-panel");
  const std::string bench = state.file("bench.txt");
  writeBench(bench, "channel 1 pt100 25.0\n");
  test::RunningHost host(state.path, test::HostOptions().withPage().withArguments(
                                         {"--bench", bench, "--cycle", "1", "--cycle-period", "0.2"}));
  const std::string url = "http://127.0.0.1:" + std::to_string(host.webPort()) + "/";
  ASSERT_TRUE(host.waitForOutput("front panel on " + url)) << host.output();
  ASSERT_TRUE(host.up()) << host.output();

  {
    DrivenBrowser browser(*chromium);
    ASSERT_TRUE(browser.open(url)) << "the browser did not start";
    ASSERT_TRUE(browser.waitFor("document.getElementById('identification').textContent.startsWith('Ostrovan,Varnex,')"))
        << browser.text("identification");
    EXPECT_TRUE(browser.waitFor("document.getElementById('reading-1').textContent === '25.0000 \u00b0C'"))
        << browser.text("reading-1");
    EXPECT_EQ(browser.text("remote"), "Remote mode: off");

    // The bench changes: the page follows without a reload.
    writeBench(bench, "channel 1 pt100 30.5\n");
    EXPECT_TRUE(browser.waitFor("document.getElementById('reading-1').textContent === '30.5000 \u00b0C'"))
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

    test::ScpiClient client(host.port());
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.ask("REM;PROB:NAM1?"), "Bath PRT\r");
    EXPECT_EQ(client.ask("PROB:SER1?;PROB:COUN?"), "B-12\r1\r");
    EXPECT_TRUE(browser.waitFor("document.getElementById('remote').textContent === 'Remote mode: on'"))
        << browser.text("remote");
  }
  EXPECT_EQ(host.stop(), 0) << host.output();
}

// A host measuring channels 1 and 2 of a bench, with its front panel, for
// the tests below.
struct PanelHost {
  explicit PanelHost(const std::string& benchText) {
    writeBench(bench, benchText);
    host.emplace(state.path, test::HostOptions().withPage().withArguments(
                                 {"--bench", bench, "--cycle", "1,2", "--cycle-period", "0.2"}));
    webPort = std::to_string(host->webPort());
    url = "http://127.0.0.1:" + webPort + "/";
  }
  bool started() const { return host->up(); }

  const test::TempFolder state{"varnex-host-panel"};
  const std::string bench = state.file("bench.txt");
  std::optional<test::RunningHost> host;
  std::string webPort;
  std::string url;
};

// A plot per channel read from the readings log, with its own unit axis;
// the unit chooser, the window chooser, a zoom and its reset; the failed
// channel shows why; the statistics and the stability state; the CSV of
// the window; and grey values once the host is gone.
TEST(HostPanelPage, PlotsEachChannelFromTheLogWithItsStatisticsAndStability) {
  const std::optional<std::string> chromium = host::web::testing::findChromium();
  if (!chromium) GTEST_SKIP() << "chromium is not installed";
  // Channel 2 (type K) reads 1 V: far outside any thermocouple's range.
  PanelHost panel("channel 1 pt100 25.0\nchannel 2 voltage 1.0\n");
  ASSERT_TRUE(panel.started()) << panel.host->output();
  DrivenBrowser browser(*chromium);
  ASSERT_TRUE(browser.open(panel.url)) << "the browser did not start";
  const std::string card = "state.channels.get(1)";
  ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === 'true' && " + card + " && " + card + ".u && " + card +
                              ".u.data[0].length > 0"))
      << browser.text("channels");
  EXPECT_EQ(browser.evaluate(card + ".u.axes[1].label"), "\u00b0C");
  EXPECT_TRUE(browser.waitFor("document.getElementById('probe-of-1').textContent === 'IEC60751(4-Wire)'"))
      << browser.text("probe-of-1");
  EXPECT_TRUE(browser.waitFor("document.getElementById('reading-2').textContent.startsWith('Error: ')"))
      << browser.text("reading-2");
  EXPECT_TRUE(browser.waitFor("document.getElementById('statistics-1').textContent.includes('mean 25.0000 \u00b0C')"))
      << browser.text("statistics-1");
  EXPECT_EQ(browser.text("stability-1"), "No stability criterion set.");
  // The chart library comes from the host itself, to be kept by the browser.
  const json sources = browser.evaluate(
      "[...document.scripts, ...document.querySelectorAll('link[rel=stylesheet]')].filter((e) => e.src || e.href)"
      ".map((e) => { const u = new URL(e.src || e.href); return u.host + u.pathname; }).join(' ')");
  EXPECT_TRUE(std::regex_match(sources.get<std::string>(),
                               std::regex("127\\.0\\.0\\.1:" + panel.webPort +
                                          "/assets/uplot-[0-9.]+\\.min\\.js 127\\.0\\.0\\.1:" + panel.webPort +
                                          "/assets/uplot-[0-9.]+\\.min\\.css")))
      << sources;
  EXPECT_EQ(browser.evaluate("fetch(document.scripts[0].src).then((r) => r.headers.get('Cache-Control'))"),
            "public, max-age=31536000, immutable");
  // The calibration's details: who calibrated it and the constants in force.
  const std::string details = browser.text("calibration-details") + browser.text("calibration-constants");
  EXPECT_NE(details.find("Technician"), std::string::npos) << details;
  EXPECT_NE(details.find("resistance gain, 115 ohm, normal current1.000000000"), std::string::npos) << details;
  EXPECT_NE(details.find("current gain1.000000000"), std::string::npos) << details;

  // The unit chooser converts on the page: the reading, the axis, the statistics.
  browser.evaluate(
      "(() => { const u = document.getElementById('unit'); u.value = 'K'; "
      "u.dispatchEvent(new Event('change')); })()");
  EXPECT_TRUE(browser.waitFor("document.getElementById('reading-1').textContent === '298.1500 K'"))
      << browser.text("reading-1");
  EXPECT_EQ(browser.evaluate(card + ".u.axes[1].label"), "K");
  EXPECT_TRUE(browser.text("statistics-1").find("mean 298.1500 K") != std::string::npos)
      << browser.text("statistics-1");

  // PNG saves the plot as an image (its blob and the download link are
  // caught as the link is clicked).
  EXPECT_EQ(
      browser.evaluate("new Promise((resolve) => { let blob = null; const create = URL.createObjectURL; "
                       "URL.createObjectURL = (b) => { blob = b; URL.createObjectURL = create; return create(b); }; "
                       "const click = HTMLAnchorElement.prototype.click; "
                       "HTMLAnchorElement.prototype.click = function () { HTMLAnchorElement.prototype.click = click; "
                       "resolve(this.download + ' ' + blob.type + ' ' + (blob.size > 1000)); }; "
                       "document.getElementById('png-1').click(); })"),
      "channel-1.png image/png true");

  // A window of 24 hours, read from the log.
  browser.evaluate(
      "(() => { const w = document.getElementById('window'); w.value = '86400'; "
      "w.dispatchEvent(new Event('change')); })()");
  EXPECT_TRUE(browser.waitFor("Math.abs(" + card + ".u.scales.x.max - " + card + ".u.scales.x.min - 86400) < 5"))
      << browser.evaluate(card + ".u.scales.x.max - " + card + ".u.scales.x.min").dump();
  // The CSV link exports that window from the log.
  const std::string csv = browser
                              .evaluate(
                                  "fetch(document.getElementById('csv-1').href).then((r) => r.text())"
                                  ".then((t) => t.split('\\n').slice(0, 2).join('\\n'))")
                              .get<std::string>();
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "time,channel,value,unit,probe,error\r");
  EXPECT_NE(csv.find(",1,2"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",C,IEC60751(4-Wire),"), std::string::npos) << csv;

  // A drag over the plot zooms every plot to what was dragged over; Reset
  // zoom returns to the window.
  browser.evaluate(card + ".u.setSelect({left: 10, top: 0, width: 40, height: 10})");
  EXPECT_TRUE(browser.waitFor("!document.getElementById('reset-zoom').disabled && " + card + ".u.scales.x.max - " +
                              card + ".u.scales.x.min < 86400 * 0.5"));
  EXPECT_TRUE(
      browser.waitFor("state.channels.get(2).u === null || state.channels.get(2).u.scales.x.max - "
                      "state.channels.get(2).u.scales.x.min < 86400 * 0.5"));
  browser.click("#reset-zoom");
  EXPECT_TRUE(browser.waitFor("Math.abs(" + card + ".u.scales.x.max - " + card + ".u.scales.x.min - 86400) < 5"));

  // A chosen range: the last 30 minutes, given in local time.
  browser.evaluate(
      "(() => { const w = document.getElementById('window'); w.value = 'range'; "
      "w.dispatchEvent(new Event('change')); const now = Date.now(); "
      "document.getElementById('range-from').value = localInput(new Date(now - 1800e3)); "
      "document.getElementById('range-to').value = localInput(new Date(now)); })()");
  browser.click("#range-apply");
  EXPECT_TRUE(browser.waitFor("Math.abs(" + card + ".u.scales.x.max - " + card + ".u.scales.x.min - 1800) < 2"))
      << browser.evaluate(card + ".u.scales.x.max - " + card + ".u.scales.x.min").dump();
  EXPECT_TRUE(browser.visible("range-fields"));

  // A stability criterion set on the page (12 s of a steady bench) is met.
  browser.type("password", test::factoryRecoveryPassword());
  browser.click("#unlock button");
  ASSERT_TRUE(browser.waitFor("document.getElementById('criterion-1').offsetParent !== null"))
      << browser.text("message");
  browser.evaluate(
      "(() => { const f = document.getElementById('criterion-1').elements; f.window.value = '0.2'; "
      "f.stddev.value = '0.01'; f.drift.value = '0.01'; })()");
  browser.click("#criterion-1 button[type=submit]");
  EXPECT_TRUE(browser.waitFor("document.getElementById('stability-1').textContent.startsWith('Stable since ')", 90s))
      << browser.text("stability-1") << " / " << browser.text("message");

  // The host goes: the page greys the values and says since when.
  EXPECT_EQ(panel.host->stop(), 0);
  panel.host.reset();
  EXPECT_TRUE(browser.waitFor("document.getElementById('channel-1').classList.contains('stale')"));
  EXPECT_TRUE(browser.text("stale-1").starts_with("Connection to the instrument lost since "))
      << browser.text("stale-1");
  EXPECT_TRUE(browser.text("connection").starts_with("Not connected since ")) << browser.text("connection");
}

// On a 390 px wide screen nothing scrolls sideways, the probe editor open
// included; the editor names each conversion's coefficients, and a new
// probe's date is today in ISO form, as the table shows it.
TEST(HostPanelPage, FitsANarrowScreenAndNamesTheCoefficientsOfEachConversion) {
  const std::optional<std::string> chromium = host::web::testing::findChromium();
  if (!chromium) GTEST_SKIP() << "chromium is not installed";
  PanelHost panel("channel 1 pt100 25.0\nchannel 2 voltage 0.003177\n");
  ASSERT_TRUE(panel.started()) << panel.host->output();
  DrivenBrowser browser(*chromium);
  ASSERT_TRUE(browser.open(panel.url)) << "the browser did not start";
  ASSERT_TRUE(browser.setViewport(390, 844));
  ASSERT_TRUE(
      browser.waitFor("document.body.dataset.loaded === 'true' && state.channels.size === 2 && "
                      "state.channels.get(2).u"));
  const std::string noSideways = "document.documentElement.scrollWidth <= window.innerWidth";
  EXPECT_EQ(browser.evaluate("window.innerWidth"), 390);
  EXPECT_TRUE(browser.waitFor(noSideways)) << browser.evaluate("document.documentElement.scrollWidth").dump();
  EXPECT_TRUE(browser.evaluate("state.channels.get(1).u.width <= 390") == true);

  browser.type("password", test::factoryRecoveryPassword());
  browser.click("#unlock button");
  ASSERT_TRUE(browser.waitFor("document.getElementById('unlocked').offsetParent !== null")) << browser.text("message");
  browser.click("#new-probe");
  ASSERT_TRUE(browser.visible("probe-form"));
  EXPECT_TRUE(browser.waitFor(noSideways)) << browser.evaluate("document.documentElement.scrollWidth").dump();
  const std::string labels =
      "[...document.querySelectorAll('#f-coefficients label')].map((l) => l.textContent).join(',')";
  EXPECT_EQ(browser.evaluate(labels), "R0 (ohm),A,B,C");
  EXPECT_EQ(browser.evaluate("document.getElementById('f-coef-1').value"), "100");
  const std::string today =
      "(() => { const d = new Date(); return d.getFullYear() + '-' + "
      "String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0'); })()";
  const json isoToday = browser.evaluate(today);
  EXPECT_EQ(browser.evaluate("document.getElementById('f-date').value"), isoToday);
  struct Case {
    std::string conversion, labels;
  };
  for (const Case& c : {Case{"Steinhart-Hart", "a,b,c"}, Case{"Polynomial", "c0,c1,c2"}, Case{"Linear", "offset,slope"},
                        Case{"ITS90", "R(TPW) (ohm),a,b"}, Case{"Type K", ""}}) {
    browser.evaluate("(() => { const s = document.getElementById('f-conversion'); s.value = " +
                     json(c.conversion).dump() + "; s.dispatchEvent(new Event('change')); })()");
    EXPECT_EQ(browser.evaluate(labels), c.labels) << c.conversion;
  }
  EXPECT_TRUE(browser.visible("f-its90") == false);
  // A polynomial of four terms, saved: the probe keeps c0..c3 as coefficients 1 to 4.
  browser.evaluate(
      "(() => { const s = document.getElementById('f-conversion'); s.value = 'Polynomial'; "
      "s.dispatchEvent(new Event('change')); })()");
  browser.click("#f-add-term");
  EXPECT_EQ(browser.evaluate(labels), "c0,c1,c2,c3");
  browser.type("f-name", "Poly probe");
  browser.type("f-coef-1", "1.5");
  browser.type("f-coef-4", "-2e-3");
  browser.click("#save");
  ASSERT_TRUE(browser.waitFor("document.getElementById('message').textContent.includes('saved')"))
      << browser.text("message");
  EXPECT_EQ(browser.evaluate("document.querySelector('#probe-1 td:nth-child(8)').textContent"), isoToday);
  EXPECT_EQ(browser.evaluate("JSON.stringify(state.probes[0].coefficients)"), "{\"1\":1.5,\"4\":-0.002}");
  EXPECT_TRUE(browser.waitFor(noSideways)) << browser.evaluate("document.documentElement.scrollWidth").dump();
}

}  // namespace
}  // namespace varnex
