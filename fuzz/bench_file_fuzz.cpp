// The simulated bench's file reader on arbitrary bytes. Besides memory and
// undefined-behaviour faults it checks what the reader promises: every line
// it cannot read is listed once with its number, the bench it leaves holds
// only values its rules allow, and the bench written back as a bench text
// reads again without an error into the same bench.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/board/Bench.h"

namespace {

using varnex::sim::Bench;
using varnex::sim::BenchChannel;

std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The bench as a bench text, one line per setting that differs from a fresh
// bench (a fresh bench is what the reader starts from).
std::string benchText(const Bench& bench) {
  const Bench fresh;
  std::string text;
  for (int channel = 0; channel < Bench::kChannelSlots; ++channel) {
    const BenchChannel& c = bench.channels[static_cast<size_t>(channel)];
    const std::string head = "channel " + std::to_string(channel) + " ";
    if (c.resistance) text += head + "resistance " + number(*c.resistance) + "\n";
    if (c.voltage != 0.0) text += head + "voltage " + number(c.voltage) + "\n";
    if (c.lead != 0.0) text += head + "lead " + number(c.lead) + "\n";
    if (c.wires != 4) text += head + "wires " + std::to_string(c.wires) + "\n";
    if (c.junction) text += head + "junction " + number(*c.junction) + "\n";
  }
  if (bench.currentMa != fresh.currentMa) text += "channel 3 current " + number(bench.currentMa) + "\n";
  if (bench.junction != fresh.junction) text += "junction " + number(bench.junction) + "\n";
  if (bench.excitationMa != fresh.excitationMa) text += "excitation " + number(bench.excitationMa) + "\n";
  if (bench.noiseCounts != fresh.noiseCounts) text += "noise " + number(bench.noiseCounts) + "\n";
  if (bench.converterSilent) text += "converter silent\n";
  return text;
}

bool allowed(const Bench& bench) {
  for (int channel = 0; channel < Bench::kChannelSlots; ++channel) {
    const BenchChannel& c = bench.channels[static_cast<size_t>(channel)];
    const bool set = c.resistance || c.voltage != 0.0 || c.lead != 0.0 || c.wires != 4 || c.junction;
    if (set && !varnex::sim::isBenchChannel(channel)) return false;
    if (c.resistance && !(*c.resistance >= 0.0 && std::isfinite(*c.resistance))) return false;
    if (!std::isfinite(c.voltage) || !(c.lead >= 0.0 && std::isfinite(c.lead))) return false;
    if (c.wires != 3 && c.wires != 4) return false;
    if (c.junction && (!std::isfinite(*c.junction) || channel < 10)) return false;
    if (channel == 3 && (c.resistance || c.voltage != 0.0 || c.lead != 0.0 || c.wires != 4)) return false;
  }
  return std::isfinite(bench.currentMa) && std::isfinite(bench.junction) &&
         (bench.excitationMa == 1.0 || bench.excitationMa == 0.5) && bench.noiseCounts >= 0.0 &&
         std::isfinite(bench.noiseCounts);
}

bool same(const Bench& a, const Bench& b) {
  for (size_t i = 0; i < a.channels.size(); ++i) {
    const BenchChannel &x = a.channels[i], &y = b.channels[i];
    if (x.resistance != y.resistance || x.voltage != y.voltage || x.lead != y.lead || x.wires != y.wires ||
        x.junction != y.junction)
      return false;
  }
  return a.currentMa == b.currentMa && a.junction == b.junction && a.excitationMa == b.excitationMa &&
         a.noiseCounts == b.noiseCounts && a.converterSilent == b.converterSilent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int lines = 0;
  for (size_t at = 0; at < text.size(); ++lines) {
    const size_t end = text.find('\n', at);
    at = end == std::string::npos ? text.size() : end + 1;
  }

  Bench bench;
  const auto errors = varnex::sim::applyBenchText(text, bench);
  int previous = 0;
  for (const auto& e : errors) {
    if (e.line <= previous || e.line > lines || e.message.empty()) __builtin_trap();
    previous = e.line;
  }
  if (!allowed(bench)) __builtin_trap();

  Bench again;
  if (!varnex::sim::applyBenchText(benchText(bench), again).empty() || !same(bench, again)) __builtin_trap();
  return 0;
}
