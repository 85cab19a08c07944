#include "base/WrongTryLimiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/PollUntil.h"

namespace varnex {
namespace {

// The waits of the instrument's pace: five free tries, then 1 s doubling up
// to a minute.
TEST(WrongTryLimiter, WaitDoublesAfterTheFreeTriesUpToAMinute) {
  const WrongTryLimiter::Pace pace;
  const struct {
    uint32_t count;
    uint32_t delayMs;
  } cases[] = {{0, 0},      {1, 0},      {5, 0},      {6, 1000},   {7, 2000},       {8, 4000},
               {10, 16000}, {11, 32000}, {12, 60000}, {13, 60000}, {100000, 60000}, {UINT32_MAX, 60000}};
  for (const auto& c : cases) EXPECT_EQ(WrongTryLimiter::delayAfter(c.count, pace), c.delayMs) << c.count;
}

// At the steady pace of one try a minute, the three digests that open a
// slot are found by an online search of the 32-bit space only after more
// than a century.
TEST(WrongTryLimiter, SearchOfTheDigestSpaceAtTheSteadyPaceTakesMoreThanACentury) {
  const WrongTryLimiter::Pace pace;
  const double tries = std::ldexp(1.0, 32) / 3.0;
  const double seconds = tries * WrongTryLimiter::delayAfter(UINT32_MAX, pace) / 1000.0;
  EXPECT_GT(seconds / (365.25 * 24 * 3600), 100.0);
}

TEST(WrongTryLimiter, WrongTriesOfOneClientMakeOnlyThatClientWaitAndARightOneEndsIt) {
  WrongTryLimiter::Pace pace;
  pace.freeTries = 2;
  pace.firstDelayMs = 60000;
  WrongTryLimiter limiter(pace);
  for (int k = 0; k < 2; ++k) {
    limiter.wrongTry("A");
    EXPECT_EQ(limiter.waitMicroseconds("A"), 0) << "free try " << k;
  }
  limiter.wrongTry("A");
  EXPECT_GT(limiter.waitMicroseconds("A"), 0);
  EXPECT_EQ(limiter.waitMicroseconds("B"), 0);
  limiter.rightTry("A");
  EXPECT_EQ(limiter.waitMicroseconds("A"), 0);
  limiter.wrongTry("A");  // counted afresh: a free try again
  EXPECT_EQ(limiter.waitMicroseconds("A"), 0);
}

TEST(WrongTryLimiter, WaitRunsOutAndTheCountGoesOn) {
  WrongTryLimiter::Pace pace;
  pace.freeTries = 0;
  pace.firstDelayMs = 40;  // scaled by the suite's time scale
  pace.longestDelayMs = 80;
  WrongTryLimiter limiter(pace);
  limiter.wrongTry("A");
  EXPECT_GT(limiter.waitMicroseconds("A"), 0);
  EXPECT_TRUE(test::eventually([&] { return limiter.waitMicroseconds("A") == 0; }));
  limiter.wrongTry("A");
  EXPECT_GT(limiter.waitMicroseconds("A"), 0);
}

// A try begun after the free ones holds the client's turn until its result
// is told: a second try at the same time is not checked beside it.
TEST(WrongTryLimiter, ATryBegunAfterTheFreeOnesHoldsTheTurnUntilItsResult) {
  WrongTryLimiter::Pace pace;
  pace.freeTries = 1;
  pace.firstDelayMs = 60000;
  WrongTryLimiter limiter(pace);
  EXPECT_EQ(limiter.beginTry("A"), 0);
  EXPECT_EQ(limiter.beginTry("A"), 0);  // an unknown client, and a free try: no turn to hold
  limiter.wrongTry("A");
  EXPECT_EQ(limiter.beginTry("A"), 0);
  EXPECT_GT(limiter.beginTry("A"), 0);
  EXPECT_EQ(limiter.beginTry("B"), 0);
  limiter.rightTry("A");
  EXPECT_EQ(limiter.beginTry("A"), 0);
}

// The clients are bounded: the one longest without a wrong try goes first.
TEST(WrongTryLimiter, ManyClientsForgetTheOneLongestWithoutAWrongTry) {
  WrongTryLimiter::Pace pace;
  pace.freeTries = 0;
  pace.firstDelayMs = 60000;
  pace.maxClients = 3;
  WrongTryLimiter limiter(pace);
  for (const char* client : {"A", "B", "C", "D"}) limiter.wrongTry(client);
  EXPECT_EQ(limiter.waitMicroseconds("A"), 0);
  for (const char* client : {"B", "C", "D"}) EXPECT_GT(limiter.waitMicroseconds(client), 0) << client;
}

}  // namespace
}  // namespace varnex
