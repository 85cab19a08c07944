// The identification text, through *IDN?, ORVAlink:LIST? and GetID.
#include "commands/IdentificationCommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MeasurementSystem.h"
#include "support/FactoryCardEnvironment.h"
#include "support/TestInstrument.h"

namespace varnex::commands {
namespace {

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new test::FactoryCardEnvironment(test::FactoryCardEnvironment::BuildInstrument));

// The commands run on a fresh instrument; GetID reads the library's own
// object, whose record each test sets through `identity`.
class Identification : public test::InstrumentTest {
 protected:
  void TearDown() override { setIdentity(MeasurementSystem::instance(), "Varnex", "Not Specified"); }

  static void setIdentity(MeasurementSystem& target, const std::string& model, const std::string& serial) {
    target.calibration.record().setModel(model);
    target.calibration.record().setSerialNumber(serial);
  }
  // The texts on both instruments.
  void identity(const std::string& model, const std::string& serial) {
    setIdentity(*instrument, model, serial);
    setIdentity(MeasurementSystem::instance(), model, serial);
  }
};

// GetID into a buffer of `capacity` bytes that starts with `initial`; checks
// that nothing was written past the capacity.
std::string CallGetId(uint32_t capacity, int32_t& result, const std::string& initial = "") {
  std::vector<char> buffer(capacity + test::kCanaryBytes, test::kCanary);
  std::copy(initial.begin(), initial.end(), buffer.begin());
  buffer[initial.size()] = '\0';
  result = GetID(buffer.data(), &capacity);
  for (size_t i = capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], test::kCanary) << "byte " << i;
  return std::string(buffer.data());
}

TEST_F(Identification, InitialRecordGivesTheFactoryText) {
  EXPECT_EQ(Dispatch("*IDN?"), std::string(test::kIdentification) + "\r");
  int32_t result = -1;
  EXPECT_EQ(CallGetId(1024, result), test::kIdentification);
  EXPECT_EQ(result, 0);
}

TEST_F(Identification, ShowsTheRecordTextsOfTheMoment) {
  identity("Varnex(0.5)", "A-1234");
  EXPECT_EQ(Dispatch("*IDN?"), "Ostrovan,Varnex(0.5),A-1234,4.0.0\r");
  EXPECT_EQ(Dispatch("ORVA:LIST?"), "Ostrovan,Varnex(0.5),A-1234,4.0.0\r");
}

TEST_F(Identification, LongestTextsStillFitAReplyBuffer) {
  const std::string model(127, 'm');
  const std::string serial(127, 's');
  identity(model, serial);
  const std::string full = "Ostrovan," + model + "," + serial + ",4.0.0";
  EXPECT_EQ(Dispatch("*IDN?"), full + "\r");
  EXPECT_EQ(Dispatch("*IDN?;ORVA:LIST?"), full + "\r" + full + "\r");
  int32_t result = -1;
  EXPECT_EQ(CallGetId(200, result), "Ostrovan,STRING TOO LONG");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(CallGetId(1024, result), full);
  EXPECT_EQ(result, 0);
}

// The room test looks at m + s + 7 < capacity - 1 only: with the factory
// texts (m + s + 7 = 26) a capacity of 28 takes the texts and 27 does not.
TEST_F(Identification, TheRoomTestLooksAtTheCapacityAlone) {
  const struct {
    uint32_t capacity;
    const char* initial;
    const char* text;
    int32_t cut;
  } cases[] = {
      {1024, "", "Ostrovan,Varnex,Not Specified,4.0.0", 0},
      {36, "", "Ostrovan,Varnex,Not Specified,4.0.0", 0},
      {35, "", "Ostrovan,Varnex,Not Specified,4.0.", 1},
      {28, "", "Ostrovan,Varnex,Not Specifi", 1},
      {27, "", "Ostrovan,STRING TOO LONG", 0},
      {25, "", "Ostrovan,STRING TOO LONG", 0},
      {24, "", "Ostrovan,STRING TOO LON", 1},
      {10, "", "Ostrovan,", 1},
      {9, "", "Ostrovan", 1},
      {2, "", "O", 1},
      {1, "", "", 1},
      {40, "ab", "abOstrovan,Varnex,Not Specified,4.0.0", 0},
      {40, "abcdef", "abcdefOstrovan,Varnex,Not Specified,4.0", 1},
  };
  for (const auto& c : cases) {
    int32_t result = -1;
    EXPECT_EQ(CallGetId(c.capacity, result, c.initial), c.text) << c.capacity;
    EXPECT_EQ(result != 0, c.cut != 0) << c.capacity;
  }
}

TEST_F(Identification, GetIdRefusesMissingBuffersWithoutWriting) {
  char buffer[4] = {'x', 'y', 'z', 'w'};
  const uint32_t zero = 0;
  const uint32_t four = 4;
  EXPECT_NE(GetID(nullptr, &four), 0);
  EXPECT_NE(GetID(buffer, nullptr), 0);
  EXPECT_NE(GetID(buffer, &zero), 0);
  EXPECT_EQ(std::string(buffer, 4), "xyzw");
  // A buffer without a terminator inside its capacity counts as full.
  EXPECT_NE(GetID(buffer, &four), 0);
  EXPECT_EQ(std::string(buffer, 4), std::string("xyz\0", 4));
}

TEST_F(Identification, AppendReportsACutOnlyWhenOneHappened) {
  char data[64] = "";
  TextBuffer reply(data, sizeof data);
  EXPECT_EQ(appendInstrumentIdentification(*instrument, reply, sizeof data), TextFitted);
  EXPECT_EQ(reply.view(), test::kIdentification);
  TextBuffer empty(nullptr, 0);
  EXPECT_EQ(appendInstrumentIdentification(*instrument, empty, 0), TextTruncated);
}

}  // namespace
}  // namespace varnex::commands
