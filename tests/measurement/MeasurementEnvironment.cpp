// The measurement suites share one instrument object on a factory-fresh card.
// The sequences never touch it; setups need it to accept a channel, and with
// four scanners known every scanner channel is accepted.
#include <gtest/gtest.h>

#include "core/Instrument.h"
#include "sim/board/SimBoard.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

class MeasurementEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    test::useFactoryCard();
    sim::recordCalls(true);
    ASSERT_TRUE(MeasurementSystem::instance().scanner.forceScanners(scanner::kMaxScanners));
    sim::reset();
  }
};
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new MeasurementEnvironment);

}  // namespace
}  // namespace varnex
