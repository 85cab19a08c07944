// Wrong passwords of the unlocking commands, paced per command channel. The
// suite runs at a time scale of 1000: the waits are milliseconds.
#include "core/PasswordTries.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ChannelControl.h"
#include "support/TestInstrument.h"

namespace varnex {
namespace {

const char* const kInvalidPassword = "Error: Invalid Password\r";
const char* const kPassword = "bench-7";

class PasswordTries : public test::InstrumentTest {
 protected:
  void SetUp() override {
    instrument->calibration.record().setPassword(kPassword, 1);
    instrument->calibration.publish();
  }

  // `line` as the command channel `channel` runs it.
  std::string OnChannel(ChannelControl& channel, const std::string& line) {
    const ServingChannel serving(channel);
    return Dispatch(line);
  }
  int64_t WaitOf(const char* channel) { return instrument->calibration.passwordTries().waitMicroseconds(channel); }
};

// CALibrate:UNLock, PROBe:UNLock and CALibrate:PASSword count together on a
// channel; the replies are those of each command; after the free tries the
// channel waits, while another channel does not; a right password after the
// wait unlocks and starts the count afresh.
TEST_F(PasswordTries, WrongTriesOfEveryUnlockCountPerChannelAndARightOneStartsAfresh) {
  ChannelControl& a = serialControlA();
  const struct {
    const char* line;
    const char* reply;
  } wrong[] = {
      {"CAL:UNL wrong1", kInvalidPassword},
      {"PROB:UNL wrong2", kInvalidPassword},
      {"CAL:PASS wrong3,abcd,abcd", "Error: password not valid\r"},
      {"CAL:UNL wrong4", kInvalidPassword},
      {"PROB:UNL wrong5", kInvalidPassword},
  };
  for (const auto& c : wrong) {
    EXPECT_EQ(OnChannel(a, c.line), c.reply) << c.line;
    EXPECT_EQ(WaitOf("serial A"), 0) << "a free try: " << c.line;
  }
  EXPECT_EQ(OnChannel(a, "CAL:UNL wrong6"), kInvalidPassword);
  EXPECT_GT(WaitOf("serial A"), 0);
  EXPECT_EQ(WaitOf("serial B"), 0);
  EXPECT_EQ(WaitOf("ethernet"), 0);

  EXPECT_EQ(OnChannel(a, std::string("CAL:UNL ") + kPassword), "");
  EXPECT_FALSE(instrument->calibration.isCalibrationLocked());
  for (const auto& c : wrong) {
    EXPECT_EQ(OnChannel(a, c.line), c.reply) << c.line;
    EXPECT_EQ(WaitOf("serial A"), 0) << "counted afresh: " << c.line;
  }
}

// Several tries on one line each wait their turn: none is looked at before
// the wait of the one before it has run out.
TEST_F(PasswordTries, TriesOnOneLineEachWaitTheirTurn) {
  ChannelControl& e = ethernetControl();
  std::string line;
  std::string expected;
  for (int k = 0; k < 8; ++k) {
    line += (k == 0 ? "" : ";") + std::string("CAL:UNL wrong");
    expected += kInvalidPassword;
  }
  line += std::string(";CAL:UNL ") + kPassword;
  EXPECT_EQ(OnChannel(e, line), expected);
  EXPECT_FALSE(instrument->calibration.isCalibrationLocked());
  EXPECT_EQ(WaitOf("ethernet"), 0);
}

}  // namespace
}  // namespace varnex
