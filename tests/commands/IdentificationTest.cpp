// The identification text, through *IDN?, ORVAlink:LIST? and GetID.
#include "commands/IdentificationCommands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MeasurementSystem.h"
#include "scpi/Dispatcher.h"
#include "support/FactoryCardEnvironment.h"
#include "support/PollUntil.h"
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
    target.calibration.publish();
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

// Holds the command lock and a measurement lock on a thread of its own, as a
// measurement of another channel in progress does, until the holder is
// destroyed.
class LockHolder {
 public:
  LockHolder(platform::Mutex& commandLock, platform::Mutex& measurementLock) {
    std::promise<void> held;
    std::future<void> taken = held.get_future();
    thread_ = std::thread([this, &commandLock, &measurementLock, &held] {
      const platform::MutexGuard command(commandLock);
      const platform::MutexGuard measurement(measurementLock);
      held.set_value();
      release_.get_future().wait();
    });
    taken.wait();
  }
  ~LockHolder() {
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_;
  std::thread thread_;
};

// Runs `read` on a thread of its own; its answer when it came within the
// real-time limit (the locks held meanwhile would otherwise keep it waiting
// for ever), else "(still waiting)". The holder is released afterwards, so
// that a waiting read ends and the thread is joined.
template <typename Read>
std::string AnswerWhileHeld(std::unique_ptr<LockHolder> holder, Read read) {
  std::future<std::string> answer = std::async(std::launch::async, read);
  const bool came = answer.wait_for(test::kRealLimit) == std::future_status::ready;
  holder.reset();
  std::string text = answer.get();
  return came ? text : "(still waiting)";
}

TEST_F(Identification, StatusReadsNeverWaitForAMeasurement) {
  // The host's cycle measures under the measurement lock; a measurement of
  // another command channel holds the command lock as well. The
  // identification and calibration queries of a line go by both.
  std::string replies =
      AnswerWhileHeld(std::make_unique<LockHolder>(scpi::GetCommandLock(), instrument->measurementLock()),
                      [&] { return Dispatch("*IDN?;CAL:VAL?;CAL:IDEN?"); });
  EXPECT_EQ(replies, std::string(test::kIdentification) + "\r" + "Error: NOT Calibrated (error code 0)\r" +
                         "Not Specified,Not Specified,Not Specified,Not Specified\r");
  // So do the exports.
  MeasurementSystem& library = MeasurementSystem::instance();
  const std::string status = std::to_string(library.calibration.record().calibrationStatus());
  std::string exported =
      AnswerWhileHeld(std::make_unique<LockHolder>(scpi::GetCommandLock(), library.measurementLock()), [] {
        int32_t result = -1;
        std::string text = CallGetId(1024, result);
        uint32_t code = 0xFFFF;
        const int32_t valid = IsCalibrationValid(&code);
        text += "|" + std::to_string(valid) + "," + std::to_string(code) + "|";
        char identification[512] = "";
        const uint32_t capacity = sizeof identification;
        GetCalIdentification(identification, &capacity);
        return text + identification;
      });
  EXPECT_EQ(exported, std::string(test::kIdentification) + "|0," + status +
                          "|Not Specified,Not Specified,Not Specified,Not Specified");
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
