// Duration of each measurement sequence on the simulated board, against the
// sum of the fixed waits that the sequence makes (settling, converter waits,
// the read pause). The simulated converter is ready at the first poll, so
// any time above the sum is the sequence's own cost. Run at time scale 1
// (VARNEX_TIME_SCALE unset); a temporary factory-fresh card is used.
//
//   measure_bench [--repetitions N]
//
// Prints one row per sequence: median, minimum and maximum in milliseconds,
// the sum of its waits, and the median's excess over it in percent.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "calibration/CalibrationRecord.h"
#include "measurement/MeasurementSetup.h"
#include "core/Instrument.h"
#include "measurement/FrontEnd.h"
#include "measurement/MeasurementSequence.h"
#include "platform/Settings.h"
#include "platform/Sync.h"
#include "sim/board/SimBoard.h"
#include "support/TestCard.h"

namespace {

using namespace varnex;
using Clock = std::chrono::steady_clock;

// No scanner port: every scanner step is skipped.
class NoScanners final : public ScannerSwitching {
 public:
  bool hasScannerPort() const override { return false; }
  bool closePositive(int32_t) override { return false; }
  bool closeNegative(int32_t) override { return false; }
  bool closeThreeWire(int32_t) override { return false; }
  bool open(int32_t) override { return false; }
  bool queryRjcTemperature(int32_t, double&) override { return false; }
};

struct Row {
  const char* name;
  uint32_t fixedWaitsMs;
  std::function<bool()> run;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long repetitions = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc) {
      repetitions = std::strtoul(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: measure_bench [--repetitions N]\n");
      return 2;
    }
  }
  if (repetitions == 0) repetitions = 1;
  if (platform::timeScale() != 1.0) {
    std::fprintf(stderr, "measure_bench: VARNEX_TIME_SCALE is %g; the figures are meant for 1\n",
                 platform::timeScale());
  }

  test::useFactoryCard();
  MeasurementSystem::instance();  // setups check their channel against it
  sim::reset();

  FrontEnd frontEnd;
  if (!frontEnd.open()) {
    std::fprintf(stderr, "measure_bench: the simulated bus did not open\n");
    return 1;
  }
  platform::CriticalSection lock;
  CalibrationRecord calibration;
  NoScanners scanners;
  std::atomic<bool> off{false};
  std::atomic<double> zero{0.0};
  MeasurementSequence sequence(MeasurementDeps{frontEnd, lock, calibration, scanners,
                                               [](int32_t channel) { return channel >= 1 && channel <= 3 ? 0 : -1; },
                                               off, zero, off, zero});

  auto setupFor = [](int32_t channel, uint32_t function, uint32_t wires) {
    MeasurementSetup setup;
    setup.setChannel(channel, MeasurementSystem::instance());
    setup.setFunction(function);
    setup.setWires(wires);
    return setup;
  };
  MeasurementSetup fourWire = setupFor(1, FunctionResistance, 4);
  MeasurementSetup threeWire = setupFor(1, FunctionResistance, 3);
  MeasurementSetup voltage = setupFor(2, FunctionVoltage, 4);
  MeasurementSetup current = setupFor(3, FunctionCurrent, 4);
  double junction = 0.0;

  const Row rows[] = {
      {"resistance 4-wire", 2 * kSettleMs + 2 * kConversionWaitMs + kReadSettleMs,
       [&] { return sequence.measure(fourWire) == kMeasured; }},
      {"resistance 3-wire", 2 * (2 * kSettleMs + 2 * kConversionWaitMs + kReadSettleMs),
       [&] { return sequence.measure(threeWire) == kMeasured; }},
      {"voltage", 2 * kSettleMs + 2 * kConversionWaitMs + kReadSettleMs,
       [&] { return sequence.measure(voltage) == kMeasured; }},
      {"current", kCurrentConversionMs, [&] { return sequence.measure(current) == kMeasured; }},
      {"junction, filtered", 0, [&] { return sequence.measureRjc(1, junction); }},
  };

  std::printf("%-20s %10s %10s %10s %10s %9s\n", "sequence", "median ms", "min ms", "max ms", "waits ms", "excess");
  bool allMeasured = true;
  for (const Row& row : rows) {
    std::vector<double> times;
    for (unsigned long i = 0; i < repetitions; ++i) {
      sim::clearCalls();
      const auto start = Clock::now();
      const bool measured = row.run();
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      allMeasured = allMeasured && measured;
    }
    const double mid = median(times);
    const auto [low, high] = std::minmax_element(times.begin(), times.end());
    if (row.fixedWaitsMs > 0) {
      const double excess = 100.0 * (mid - row.fixedWaitsMs) / row.fixedWaitsMs;
      std::printf("%-20s %10.3f %10.3f %10.3f %10u %8.2f%%\n", row.name, mid, *low, *high, row.fixedWaitsMs, excess);
    } else {
      std::printf("%-20s %10.3f %10.3f %10.3f %10u %9s\n", row.name, mid, *low, *high, row.fixedWaitsMs, "-");
    }
  }
  return allMeasured ? 0 : 1;
}
