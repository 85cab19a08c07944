/*
 * Reads the text of a bench file into a Bench and computes Pt100 resistances for it.
 * applyBenchText cuts each line into words, and applyWords finds the row for the first word in
 * kBenchKeywords; "channel" lines go on to applyChannelLine and its table kChannelSettings. An
 * empty text coming back means the line applied, and any other text becomes an error with the
 * line's number. Each line is tried on a copy of the bench, so a refused line changes nothing and
 * the lines after it still count.
 */
#include "sim/board/Bench.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string_view>

namespace varnex::sim {
namespace {

// IEC 60751 coefficients of a platinum resistance thermometer.
constexpr double kPtA = 3.9083e-3;
constexpr double kPtB = -5.775e-7;
constexpr double kPtC = -4.183e-12;
constexpr double kPtR0 = 100.0;

bool readNumber(const std::string& word, double& value) {
  if (word.empty()) return false;
  // strtod sets errno on a range error but does not clear it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(word.c_str(), &end);
  // The whole word must be a number, so "22.0C" is refused. strtod also reads "inf" and "nan",
  // which isfinite turns away. On failure `value` keeps what it had.
  if (end != word.c_str() + word.size() || errno == ERANGE || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool readChannel(const std::string& word, int& channel) {
  // Three digits at most keep the sum at 999 or below, so it cannot overflow. Whether such a
  // channel exists is for isBenchChannel to say.
  if (word.empty() || word.size() > 3) return false;
  int v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  channel = v;
  return true;
}

// The units digit stops at 7: 17 and 20 are scanner channels, 18 and 19 are not.
bool isScannerChannel(int channel) { return channel >= 10 && channel <= 47 && channel % 10 <= 7; }

using Words = std::vector<std::string>;

// A line's only argument as a number: "KEYWORD NUMBER".
bool oneNumber(const Words& w, double& value) { return w.size() == 2 && readNumber(w[1], value); }

// A channel's setting: the channels it applies to (and what is wrong on any
// other), the values it accepts (and what is wrong with any other), and where
// the value goes.
struct ChannelSetting {
  std::string_view key;
  bool (*appliesTo)(int channel);
  std::string_view elsewhere;
  bool (*accepts)(double value);
  std::string_view refused;
  void (*apply)(Bench& bench, BenchChannel& channel, double value);
};

bool currentInput(int channel) { return channel == 3; }
// Relies on applyChannelLine having checked the channel already, so that anything but 3 is channel
// 1, 2 or a scanner's.
bool sensorInput(int channel) { return channel != 3; }
bool anyValue(double) { return true; }
bool notNegative(double value) { return value >= 0; }
bool pt100Range(double celsius) { return celsius >= -200.0 && celsius <= 850.0; }
// 3 and 4 are exact as doubles, so comparing with == works and the later cast to int loses
// nothing; 3.5 is refused.
bool wireCount(double value) { return value == 3.0 || value == 4.0; }

constexpr std::string_view kOnlyCurrent = "channel 3 is the current input: only current applies";

// "resistance" and "pt100" write the same field, so the later line wins. "current" goes to the
// bench itself, not to the channel. The lambdas capture nothing, which lets them serve as plain
// function pointers.
constexpr ChannelSetting kChannelSettings[] = {
    {"current", currentInput, "current is measured on channel 3 only", anyValue, "",
     [](Bench& bench, BenchChannel&, double v) { bench.currentMa = v; }},
    {"junction", isScannerChannel, "junction per channel is for scanner channels; use: junction DEGREES", anyValue, "",
     [](Bench&, BenchChannel& c, double v) { c.junction = v; }},
    {"resistance", sensorInput, kOnlyCurrent, notNegative, "a resistance is not negative",
     [](Bench&, BenchChannel& c, double v) { c.resistance = v; }},
    {"pt100", sensorInput, kOnlyCurrent, pt100Range, "a Pt100 is defined from -200 to 850 degrees",
     [](Bench&, BenchChannel& c, double v) { c.resistance = pt100Resistance(v); }},
    {"wires", sensorInput, kOnlyCurrent, wireCount, "wires are 3 or 4",
     [](Bench&, BenchChannel& c, double v) { c.wires = static_cast<int>(v); }},
    {"lead", sensorInput, kOnlyCurrent, notNegative, "a lead resistance is not negative",
     [](Bench&, BenchChannel& c, double v) { c.lead = v; }},
    {"voltage", sensorInput, kOnlyCurrent, anyValue, "", [](Bench&, BenchChannel& c, double v) { c.voltage = v; }},
};

// "channel N SETTING VALUE".
std::string applyChannelLine(const Words& w, Bench& bench) {
  int ch = 0;
  // The word count is tested first because the other tests, and the code below, index into the
  // words.
  if (w.size() != 4 || !readChannel(w[1], ch) || !isBenchChannel(ch)) {
    return "expected: channel N SETTING VALUE, N one of 1..3, 10..47 (units digit 0..7)";
  }
  const std::string& key = w[2];
  double v = 0;
  if (!readNumber(w[3], v)) return "'" + w[3] + "' is not a number";
  for (const ChannelSetting& setting : kChannelSettings) {
    if (key != setting.key) continue;
    // The channel is judged before the value: "channel 3 resistance -5" is told that only current
    // applies, not that the value is negative.
    if (!setting.appliesTo(ch)) return std::string(setting.elsewhere);
    if (!setting.accepts(v)) return std::string(setting.refused);
    setting.apply(bench, bench.channels[static_cast<size_t>(ch)], v);
    return {};
  }
  // Channel 3 takes nothing but its current, known setting or not.
  if (ch == 3) return std::string(kOnlyCurrent);
  return "unknown channel setting '" + key + "'";
}

// A line's first word and what applies the line; an apply answers an empty
// text when it applied, else what was wrong.
struct BenchKeyword {
  std::string_view keyword;
  std::string (*apply)(const Words& words, Bench& bench);
};

// "junction" here sets the bench's own value; a scanner channel's goes through the "channel" row,
// as in "channel 12 junction 25".
constexpr BenchKeyword kBenchKeywords[] = {
    {"junction",
     [](const Words& w, Bench& bench) -> std::string {
       double t = 0;
       if (!oneNumber(w, t)) return "expected: junction DEGREES";
       bench.junction = t;
       return {};
     }},
    {"excitation",
     [](const Words& w, Bench& bench) -> std::string {
       double ma = 0;
       // Both permitted values are exact in binary, so comparing them directly is sound.
       if (!oneNumber(w, ma) || (ma != 1.0 && ma != 0.5)) return "expected: excitation 1|0.5";
       bench.excitationMa = ma;
       return {};
     }},
    {"noise",
     [](const Words& w, Bench& bench) -> std::string {
       double s = 0;
       if (!oneNumber(w, s) || s < 0) return "expected: noise COUNTS (not negative)";
       bench.noiseCounts = s;
       return {};
     }},
    {"converter",
     [](const Words& w, Bench& bench) -> std::string {
       // No word turns this back, so once it has applied, later lines cannot undo it.
       if (w.size() != 2 || w[1] != "silent") return "expected: converter silent";
       bench.converterSilent = true;
       return {};
     }},
    {"channel", applyChannelLine},
};

// Applies one line's words; returns an empty text when it applied, else what
// was wrong.
std::string applyWords(const Words& w, Bench& bench) {
  // `w` must hold at least one word; applyBenchText skips lines that have none.
  for (const BenchKeyword& row : kBenchKeywords) {
    if (w[0] == row.keyword) return row.apply(w, bench);
  }
  return "unknown setting '" + w[0] + "'";
}

}  // namespace

bool isBenchChannel(int channel) { return (channel >= 1 && channel <= 3) || isScannerChannel(channel); }

std::vector<BenchError> applyBenchText(const std::string& text, Bench& bench) {
  std::vector<BenchError> errors;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Blank and comment lines count too, so the number in an error is the line's place in the
    // text.
    ++number;
    // Without a '#', find gives npos and substr keeps the whole line.
    std::string content = line.substr(0, line.find('#'));
    std::istringstream in(content);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.empty()) continue;
    Bench trial = bench;
    const std::string problem = applyWords(words, trial);
    if (problem.empty()) {
      bench = trial;
    } else {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      // The line is quoted with its comment: "channel 1 wires 5" gives "wires are 3 or 4: channel
      // 1 wires 5".
      errors.push_back({number, problem + ": " + line});
    }
  }
  return errors;
}

double pt100Resistance(double celsius) {
  const double t = celsius;
  // At 100 degrees this is 1 + 0.39083 - 0.005775 = 1.385055, hence 138.5055 ohm.
  double ratio = 1.0 + kPtA * t + kPtB * t * t;
  // The extra term applies below zero and vanishes at 0, so the two formulas meet without a step.
  // At -100 it adds about -0.00084, giving about 60.26 ohm.
  if (t < 0) ratio += kPtC * (t - 100.0) * t * t * t;
  return kPtR0 * ratio;
}

}  // namespace varnex::sim
