// The simulated bench: its text, its file and how the board reads it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "sim/BenchFile.h"
#include "sim/SequenceDriver.h"
#include "sim/board/Bench.h"
#include "sim/board/SimBoard.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

using sim::Bench;
using test::SequenceDriver;

// Occurrences of `needle` in `text`.
int count(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(BenchText, EachSettingLandsInItsField) {
  struct Case {
    const char* line;
    // Reads the field back as a double, so optional, integer and boolean settings share one table.
    // An unset optional reads as -1, a value no row expects.
    std::function<double(const Bench&)> field;
    double expected;
  };
  // A pt100 line stores a resistance, not a temperature: 25 degrees becomes 100 x (1 + 0.0977075 -
  // 0.0003609375) = 109.73465625 ohm. The current goes to one field of the bench although its line
  // names channel 3. The last row also covers leading blanks, a tab and a carriage return at the
  // end.
  const Case cases[] = {
      {"channel 1 resistance 100.0     # ohm", [](const Bench& b) { return b.channels[1].resistance.value_or(-1); },
       100.0},
      {"channel 1 wires 3", [](const Bench& b) { return b.channels[1].wires; }, 3},
      {"channel 1 lead 0.25", [](const Bench& b) { return b.channels[1].lead; }, 0.25},
      {"channel 1 pt100 25.0", [](const Bench& b) { return b.channels[1].resistance.value_or(-1); }, 109.73465625},
      {"channel 2 voltage 0.0041", [](const Bench& b) { return b.channels[2].voltage; }, 0.0041},
      {"channel 3 current 12.0", [](const Bench& b) { return b.currentMa; }, 12.0},
      {"channel 12 resistance 25.5", [](const Bench& b) { return b.channels[12].resistance.value_or(-1); }, 25.5},
      {"channel 12 junction 22.0", [](const Bench& b) { return b.channels[12].junction.value_or(-1); }, 22.0},
      {"junction 23.5", [](const Bench& b) { return b.junction; }, 23.5},
      {"excitation 0.5", [](const Bench& b) { return b.excitationMa; }, 0.5},
      {"noise 3", [](const Bench& b) { return b.noiseCounts; }, 3.0},
      {"converter silent", [](const Bench& b) { return b.converterSilent ? 1.0 : 0.0; }, 1.0},
      {"  channel 47\tvoltage -1e-3  \r", [](const Bench& b) { return b.channels[47].voltage; }, -0.001},
  };
  for (const Case& c : cases) {
    Bench bench;
    EXPECT_TRUE(sim::applyBenchText(c.line, bench).empty()) << c.line;
    EXPECT_DOUBLE_EQ(c.field(bench), c.expected) << c.line;
  }
}

TEST(BenchText, ALineItCannotReadChangesNothingAndIsListedWithItsNumber) {
  // Some of these are well-formed but do not suit their channel: "junction" is accepted for
  // channel 12 but not for 2, and "resistance" for channel 1 but not for 3. Others are out of
  // range, such as 1e999, which no double can hold, or have a word too many or too few.
  const char* const bad[] = {
      "channel 3 resistance 5",
      "channel 1 current 4",
      "channel 8 resistance 5",
      "channel 48 resistance 5",
      "channel 0 voltage 1",
      "channel 1 wires 2",
      "channel 1 lead -1",
      "channel 1 pt100 900",
      "channel 1 resistance abc",
      "channel 1 resistance",
      "channel 1 resistance 1 2",
      "channel 1 resistance -5",
      "excitation 2",
      "noise -1",
      "converter loud",
      "temperature 20",
      "channel 1 colour 4",
      "channel 2 junction 20",
      "channel x resistance 1",
      "channel 1 voltage 1e999",
      "junction",
  };
  for (const char* line : bad) {
    Bench bench;
    const std::string text = std::string("# comment\n\njunction 21\n") + line + "\nchannel 1 voltage 0.5\n";
    const auto errors = sim::applyBenchText(text, bench);
    // Stops the test here on a mismatch, because the next checks index the first error.
    ASSERT_EQ(errors.size(), 1u) << line;
    EXPECT_EQ(errors[0].line, 4) << line;
    EXPECT_NE(errors[0].message.find(line), std::string::npos) << errors[0].message;
    // The lines around it still apply; the bad one left its field alone.
    EXPECT_EQ(bench.junction, 21.0) << line;
    // This setting stands after the bad line, so it shows that reading goes on past an error.
    EXPECT_EQ(bench.channels[1].voltage, 0.5) << line;
    EXPECT_FALSE(bench.channels[1].resistance) << line;
    // 4 wires, 1.0 mA excitation and no loop current are what a fresh Bench holds, so these checks
    // show that the rejected line left no partial change.
    EXPECT_EQ(bench.channels[1].wires, 4) << line;
    EXPECT_EQ(bench.excitationMa, 1.0) << line;
    EXPECT_EQ(bench.currentMa, 0.0) << line;
  }
}

TEST(BenchText, Pt100FollowsTheStandardCurve) {
  struct Case {
    double celsius, ohm;
  };
  // Above zero the curve is quadratic: at 100 degrees, 100 x (1 + 0.39083 - 0.005775) = 138.5055.
  // Below zero a further term applies: at -100 the quadratic alone gives 60.3395, and the term
  // takes off 0.08366 to reach 60.25584. The rows at -200 and 850 are the ends of the standard's
  // range.
  for (const Case& c : {Case{0, 100.0}, Case{25, 109.73465625}, Case{100, 138.5055}, Case{-100, 60.25584},
                        Case{-200, 18.52008}, Case{850, 390.481125}}) {
    EXPECT_NEAR(sim::pt100Resistance(c.celsius), c.ohm, 1e-9) << c.celsius;
  }
}

TEST(BenchText, DefaultBenchReadsCleanlyWithTheUsualInputs) {
  Bench bench;
  EXPECT_TRUE(sim::applyBenchText(sim::defaultBenchText(), bench).empty());
  // Must hold before the next line dereferences the optional.
  ASSERT_TRUE(bench.channels[1].resistance);
  EXPECT_NEAR(*bench.channels[1].resistance, sim::pt100Resistance(22.0), 1e-12);
  EXPECT_GT(bench.channels[2].voltage, 0.0);
  EXPECT_LT(bench.channels[2].voltage, 0.06);  // within a type K's range
  EXPECT_EQ(bench.currentMa, 12.0);
  EXPECT_EQ(bench.junction, 23.0);
  EXPECT_EQ(bench.excitationMa, 1.0);
  EXPECT_FALSE(bench.converterSilent);
}

// Gives each test a reset simulator and a path in a temporary folder. The simulated bench is
// shared state outside the driver, so without the reset a bench or file name set by one test would
// carry over into the next.
class BenchFile : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    // Only the name is made here; no file exists until a test writes one, which the missing-file
    // test relies on.
    path = test::makeTempFolder("varnex-bench") + "/bench.txt";
  }
  std::string path;
};

TEST_F(BenchFile, FileIsReadWhenTheBusOpensAndAgainWhenItChanges) {
  test::writeBenchFile(path, "channel 1 resistance 100.0\nchannel 2 voltage 0.01\n");
  // Has to be set before the driver is built, as the variable is looked up when the bus opens. It
  // is removed right afterwards so that later tests in the same process do not pick up this file.
  setenv("VARNEX_SIM_BENCH", path.c_str(), 1);
  SequenceDriver driver;  // opens the bus
  unsetenv("VARNEX_SIM_BENCH");
  EXPECT_NEAR(driver.resistance(1, 0, false, 4), 100.0, 1e-6);

  // The helper moves the modification time on by two seconds, so the rewrite counts as a new
  // version even when both writes fall within one clock step of the file system.
  test::writeBenchFile(path, "channel 1 resistance 50.0\n");
  EXPECT_NEAR(driver.resistance(1, 0, false, 4), 50.0, 1e-6);
  // The first version gave channel 2 0.01 V and the second does not mention it, so the channel
  // falls back to 0 instead of keeping the old value.
  EXPECT_EQ(sim::bench().channels[2].voltage, 0.0) << "a new version replaces the whole bench";
}

TEST_F(BenchFile, BadLineIsReportedOnceWithItsNumber) {
  test::writeBenchFile(path, "channel 1 resistance 100.0\nchannel 1 wires five\n");
  ::testing::internal::CaptureStderr();
  sim::setBenchFile(path);
  SequenceDriver driver;
  const double measured = driver.resistance(1, 0, false, 4);
  // A second operation after the measurement gives the board another chance to report the line;
  // the count of one below shows that it does not.
  driver.junction(false);
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_NEAR(measured, 100.0, 1e-6);
  EXPECT_EQ(count(reported, "line 2:"), 1) << reported;
  // A single newline in the whole output means that nothing else was printed besides the one
  // report.
  EXPECT_EQ(count(reported, "\n"), 1) << reported;
  // The line starts with the program's name, as the program's own messages do.
  EXPECT_EQ(reported.rfind("sim_board_tests: simulated bench " + path + ", line 2: ", 0), 0u) << reported;
  EXPECT_NE(reported.find("channel 1 wires five"), std::string::npos) << reported;
}

TEST_F(BenchFile, MissingOrUnreadableFileLeavesTheBenchAndIsReadOnceItAppears) {
  // Sets the bench directly, without a file, so that the reading of 75 below shows that a missing
  // file does not reset it.
  ASSERT_TRUE(sim::setResistance(1, 75.0));
  ::testing::internal::CaptureStderr();
  // Standard error is already being captured at this point, so the report is caught whether it
  // comes from this call or from a later read.
  sim::setBenchFile(path);  // not there yet
  SequenceDriver driver;
  EXPECT_NEAR(driver.resistance(1, 0, false, 4), 75.0, 1e-6);
  // Measures again with the file still missing; the report must not be repeated.
  EXPECT_NEAR(driver.resistance(1, 0, false, 4), 75.0, 1e-6);
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(reported, "cannot be read"), 1) << reported;

  // The file is new, so the helper leaves its time alone; its appearance is enough for the next
  // measurement to read it.
  test::writeBenchFile(path, "channel 1 resistance 80.0\n");
  EXPECT_NEAR(driver.resistance(1, 0, false, 4), 80.0, 1e-6);

  // A folder in its place: unreadable, the last bench stays.
  std::filesystem::remove(path);
  // A path that exists but cannot be read as a file is a new condition, so it is reported once
  // more, although the missing file was already reported.
  std::filesystem::create_directory(path);
  ::testing::internal::CaptureStderr();
  EXPECT_NEAR(driver.resistance(1, 0, false, 4), 80.0, 1e-6);
  EXPECT_EQ(count(::testing::internal::GetCapturedStderr(), "cannot be read"), 1);
}

TEST_F(BenchFile, ChangeMidMeasurementTakesEffectAtTheNextConversion) {
  const std::string first = "channel 12 resistance 100.0\nchannel 12 wires 3\n";
  const std::string second = "channel 12 resistance 110.0\nchannel 12 wires 3\n";
  test::writeBenchFile(path, first);
  sim::setBenchFile(path);
  SequenceDriver driver;
  // Keeps a copy of the original handler. The replacement below has to call this copy, since
  // calling driver.scanner from inside it would call itself without end.
  const auto relay = driver.scanner;
  // The file changes while the scanner switches to the lead leg.
  driver.scanner = [&](const std::string& command) {
    // The file is rewritten before the command is passed on, so the new version is in place when
    // the lead leg is converted, but after the first pair has been read.
    if (command.find("3WIR") != std::string::npos) test::writeBenchFile(path, second);
    return relay(command);
  };
  // The first pair reads 100, the lead leg 110: 2 x 100 - 110.
  EXPECT_NEAR(driver.resistance(12, 0, false, 3), 90.0, 1e-6);
  // Both legs now read 110, so the result is 2 x 110 - 110 = 110. The handler rewrites the file
  // again during this measurement, but with the same text, so the values do not change.
  EXPECT_NEAR(driver.resistance(12, 0, false, 3), 110.0, 1e-6);
}

}  // namespace
}  // namespace varnex
