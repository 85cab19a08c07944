// The front panel page as a person sees it: loaded in a headless browser
// against a fake instrument, with the page's own script run for a few
// seconds of the browser's virtual time, then the document read back.
#include <ctime>

#include "HeadlessBrowser.h"
#include "PanelFixture.h"

namespace varnex::host::web::testing {
namespace {

using namespace std::chrono_literals;

// Adds a real browser to the fixture. Tests either take a snapshot of the finished document with
// load() or drive a live page with DrivenBrowser.
class PanelPage : public PanelFixture {
 protected:
  // The skip returns before PanelFixture::SetUp, so no server is started on a machine without the
  // browser, and the fixture's TearDown has to cope with that.
  void SetUp() override {
    std::optional<std::string> found = findChromium();
    if (!found)
      GTEST_SKIP() << "chromium is not installed: scripts/install-deps.sh installs it, "
                      "or VARNEX_CHROMIUM names the browser to use";
    chromium = *found;
    PanelFixture::SetUp();
  }
  // Each call starts a new browser with an empty profile, so nothing the page kept from an earlier
  // load can affect the next one.
  std::string load() { return dumpDom(chromium, server->url()); }
  // Whole seconds since the epoch; the tests subtract a second or two to place a reading just in
  // the past.
  static double now() { return static_cast<double>(std::time(nullptr)); }

  std::string chromium;
};

// Checks the page's formatting along with its content: values get four decimals, so 21.5 reads
// 21.5000, and the unit C gains a degree sign while ohm is shown as it is.
TEST_F(PanelPage, ShowsTheInstrumentTheLiveReadingAndTheProbes) {
  backend.addReading(1, 21.5, "C", now() - 1);
  backend.addReading(2, 101.625, "ohm", now() - 1);
  std::string token = login();
  auto created = postJson("/api/probes", {{"name", "Bath PRT 7"}, {"serial", "B-77"}}, token);
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201);

  std::string page = load();
  // The start of the document is printed on failure because dumpDom reports its own trouble there,
  // as with "<browser timed out>".
  EXPECT_EQ(textOf(page, "identification"), "Varnex,Test Bench,12345,4.0.0") << page.substr(0, 300);
  EXPECT_EQ(textOf(page, "reading-1"), "21.5000 \u00b0C");
  EXPECT_EQ(textOf(page, "reading-2"), "101.6250 ohm");
  EXPECT_EQ(textOf(page, "remote"), "Remote mode: off");
  EXPECT_EQ(textOf(page, "calibration"), "Calibrated");
  EXPECT_EQ(textOf(page, "connection"), "Connected");
  EXPECT_NE(page.find("<td class=\"probe-name\">Bath PRT 7</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>B-77</td>"), std::string::npos);
  EXPECT_EQ(textOf(page, "probe-count"), "1 probe.");
}

// Two separate loads around a change, so this shows that the page reads current state on loading;
// following without a reload is covered by the driven test below.
TEST_F(PanelPage, FollowsTheInstrumentWhenItChanges) {
  backend.addReading(1, 21.5, "C", now() - 2);
  std::string before = load();
  ASSERT_EQ(textOf(before, "reading-1"), "21.5000 \u00b0C");

  backend.addReading(1, 23.25, "C", now() - 1);
  backend.setRemote(true);
  // Anything but 0x3FF is uncalibrated; the page shows the code as four lower-case hex digits, so
  // 0x1FF becomes 01ff.
  backend.setCalibrationCode(0x1FF);
  int index = 0;
  // Written straight to the store, past the HTTP interface, as a change made by another client
  // would be.
  ASSERT_TRUE(store.create("Made remotely", index).ok());
  std::string after = load();
  EXPECT_EQ(textOf(after, "reading-1"), "23.2500 \u00b0C");
  EXPECT_EQ(textOf(after, "remote"), "Remote mode: on");
  EXPECT_EQ(textOf(after, "calibration"), "Not calibrated (code 01ff)");
  EXPECT_NE(after.find("<td class=\"probe-name\">Made remotely</td>"), std::string::npos);
}

// One session from the locked page to an empty database. The steps build on each other: the edits
// and the delete need the probe saved first, and saving needs the page unlocked.
TEST_F(PanelPage, AProbeIsCreatedEditedAndDeletedOnThePage) {
  backend.addReading(1, 20.0, "C", now() - 1);
  DrivenBrowser browser(chromium);
  ASSERT_TRUE(browser.open(server->url())) << "the browser did not start";
  // The identification is filled in by the page's script, so this also waits until the script is
  // running and has reached the server.
  ASSERT_TRUE(browser.waitFor("document.getElementById('identification').textContent.startsWith('Varnex,')"));
  // Locked: no editor, no edit buttons.
  EXPECT_FALSE(browser.visible("probe-form"));
  EXPECT_FALSE(browser.visible("unlocked"));
  EXPECT_TRUE(browser.visible("unlock"));

  // The reading follows the instrument without a reload.
  backend.addReading(1, 20.75, "C", now());
  // Polls the text until it matches exactly; the update arrives in the page's own time, so a
  // single check here would race with it.
  EXPECT_TRUE(browser.waitFor("document.getElementById('reading-1').textContent === '20.7500 \u00b0C'"))
      << browser.text("reading-1");

  browser.type("password", "wrong guess");
  browser.click("#unlock button");
  EXPECT_TRUE(browser.waitFor("document.getElementById('message').textContent.includes('not right')"))
      << browser.text("message");
  EXPECT_FALSE(browser.visible("unlocked"));
  EXPECT_EQ(browser.evaluate("document.getElementById('password').value"), "") << "the field is emptied";

  browser.type("password", kPassword);
  browser.click("#unlock button");
  ASSERT_TRUE(browser.waitFor("document.getElementById('unlocked').offsetParent !== null")) << browser.text("message");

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
  // Built from newProbe so that the comparison also covers the fields left untouched in the form,
  // which must keep a new probe's values.
  Probe expected = newProbe("Page probe");
  expected.serial = "P-1";
  expected.wires = 3;
  // Day, month, year: the form's 2025-03-14 is stored as {14, 3, 2025}.
  expected.recalDate = {14, 3, 2025};
  expected.maximum = 150.5;
  Probe stored;
  ASSERT_TRUE(store.read(1, stored).ok());
  EXPECT_EQ(stored, expected);
  EXPECT_TRUE(browser.waitFor("document.querySelector('#probe-1 .probe-name').textContent === 'Page probe'"));

  // querySelector takes the first match, which is the row's Edit button; the delete below uses
  // "button + button" to reach the one right after it.
  browser.click("#probe-1 button");  // Edit
  ASSERT_TRUE(browser.visible("probe-form"));
  EXPECT_EQ(browser.evaluate("document.getElementById('f-serial').value"), "P-1");
  browser.type("f-serial", "P-2");
  // The editor names the coefficients of the conversion (R0, A, B, C here);
  // one left empty is not set.
  browser.type("f-coef-1", "25.5");
  browser.type("f-coef-2", "0.0039");
  browser.type("f-coef-3", "");
  browser.type("f-coef-4", "");
  browser.click("#save");
  ASSERT_TRUE(browser.waitFor("document.getElementById('message').textContent.includes('saved')"));
  ASSERT_TRUE(store.read(1, stored).ok());
  EXPECT_EQ(stored.serial, "P-2");
  // The whole map is compared, so coefficients 3 and 4, emptied in the form, must be absent and
  // not stored as zero.
  EXPECT_EQ(stored.coefficients, (std::map<unsigned, double>{{1, 25.5}, {2, 0.0039}}));

  // A value the database refuses is shown, not stored.
  browser.click("#probe-1 button");
  // One character over the limit, the shortest name that is too long.
  browser.type("f-name", std::string(kMaxTextLength + 1, 'n'));
  browser.click("#save");
  EXPECT_TRUE(browser.waitFor("document.getElementById('message').textContent.includes('longer than')"))
      << browser.text("message");
  ASSERT_TRUE(store.read(1, stored).ok());
  // Read from the store and not from the page, where the refused name may still be in the field.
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
