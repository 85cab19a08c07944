// Start-up with no card and a bus that does not open: the object is still
// built, after the card wait, and exchanges on the closed bus return at once.
#include <gtest/gtest.h>

#include <chrono>

#include "core/Instrument.h"
#include "platform/Settings.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "sim/board/SimBoard.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

class NoCardEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    platform::overrideCardRoot(test::makeTempFolder());  // a card without its file
    sim::reset();
    sim::failSpiOpen(true);
  }
};
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new NoCardEnvironment);

TEST(InstrumentWithoutCard, FirstCallWaitsForTheCardThenReportsItMissing) {
  const uint32_t start = platform::tickCount();
  auto& instrument = MeasurementSystem::instance();
  const uint32_t waited = platform::elapsedSince(start);
  EXPECT_GE(waited, 7000u);
  EXPECT_LT(waited, 7000u + 4000u);
  EXPECT_EQ(instrument.calibration.record().serialNumber(), "SD-Card Missing");
  EXPECT_EQ(instrument.calibration.record().model(), "Varnex");
  EXPECT_EQ(instrument.calibration.record().calibrationStatus(), 0u);
  const platform::MutexGuard guard(instrument.measurementLock());
  EXPECT_FALSE(instrument.frontEnd.spiBus().isOpen());
}

TEST(InstrumentWithoutCard, ExchangeOnABusThatNeverOpenedReturnsAtOnce) {
  auto& instrument = MeasurementSystem::instance();
  sim::queueReceive({0xAA, 0xBB, 0xCC});
  const uint8_t tx[3] = {1, 2, 3};
  uint8_t rx[3] = {9, 9, 9};
  const auto start = std::chrono::steady_clock::now();
  const platform::MutexGuard guard(instrument.measurementLock());
  instrument.frontEnd.spiBus().exchange(tx, rx, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(std::vector<uint8_t>(rx, rx + 3), (std::vector<uint8_t>{0, 0, 0}));
}

}  // namespace
}  // namespace varnex
