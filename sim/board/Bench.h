#pragma once
// The simulated bench: what is connected to the instrument's inputs and to the
// scanner channels, and how the simulated board itself behaves. A bench is
// plain data; the front-end model reads it, and a bench text (one setting a
// line, as in a bench file) describes one:
//
//   channel N resistance R     ohm (an open circuit when left out)
//   channel N wires 3|4        how the sensor is connected (4 when left out)
//   channel N lead L           ohm per lead; with 3 wires the first leg reads
//                              R + L and the second leg R + 2L, with 4 wires
//                              leads never enter
//   channel N pt100 T          a Pt100 (IEC 60751) at T degrees Celsius, in
//                              place of a resistance
//   channel N voltage V        volt (0 when left out)
//   channel 3 current I        milliampere on the 4-20 mA input
//   channel N junction T       a scanner channel's reference-junction
//                              temperature, degrees Celsius
//   junction T                 the instrument's own reference-junction sensor
//   excitation 1|0.5           the excitation on ranges 0 and 1 in mA
//   noise S                    standard deviation in main-converter counts
//   converter silent           the main converter never signals ready
//
// '#' starts a comment. N is an internal channel (1..3; resistance, wires,
// lead, pt100 and voltage on 1 and 2, current on 3 only) or a scanner channel
// (10..47 with units digit 0..7).

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sim/DefaultBench.h"

namespace varnex::sim {

// One input: a channel's sensor as the board's terminals see it.
struct BenchChannel {
  std::optional<double> resistance;  // ohm; none = open circuit
  double voltage = 0.0;              // volt
  double lead = 0.0;                 // ohm per lead
  int wires = 4;
  std::optional<double> junction;  // scanner channels: degrees Celsius
};

struct Bench {
  static constexpr int kChannelSlots = 48;  // channel numbers 0..47
  std::array<BenchChannel, kChannelSlots> channels{};
  double currentMa = 0.0;     // channel 3
  double junction = 23.0;     // the instrument's own sensor, degrees Celsius
  double excitationMa = 1.0;  // 1 or 0.5 on ranges 0 and 1
  double noiseCounts = 0.0;   // standard deviation
  bool converterSilent = false;
};

// True for the channel numbers a bench line may name (1..3, 10..47 with units
// digit 0..7).
bool isBenchChannel(int channel);

// A line of a bench text that could not be read.
struct BenchError {
  int line = 0;         // 1-based
  std::string message;  // what was wrong, with the line's text
};

// Applies the settings of `text` to `bench` line by line. A line that cannot
// be read changes nothing and is listed in the result; the others apply.
std::vector<BenchError> applyBenchText(const std::string& text, Bench& bench);

// Resistance of a Pt100 (R0 = 100 ohm, IEC 60751 coefficients) at `celsius`,
// -200..850 degrees.
double pt100Resistance(double celsius);

}  // namespace varnex::sim
