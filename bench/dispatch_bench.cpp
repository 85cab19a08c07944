// Lines through CommandDispatcher, on a factory-fresh instrument (temporary
// card), with one channel setup and a 1024-byte reply buffer emptied before
// each line, as a channel does.
//
//   BM_Line/<n>       each line of the mix on its own
//   BM_Mix            the whole mix; per_line is the time per line
//   BM_MixLatency     one line per iteration, round robin; p50/p99/max of the
//                     single dispatches in nanoseconds
//   BM_Unknown*       an unknown command, resolved through the index and by
//                     the walk over every entry
//
// Run from a release build: build/<dir>/bin/dispatch_bench. Medians come from
// the repetitions (the _median rows).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "commands/CommandTable.h"
#include "core/Instrument.h"
#include "measurement/MeasurementSetup.h"
#include "scpi/Dispatcher.h"
#include "support/TestCard.h"

namespace {

using varnex::MeasurementSetup;
using varnex::commands::CommandDispatcher;
using varnex::scpi::GetCommandLock;

const char* const kMix[] = {
    "SENS:RANG 0.46 KOHM\r",    "SENSE:FRESISTANCE:RANGE:UPPER?\r",
    "sens:unit k;sens:unit?\r", "*IDN?\r",
    "CAL:NAME \"Lab 3\"\r",     "SENS:FOO:BAR 1\r",
};
constexpr size_t kMixLines = std::size(kMix);
const char* const kUnknown = "SENS:FOO:BAR 1";

struct Channel {
  MeasurementSetup setup;
  char reply[1024] = {};
  uint32_t capacity = sizeof reply;

  void dispatch(const char* line) {
    reply[0] = '\0';
    CommandDispatcher(GetCommandLock(), line, setup, reply, &capacity);
    benchmark::DoNotOptimize(reply);
  }
};

void BM_Line(benchmark::State& state) {
  Channel channel;
  const char* line = kMix[state.range(0)];
  for (auto _ : state) channel.dispatch(line);
  state.SetLabel(line);
}
BENCHMARK(BM_Line)->DenseRange(0, kMixLines - 1)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_Mix(benchmark::State& state) {
  Channel channel;
  for (auto _ : state) {
    for (const char* line : kMix) channel.dispatch(line);
  }
  state.counters["per_line"] = benchmark::Counter(
      static_cast<double>(kMixLines), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Mix)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_MixLatency(benchmark::State& state) {
  Channel channel;
  std::vector<int64_t> samples;
  samples.reserve(1 << 20);
  size_t next = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    channel.dispatch(kMix[next]);
    const auto end = std::chrono::steady_clock::now();
    if (samples.size() < samples.capacity()) {
      samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    }
    next = next + 1 == kMixLines ? 0 : next + 1;
  }
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["p50_ns"] = static_cast<double>(samples[samples.size() / 2]);
  state.counters["p99_ns"] = static_cast<double>(samples[samples.size() * 99 / 100]);
  state.counters["max_ns"] = static_cast<double>(samples.back());
}
BENCHMARK(BM_MixLatency)->Iterations(600000);

template <auto Resolve>
void ResolveUnknown(benchmark::State& state) {
  varnex::scpi::ParamValue params[varnex::scpi::kParamSlots];
  uint32_t suffixes[varnex::scpi::kMaxSuffixes] = {};
  const auto length = static_cast<uint32_t>(std::strlen(kUnknown));
  for (auto _ : state) {
    uint8_t index = 0;
    uint8_t suffixCount = 0;
    benchmark::DoNotOptimize(
        Resolve(varnex::commands::InstrumentCommands(), kUnknown, length, index, params, suffixCount, suffixes));
  }
}
void BM_UnknownIndexed(benchmark::State& state) { ResolveUnknown<varnex::scpi::ParseCommand>(state); }
void BM_UnknownLinear(benchmark::State& state) { ResolveUnknown<varnex::scpi::ParseCommandLinear>(state); }
BENCHMARK(BM_UnknownIndexed)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_UnknownLinear)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  const std::string card = varnex::test::useFactoryCard();
  varnex::MeasurementSystem::instance();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(card, ignored);
  return 0;
}
