#pragma once
// A command line dispatched on a thread of its own, with a setup of its own,
// the way a second command channel runs it while the test's own thread plays
// another channel or the host application.

#include <cstdint>
#include <string>
#include <thread>

#include "core/Instrument.h"
#include "measurement/MeasurementSetup.h"
#include "platform/Time.h"
#include "support/Dispatch.h"

namespace varnex::hostlink::test {

class LineOnThread {
 public:
  LineOnThread(MeasurementSystem& instrument, std::string line) {
    thread_ = std::thread([this, &instrument, line = std::move(line)] {
      MeasurementSetup setup;
      const uint32_t start = platform::tickCount();
      reply_ = varnex::test::Dispatch(instrument, line, setup);
      ticks_ = platform::elapsedSince(start);
    });
  }
  ~LineOnThread() { join(); }
  LineOnThread(const LineOnThread&) = delete;
  LineOnThread& operator=(const LineOnThread&) = delete;

  // Waits for the line's end; its reply, and the ticks it took.
  const std::string& reply() {
    join();
    return reply_;
  }
  uint32_t ticks() {
    join();
    return ticks_;
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  std::thread thread_;
  std::string reply_;
  uint32_t ticks_ = 0;
};

}  // namespace varnex::hostlink::test
