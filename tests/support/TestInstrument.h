#pragma once
// A fresh instrument on a factory-fresh card of its own, for one test: the
// fixture every test of the commands builds on, so that no test depends on
// what another left in the instrument.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/Instrument.h"
#include "platform/Settings.h"
#include "support/Dispatch.h"
#include "support/TestCard.h"

namespace varnex::test {

// Builds the instrument on a new temporary card (made the process's card
// root while it lives) and removes the card afterwards, giving the card root
// back as it was.
class TestInstrument {
 public:
  TestInstrument() : previousRoot_(platform::cardRoot()), root_(makeTempFolder("varnex-instrument")) {
    writeFactoryCard(root_);
    instrument_ = std::make_unique<MeasurementSystem>(root_);
  }
  ~TestInstrument() {
    instrument_.reset();
    platform::overrideCardRoot(previousRoot_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TestInstrument(const TestInstrument&) = delete;
  TestInstrument& operator=(const TestInstrument&) = delete;

  MeasurementSystem& operator*() { return *instrument_; }
  MeasurementSystem* operator->() { return instrument_.get(); }
  const std::string& cardRoot() const { return root_; }

 private:
  std::string previousRoot_;
  std::string root_;
  std::unique_ptr<MeasurementSystem> instrument_;
};

// A test with a fresh instrument, and lines through the dispatcher on it.
class InstrumentTest : public ::testing::Test {
 protected:
  std::string Dispatch(const std::string& line) { return test::Dispatch(*instrument, line); }
  std::string Dispatch(const std::string& line, MeasurementSetup& setup, uint32_t capacity = 1024) {
    return test::Dispatch(*instrument, line, setup, capacity);
  }
  void ExpectReplies(const std::vector<LineCase>& cases) { test::ExpectReplies(*instrument, cases); }

  TestInstrument instrument;
};

}  // namespace varnex::test
