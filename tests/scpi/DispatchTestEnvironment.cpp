// The dispatcher suites share one instrument object, built on a
// factory-fresh card before the first test so that no test waits for a card.
#include <gtest/gtest.h>

#include "core/MeasurementSystem.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

class DispatchEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    test::useFactoryCard();
    MeasurementSystem::instance();
  }
};
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new DispatchEnvironment);

}  // namespace
}  // namespace varnex
