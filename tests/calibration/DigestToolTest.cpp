// varnex-digest, the maker's tool: the digest of a password read from
// standard input, and the recovery password of a recovery key.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "calibration/CalibrationRecord.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

struct ToolRun {
  int status;
  std::string output;
};

// Runs the tool with `arguments`, its standard input the text `input`.
ToolRun runTool(const std::string& arguments, const std::string& input) {
  const std::filesystem::path folder = test::makeTempFolder("varnex-digest");
  const std::filesystem::path in = folder / "in";
  const std::filesystem::path out = folder / "out";
  std::ofstream(in, std::ios::binary) << input;
  const std::string command = std::string("'") + VARNEX_DIGEST_PROGRAM + "' " + arguments + " < '" + in.string() +
                              "' > '" + out.string() + "' 2>/dev/null";
  const int raw = std::system(command.c_str());
  std::ifstream result(out, std::ios::binary);
  std::ostringstream text;
  text << result.rdbuf();
  std::filesystem::remove_all(folder);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str()};
}

TEST(DigestTool, PrintsTheDigestOfTheFirstLineInDecimal) {
  const std::string expected = std::to_string(CalibrationRecord::passwordHash("Maker's own 1")) + "\n";
  for (const char* input : {"Maker's own 1\n", "Maker's own 1\r\n", "Maker's own 1", "Maker's own 1\nsecond line\n"}) {
    const ToolRun run = runTool("", input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, expected);
  }
  EXPECT_EQ(runTool("", "\n").output, "0\n");  // the empty password
}

TEST(DigestTool, RecoveryPasswordOfAKeyOpensItsSlot) {
  CalibrationRecord record;
  record.setPassword("forgotten", 1);
  char key[9] = "";
  record.recoveryKey(key, sizeof key, 1);
  const ToolRun run = runTool("--recovery", std::string(key) + "\n");
  ASSERT_EQ(run.status, 0);
  ASSERT_FALSE(run.output.empty());
  const std::string recovery = run.output.substr(0, run.output.size() - 1);
  EXPECT_TRUE(record.checkPassword(recovery, 1));
  EXPECT_FALSE(record.checkPassword(key, 1));
}

TEST(DigestTool, RefusesWhatTheInstrumentCouldNotTakeAndUnknownArguments) {
  struct Case {
    const char* arguments;
    std::string input;
    int status;
  };
  const Case cases[] = {
      {"", "", 1},                            // nothing to read
      {"", std::string(128, 'p') + "\n", 1},  // more than the commands keep
      {"secret", "x\n", 2},                   // never a password on the command line
      {"--recovery", "5A00DBA8\n", 1},        // keys are lowercase
      {"--recovery", "not a key\n", 1},
      {"--recovery", "123456789\n", 1},  // more than 32 bits
      {"--recovery", "\n", 1},
      {"--help", "", 0},
  };
  for (const Case& c : cases) {
    const ToolRun run = runTool(c.arguments, c.input);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    if (c.status != 0) {
      EXPECT_EQ(run.output, "") << c.arguments;
    }
  }
  EXPECT_EQ(runTool("", std::string(127, 'p') + "\n").status, 0);
}

}  // namespace
}  // namespace varnex
