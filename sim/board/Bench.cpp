#include "sim/board/Bench.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace varnex::sim {
namespace {

// IEC 60751 coefficients of a platinum resistance thermometer.
constexpr double kPtA = 3.9083e-3;
constexpr double kPtB = -5.775e-7;
constexpr double kPtC = -4.183e-12;
constexpr double kPtR0 = 100.0;

bool readNumber(const std::string& word, double& value) {
  if (word.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(word.c_str(), &end);
  if (end != word.c_str() + word.size() || errno == ERANGE || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool readChannel(const std::string& word, int& channel) {
  if (word.empty() || word.size() > 3) return false;
  int v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  channel = v;
  return true;
}

bool isScannerChannel(int channel) { return channel >= 10 && channel <= 47 && channel % 10 <= 7; }

// Applies one line's words; returns an empty text when it applied, else what
// was wrong.
std::string applyWords(const std::vector<std::string>& w, Bench& bench) {
  auto number = [&](size_t index, double& value) -> bool { return index < w.size() && readNumber(w[index], value); };
  if (w[0] == "junction") {
    double t = 0;
    if (w.size() != 2 || !number(1, t)) return "expected: junction DEGREES";
    bench.junction = t;
    return {};
  }
  if (w[0] == "excitation") {
    double ma = 0;
    if (w.size() != 2 || !number(1, ma) || (ma != 1.0 && ma != 0.5)) return "expected: excitation 1|0.5";
    bench.excitationMa = ma;
    return {};
  }
  if (w[0] == "noise") {
    double s = 0;
    if (w.size() != 2 || !number(1, s) || s < 0) return "expected: noise COUNTS (not negative)";
    bench.noiseCounts = s;
    return {};
  }
  if (w[0] == "converter") {
    if (w.size() != 2 || w[1] != "silent") return "expected: converter silent";
    bench.converterSilent = true;
    return {};
  }
  if (w[0] != "channel") return "unknown setting '" + w[0] + "'";

  int ch = 0;
  if (w.size() != 4 || !readChannel(w[1], ch) || !isBenchChannel(ch)) {
    return "expected: channel N SETTING VALUE, N one of 1..3, 10..47 (units digit 0..7)";
  }
  const std::string& key = w[2];
  double v = 0;
  if (!number(3, v)) return "'" + w[3] + "' is not a number";
  BenchChannel& c = bench.channels[static_cast<size_t>(ch)];
  if (key == "current") {
    if (ch != 3) return "current is measured on channel 3 only";
    bench.currentMa = v;
    return {};
  }
  if (key == "junction") {
    if (!isScannerChannel(ch)) return "junction per channel is for scanner channels; use: junction DEGREES";
    c.junction = v;
    return {};
  }
  if (ch == 3) return "channel 3 is the current input: only current applies";
  if (key == "resistance") {
    if (v < 0) return "a resistance is not negative";
    c.resistance = v;
  } else if (key == "pt100") {
    if (v < -200.0 || v > 850.0) return "a Pt100 is defined from -200 to 850 degrees";
    c.resistance = pt100Resistance(v);
  } else if (key == "wires") {
    if (v != 3.0 && v != 4.0) return "wires are 3 or 4";
    c.wires = static_cast<int>(v);
  } else if (key == "lead") {
    if (v < 0) return "a lead resistance is not negative";
    c.lead = v;
  } else if (key == "voltage") {
    c.voltage = v;
  } else {
    return "unknown channel setting '" + key + "'";
  }
  return {};
}

}  // namespace

bool isBenchChannel(int channel) { return (channel >= 1 && channel <= 3) || isScannerChannel(channel); }

std::vector<BenchError> applyBenchText(const std::string& text, Bench& bench) {
  std::vector<BenchError> errors;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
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
      errors.push_back({number, problem + ": " + line});
    }
  }
  return errors;
}

double pt100Resistance(double celsius) {
  const double t = celsius;
  double ratio = 1.0 + kPtA * t + kPtB * t * t;
  if (t < 0) ratio += kPtC * (t - 100.0) * t * t * t;
  return kPtR0 * ratio;
}

}  // namespace varnex::sim
