// When a channel is stable, since when, and how far it is from it; the
// criteria kept in their file.
#include "readings/Stability.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "TempFolder.h"

namespace varnex::host::readings {
namespace {

// Feeds synthetic readings into a log and checks the verdict drawn from them, then checks how
// criteria are stored and validated. The log tests write with fill(), which flushes, and only then
// call judge(), which evaluates one channel as of the fixed kNow, so the system clock plays no
// part. The criteria tests need no log: one goes through a file on disk, the other calls a static
// check on a table of limits.
constexpr Micros kSecond = 1000000;
constexpr Micros kMinute = 60 * kSecond;
constexpr Micros kNow = 1798232400LL * kSecond;

class StabilityOfALog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string problem;
    ASSERT_TRUE(log.open(problem)) << problem;
  }
  // One reading a second over [from, to) of value(t).
  void fill(int32_t channel, Micros from, Micros to, const std::function<double(Micros)>& value) {
    // The range is half-open: filling up to kNow puts the last reading one second before it.
    for (Micros t = from; t < to; t += kSecond) log.record(LoggedReading{t, channel, value(t), "C", "Type K", ""});
    ASSERT_TRUE(log.flush());
  }
  StabilityState judge(int32_t channel, StabilityCriterion criterion = {}) {
    StabilityState state;
    std::string error;
    // Evaluation must succeed even for a channel without readings; being unstable is a verdict,
    // not an error.
    EXPECT_TRUE(evaluateStability(log, channel, criterion, kNow, state, error)) << error;
    return state;
  }

  testing::TempFolder folder;
  // Declared after folder because its path comes from it; destruction runs in reverse, so the log
  // goes before its folder.
  ReadingsLog log{folder.file("readings.db")};
};

TEST_F(StabilityOfALog, StableSinceTheFirstWindowThatMetTheCriterion) {
  // +-50 mK until 20 minutes ago, then +-1 mK.
  const Micros settled = kNow - 20 * kMinute;
  fill(1, kNow - 60 * kMinute, kNow, [&](Micros t) {
    const double swing = t < settled ? 0.05 : 0.001;
    // Alternating seconds lie equally above and below 22.0, so the standard deviation equals the
    // swing and the drift is near zero.
    return 22.0 + ((t / kSecond) % 2 ? swing : -swing);
  });
  const StabilityState state = judge(1);
  EXPECT_TRUE(state.stable) << state.reason;
  EXPECT_TRUE(state.reason.empty());
  ASSERT_TRUE(state.since.has_value());
  // The first whole window after the settling ends 10 minutes after it; a
  // few noisy readings in a window are diluted below the limit.
  EXPECT_GE(*state.since, settled + 10 * kMinute - 10 * kSecond);
  EXPECT_LE(*state.since, settled + 10 * kMinute + 10 * kSecond);
  EXPECT_FALSE(state.sinceAtLeast);
  EXPECT_LT(state.stddevRatio, 1.0);
  EXPECT_NEAR(state.window.stddev, 0.001, 1e-4);
}

TEST_F(StabilityOfALog, SaysHowFarAChannelIsFromIt) {
  fill(1, kNow - 15 * kMinute, kNow, [](Micros t) { return 22.0 + ((t / kSecond) % 2 ? 0.01 : -0.01); });
  // A straight ramp of 0.01 per minute, five times the 0.002 limit, which gives the driftRatio of
  // 5 below.
  fill(2, kNow - 15 * kMinute, kNow, [](Micros t) { return 50.0 + 0.01 * static_cast<double>(t - kNow) / kMinute; });
  fill(3, kNow - 3 * kMinute, kNow, [](Micros) { return 1.0; });
  struct Case {
    int32_t channel;
    const char* reason;
  };
  const Case cases[] = {
      {1, "not below 0.005"},
      {2, "drift 0.01/min not below 0.002/min"},
      {3, "too few readings in the last 10 min"},
      {4, "no readings in the last 10 min"},
  };
  for (const Case& c : cases) {
    const StabilityState state = judge(c.channel);
    EXPECT_FALSE(state.stable) << c.channel;
    EXPECT_FALSE(state.since.has_value());
    // A substring match, since a reason may carry more text than the part checked.
    EXPECT_NE(state.reason.find(c.reason), std::string::npos) << state.reason;
  }
  EXPECT_NEAR(judge(1).stddevRatio, 2.0, 0.01);
  EXPECT_NEAR(judge(2).driftRatio, 5.0, 0.01);
}

TEST(StabilityCriteria, KeptInTheirFileAndReadBack) {
  testing::TempFolder folder;
  const std::string path = folder.file("stability.json");
  std::string problem;
  {
    // The inner scope destroys this object before the file is read back, so the second one can
    // know the criteria only from disk.
    StabilityCriteria criteria(path);
    ASSERT_TRUE(criteria.load(problem));  // no file yet: none
    EXPECT_TRUE(criteria.all().empty());
    ASSERT_TRUE(criteria.set(1, StabilityCriterion{0.005, 0.002, 10 * kMinute}, problem)) << problem;
    ASSERT_TRUE(criteria.set(2, StabilityCriterion{0.01, 0.05, 30 * kSecond}, problem)) << problem;
    // Setting nullopt removes the channel's entry, leaving one of the two.
    ASSERT_TRUE(criteria.set(2, std::nullopt, problem)) << problem;
  }
  StabilityCriteria again(path);
  ASSERT_TRUE(again.load(problem)) << problem;
  ASSERT_EQ(again.all().size(), 1u);
  EXPECT_EQ(again.of(1), (StabilityCriterion{0.005, 0.002, 10 * kMinute}));
  EXPECT_FALSE(again.of(2).has_value());

  // The temporary stream closes at the end of this statement, so the text is on disk before load()
  // reads it.
  std::ofstream(path) << "{\"channels\": {\"1\": {\"maxStddev\": -1}}}";
  StabilityCriteria broken(path);
  EXPECT_FALSE(broken.load(problem));
  EXPECT_NE(problem.find("cannot be read"), std::string::npos);
  EXPECT_TRUE(broken.all().empty());
}

TEST(StabilityCriteria, RefusesLimitsItCannotJudgeBy) {
  struct Case {
    StabilityCriterion criterion;
    const char* problem;  // empty: taken
  };
  const Case cases[] = {
      {{0.005, 0.002, 600 * kSecond}, ""},
      {{0.0, 0.002, 600 * kSecond}, "maxStddev"},
      {{std::nan(""), 0.002, 600 * kSecond}, "maxStddev"},
      {{0.005, -1.0, 600 * kSecond}, "maxDriftPerMinute"},
      {{0.005, 0.002, 9 * kSecond}, "windowSeconds"},
      {{0.005, 0.002, 86401 * kSecond}, "windowSeconds"},
  };
  for (const Case& c : cases) {
    const std::string problem = StabilityCriteria::problemOf(c.criterion);
    // Accepted limits need an exact comparison, because find("") would succeed on any text.
    if (*c.problem == '\0')
      EXPECT_EQ(problem, "");
    else
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

}  // namespace
}  // namespace varnex::host::readings
