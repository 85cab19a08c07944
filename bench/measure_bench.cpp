// Duration of each measurement through the instrument's exports (Initiate,
// GetRjTemperature) on the simulated board, against the sum of the fixed
// waits that the sequence makes (settling, converter waits, the read pause).
// The simulated converter is ready at the first poll, so any time above the
// sum is the sequence's own cost. Run at time scale 1 (VARNEX_TIME_SCALE
// unset); a temporary factory-fresh card and a bench of its own are used.
//
//   measure_bench [--repetitions N]
//
// Prints one row per sequence: median, minimum and maximum in milliseconds,
// the sum of its waits, and the median's excess over it in percent.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "MeasurementSystem.h"
#include "core/Instrument.h"
#include "measurement/FrontEnd.h"
#include "measurement/MeasurementSequence.h"
#include "platform/Settings.h"
#include "sim/board/SimBoard.h"
#include "support/TestCard.h"

namespace {

using namespace varnex;
using Clock = std::chrono::steady_clock;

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

// Sets the host application's setup, then measures once through Initiate.
bool initiate(int32_t channel, uint32_t function, uint32_t wires) {
  if (SetChannel(channel) != 1 || SetWires(wires) != 1) return false;
  SetUnits(function);
  SetRange(1);
  return Initiate() == 1;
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
  sim::reset();
  MeasurementSystem& instrument = MeasurementSystem::instance();
  if (!instrument.frontEnd.isBusOpen()) {
    std::fprintf(stderr, "measure_bench: the simulated bus did not open\n");
    return 1;
  }
  sim::applyBench(
      "channel 1 resistance 100.0\nchannel 1 lead 0.2\nchannel 2 voltage 0.0041\n"
      "channel 3 current 12.0\njunction 23.0\n",
      "measure_bench");
  double junction = 0.0;

  const uint32_t resistanceWaits = 2 * kSettleMs + 2 * kConversionWaitMs + kReadSettleMs;
  const Row rows[] = {
      {"resistance 4-wire", resistanceWaits, [] { return initiate(1, codeOf(Function::Resistance), 4); }},
      {"resistance 3-wire", 2 * resistanceWaits, [] { return initiate(1, codeOf(Function::Resistance), 3); }},
      {"voltage", resistanceWaits, [] { return initiate(2, codeOf(Function::Voltage), 4); }},
      {"current", kCurrentConversionMs, [] { return initiate(3, codeOf(Function::Current), 4); }},
      {"junction, filtered", 0, [&] { return GetRjTemperature(1, &junction) == 1; }},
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
  if (!allMeasured) std::fprintf(stderr, "measure_bench: a measurement was not made\n");
  return allMeasured ? 0 : 1;
}
