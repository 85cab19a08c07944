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
//   BM_Resolve*       the lines of the table mix (below) resolved through the
//                     index and by the walk over every entry
//
// Run from a release build: build/<dir>/bin/dispatch_bench. Medians come from
// the repetitions (the _median rows).
//
// The table mix, for counting instructions: `dispatch_bench --table-mix N`
// makes N lines (fixed seed) over all 137 headers and resolves each the way
// the dispatcher does (ParseNextCommand until the end of the line: cutting,
// header resolution, parameters), without running the handlers (which
// measure, wait for reports or for the host). Under callgrind:
//
//   valgrind --tool=callgrind --toggle-collect='*ResolveTableMix*'
//       build/default/bin/dispatch_bench --table-mix 20000
//
// and divide the Ir total by the line count it prints. `--table-mix-linear N`
// does the same by the walk over every entry. A line holds one command
// (80 %), two (15 %) or three (5 %); a command is a header chosen uniformly
// over the table in its short form (50 %), long form (30 %), long form in
// lower case (10 %) or with a leading colon (10 %), numeric suffixes 1 to 32,
// and its parameters: valid (85 %), one too few or one too many (5 %), a
// wrong type (5 %); 5 % of the commands have an unknown header (a letter of
// the header changed, or an unknown keyword after the first one).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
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

// --- The table mix -----------------------------------------------------------------

using varnex::scpi::ParamSpec;
using varnex::scpi::ParamType;

std::string upper(std::string text) {
  for (char& c : text) c = varnex::scpi::FoldCase(c);
  return text;
}

// A header of `pattern`: every group taken and every letter written (long) or
// groups and lower-case letters left out (short); each suffix sign replaced
// by `suffix`.
std::string headerOf(std::string_view pattern, bool longForm, const std::string& suffix) {
  std::string out;
  bool inGroup = false;
  for (char c : pattern) {
    if (c == '[') {
      inGroup = true;
      continue;
    }
    if (c == ']') {
      inGroup = false;
      continue;
    }
    if (!longForm && (inGroup || varnex::scpi::IsLowerCase(c))) continue;
    if (c == '#') {
      out += suffix;
    } else {
      out += c;
    }
  }
  return longForm ? upper(out) : out;
}

std::string validParameter(const ParamSpec& slot) {
  switch (slot.type) {
    case ParamType::Numeric:
      return slot.spec == &varnex::commands::ResistanceNumber ? "100" : "1";
    case ParamType::Boolean:
      return "ON";
    case ParamType::Choice:
      return headerOf(static_cast<const varnex::scpi::ChoiceSpec*>(slot.spec)->rows[0].keyword, false, "");
    default:
      return "x";
  }
}

std::vector<std::string> tableMix(size_t lines) {
  const varnex::scpi::CommandSet& commands = varnex::commands::InstrumentCommands();
  std::mt19937 random(19050);
  auto percent = [&] { return static_cast<int>(random() % 100); };
  auto command = [&] {
    const varnex::scpi::CommandRow& row = commands.rows[random() % commands.count];
    const std::string suffix = std::to_string(1 + random() % 32);
    const int form = percent();
    std::string header = headerOf(row.pattern, form >= 50, suffix);
    if (form >= 80 && form < 90) {
      for (char& c : header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (form >= 90) {
      header = ":" + header;
    }
    std::vector<std::string> params;
    for (const ParamSpec& slot : row.slots) {
      if (slot.type == ParamType::None) break;
      params.push_back(validParameter(slot));
    }
    const int fault = percent();
    if (fault < 5) {
      // An unknown header.
      const size_t colon = header.find(':', 1);
      if (colon != std::string::npos && random() % 2 == 0) {
        header = header.substr(0, colon) + ":FOO";
      } else {
        const size_t at = random() % header.size();
        header[at] = header[at] == 'Q' ? 'Z' : 'Q';
      }
    } else if (fault < 10) {
      if (params.empty() || random() % 2 == 0) {
        params.push_back("1");
      } else {
        params.pop_back();
      }
    } else if (fault < 15 && !params.empty()) {
      params[random() % params.size()] = "(1,2";
    }
    std::string text = header;
    for (size_t k = 0; k < params.size(); ++k) text += (k == 0 ? " " : ",") + params[k];
    return text;
  };
  std::vector<std::string> mix;
  mix.reserve(lines);
  for (size_t n = 0; n < lines; ++n) {
    const int kind = percent();
    const int count = kind < 80 ? 1 : kind < 95 ? 2 : 3;
    std::string line;
    for (int k = 0; k < count; ++k) line += (k == 0 ? "" : ";") + command();
    mix.push_back(line + "\r");
  }
  return mix;
}

// Resolves every command of every line as the dispatcher does, through the
// index or by the walk; returns the number of commands resolved.
template <bool Linear>
__attribute__((noinline)) size_t ResolveTableMix(const std::vector<std::string>& mix) {
  const varnex::scpi::CommandSet& commands = varnex::commands::InstrumentCommands();
  varnex::scpi::ParamValue params[varnex::scpi::kParamSlots];
  uint32_t suffixes[varnex::scpi::kMaxSuffixes] = {};
  size_t resolved = 0;
  for (const std::string& line : mix) {
    const char* cursor = line.c_str();
    for (;;) {
      uint8_t index = 0;
      uint8_t suffixCount = 0;
      varnex::scpi::ParseStatus status;
      if constexpr (Linear) {
        // The same cut as ParseNextCommand, then the walk over every row.
        while (*cursor == ';' || varnex::scpi::IsWhiteSpace(*cursor)) ++cursor;
        const char* end = cursor;
        while (*end != '\0' && *end != ';') ++end;
        if (end == cursor) break;
        status = varnex::scpi::ParseCommandLinear(commands, cursor, static_cast<uint32_t>(end - cursor), index, params,
                                                  suffixCount, suffixes);
        cursor = end;
      } else {
        status = varnex::scpi::ParseNextCommand(commands, cursor, index, params, suffixCount, suffixes);
        if (status == varnex::scpi::ParseStatus::EndOfLine) break;
      }
      benchmark::DoNotOptimize(status);
      ++resolved;
    }
  }
  return resolved;
}

const std::vector<std::string>& benchMix() {
  static const std::vector<std::string> mix = tableMix(4000);
  return mix;
}

void BM_ResolveTableMixIndexed(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ResolveTableMix<false>(benchMix()));
  state.counters["per_line"] =
      benchmark::Counter(static_cast<double>(benchMix().size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_ResolveTableMixLinear(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ResolveTableMix<true>(benchMix()));
  state.counters["per_line"] =
      benchmark::Counter(static_cast<double>(benchMix().size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ResolveTableMixIndexed)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ResolveTableMixLinear)->Repetitions(5)->ReportAggregatesOnly(true);

// --table-mix N / --table-mix-linear N: true when given (and then run).
bool runTableMix(int argc, char** argv) {
  if (argc != 3) return false;
  const bool linear = std::strcmp(argv[1], "--table-mix-linear") == 0;
  if (!linear && std::strcmp(argv[1], "--table-mix") != 0) return false;
  const size_t lines = std::strtoul(argv[2], nullptr, 10);
  const std::vector<std::string> mix = tableMix(lines == 0 ? 20000 : lines);
  const size_t resolved = linear ? ResolveTableMix<true>(mix) : ResolveTableMix<false>(mix);
  std::printf("dispatch_bench: table mix of %zu lines, %zu commands, resolved %s\n", mix.size(), resolved,
              linear ? "by the walk over every entry" : "through the index");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (runTableMix(argc, argv)) return 0;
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
