// The front panel's view of the instrument over the exports, against fake
// exports: what each call hands the library and what it makes of the answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "ExportPanelBackend.h"

namespace varnex::host {
namespace {

// The fake exports' state; the functions are plain, so it is one object.
struct FakeExports {
  std::string identification;
  int32_t remote = 0;
  int32_t calibrated = 0;
  uint32_t calibrationCode = 0;
  std::string password;
  std::string lastPassword;
  int32_t lastSlot = -1;
  std::string keys[2] = {"1a2b", "3c4d"};
};
FakeExports fake;

// Appends after whatever the buffer already holds, so the backend has to hand over a terminated,
// empty buffer. Leftover bytes would appear in front of the identification. The subtracted 1 keeps
// room for the NUL that strncat adds itself.
int32_t fakeGetId(char* buffer, const uint32_t* capacity) {
  const size_t used = std::strlen(buffer);
  std::strncat(buffer, fake.identification.c_str(), *capacity - used - 1);
  return 0;
}
int32_t fakeRemote() { return fake.remote; }
// Writes the code only when not calibrated, so a test can tell a code left alone from one filled
// in.
int32_t fakeCalibration(uint32_t* code) {
  if (fake.calibrated == 0) *code = fake.calibrationCode;
  return fake.calibrated;
}
int32_t fakePassword(const char* password, int32_t slot) {
  fake.lastPassword = password;
  fake.lastSlot = slot;
  // Compares as C text, up to the first NUL: "probes\0tail" would count as "probes" here, so the
  // backend has to refuse such a text before the call.
  return password == fake.password ? 1 : 0;
}

void fakeRecoveryKey(char* buffer, const uint32_t* capacity, int32_t slot) {
  std::strncpy(buffer, fake.keys[slot].c_str(), *capacity - 1);
}

class ExportPanelBackendTest : public ::testing::Test {
 protected:
  // The fake is a global that outlives each test, so it is replaced whole to keep one test's keys
  // or passwords out of the next.
  void SetUp() override { fake = FakeExports{}; }

  // Declared before the backend because members are built in this order and the backend is
  // constructed with it. Readings added later by a test are seen through the backend.
  RecentReadings readings;
  ExportPanelBackend backend{
      PanelCalls{fakeGetId, fakeRemote, fakeCalibration, fakePassword, fakeRecoveryKey}, {3, 1}, readings};
};

TEST_F(ExportPanelBackendTest, IdentificationWithoutItsLineEnd) {
  const char* const cases[][2] = {
      {"Ostrovan,Varnex,SN1,4.0.0", "Ostrovan,Varnex,SN1,4.0.0"},
      {"Ostrovan,Varnex,SN1,4.0.0\r", "Ostrovan,Varnex,SN1,4.0.0"},
      {"", ""},
  };
  for (const auto& c : cases) {
    fake.identification = c[0];
    EXPECT_EQ(backend.identification(), c[1]) << c[0];
  }
}

TEST_F(ExportPanelBackendTest, RemoteModeAndCalibrationStatusAsTheExportsSayThem) {
  fake.remote = 1;
  EXPECT_TRUE(backend.remoteMode());
  fake.remote = 0;
  EXPECT_FALSE(backend.remoteMode());

  // An arbitrary start value that shows whether the call wrote to it.
  uint32_t code = 77;
  fake.calibrated = 1;
  EXPECT_TRUE(backend.calibrationStatus(code));
  EXPECT_EQ(code, 77u) << "a calibrated instrument leaves the code alone";
  fake.calibrated = 0;
  fake.calibrationCode = 0x1F0;
  EXPECT_FALSE(backend.calibrationStatus(code));
  EXPECT_EQ(code, 0x1F0u);
}

TEST_F(ExportPanelBackendTest, ThePasswordIsCheckedAgainstTheProbeDatabaseSlot) {
  fake.password = "probes";
  struct Case {
    std::string typed;
    bool opens;
  };
  // The length 11 counts 6 letters, the NUL and 4 letters. Without it the string would end at the
  // NUL and equal the right password.
  const Case cases[] = {{"probes", true}, {"Probes", false}, {"", false}, {std::string("probes\0tail", 11), false}};
  for (const Case& c : cases) {
    fake.lastSlot = -1;
    EXPECT_EQ(backend.checkProbePassword(c.typed), c.opens) << c.typed;
    if (c.typed.find('\0') == std::string::npos) {
      EXPECT_EQ(fake.lastSlot, ExportPanelBackend::kProbeDatabaseSlot);
      EXPECT_EQ(fake.lastPassword, c.typed);
    } else {
      EXPECT_EQ(fake.lastSlot, -1) << "a text with a NUL never reaches the library";
    }
  }
}

TEST_F(ExportPanelBackendTest, ThePasswordStateChangesWithEitherSlot) {
  const std::string before = backend.passwordState();
  EXPECT_EQ(backend.passwordState(), before);
  fake.keys[1] = "ffff";
  const std::string second = backend.passwordState();
  EXPECT_NE(second, before);
  // Compared with the second state, not the first, so that slot 0 alone accounts for the
  // difference.
  fake.keys[0] = "0";
  EXPECT_NE(backend.passwordState(), second);
}

TEST_F(ExportPanelBackendTest, ChannelsInCycleOrderAndTheirGoodReadings) {
  EXPECT_EQ(backend.enabledChannels(), (std::vector<int>{3, 1}));
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  readings.add(Reading{1, 21.5, "C", t0, ""});
  // The failed reading lies between two good ones and must be dropped: three are added for channel
  // 1, two are shown.
  readings.add(Reading{1, 0.0, "", t0 + std::chrono::seconds(1), "Error: cannot measure"});
  readings.add(Reading{1, 21.75, "C", t0 + std::chrono::milliseconds(2500), ""});
  readings.add(Reading{3, 12.0, "mA", t0, ""});

  const std::vector<web::PanelReading> shown = backend.recentReadings(1, 10);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].value, 21.5);
  EXPECT_EQ(shown[0].unit, "C");
  EXPECT_DOUBLE_EQ(shown[0].time, 1700000000.0);
  EXPECT_EQ(shown[1].value, 21.75);
  // 2500 ms after t0, so the fraction of a second has to survive the conversion to seconds.
  EXPECT_DOUBLE_EQ(shown[1].time, 1700000002.5);
  EXPECT_EQ(backend.recentReadings(3, 10).size(), 1u);
  EXPECT_TRUE(backend.recentReadings(2, 10).empty());
}

}  // namespace
}  // namespace varnex::host
