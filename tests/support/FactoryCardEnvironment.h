#pragma once
// The test environment of the suites that run on the library's one
// instrument object: a factory-fresh card made the process's card root
// before the first test, and, when asked, the object built on it at once so
// that no test waits for a card. The card is removed after the last test.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/Instrument.h"
#include "support/TestCard.h"

namespace varnex::test {

class FactoryCardEnvironment : public ::testing::Environment {
 public:
  enum Start { CardOnly, BuildInstrument };
  explicit FactoryCardEnvironment(Start start = CardOnly) : start_(start) {}

  void SetUp() override {
    root_ = useFactoryCard();
    if (start_ == BuildInstrument) MeasurementSystem::instance();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  Start start_;
  std::string root_;
};

}  // namespace varnex::test
