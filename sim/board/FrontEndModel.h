#pragma once
// The physical model of the analog front-end behind the SPI bus and the GPIO
// lines: the 24-bit switch register, the main converter, the current-input
// converter and the reference-junction sensor, fed by the same frames and
// line levels that the hardware sees. Not thread-safe: the simulated board
// calls it under its own lock. Times are tick counts (milliseconds, wrapping;
// only differences are used), passed in so that the model is deterministic.
//
// Bus and lines:
//   - every 5-word exchange shifts its bytes 2..4 (T2..T4) into the switch
//     register; a strobe on line 6 (high, then low) puts the shifted state in
//     force. Until then the previous state stays in force.
//   - line 5 low routes the bus to the current-input converter: a 3-word
//     frame with T0 = 0x80 starts its conversion (ready after 120 ms); any
//     frame then receives its last reading in R0..R2 (18-bit form).
//   - line 5 high: a 5-word frame reaches the main converter when T2 bit 0 is
//     low in the state in force, and the reference-junction sensor when T2
//     bit 1 is low in force, the idle bit (T2 bit 2) is clear and the bus
//     configuration words 20 and 24 are 1. The converter shifts out its last
//     reading in R0..R3 (30-bit form); a frame with T0 = 0xA8, T1 = 0xF0
//     starts a conversion of the input under the state in force, and line 8
//     reads 1 for the 100 ms it takes. The sensor shifts out its 14-bit count
//     in R0..R1. Both at once collide: every byte reads 0xFF. A frame that
//     nothing answers reads zeros.
//
// Main-converter reading of a conversion, in counts (before offset, noise
// and clamping to -2^29 .. 2^29 - 1):
//   resistance (T4 bits 6..4 = 100, or 010 for the second leg):
//       direction * R_leg / F(range) * 2^28, direction -1 when T2 bit 3 and
//       T3 bit 2 are both set, +1 when both are clear. F is the range factor
//       of the resistance scaling (700/3 and 2800/3 on ranges 0 and 1 with
//       0.5 mA excitation, 350/3 and 1400/3 with 1 mA). Root-2 current gives
//       the same reading: the root-2 setting scales the converter's
//       reference by the same root 2 as the current, so the instrument
//       measures with one range factor; the root-2 gain of the calibration
//       corrects only what remains (modelled by `root2Ratio`, 1 by default).
//   voltage (T4 bits 6..4 = 101, T3 bits 1 and 5 set, bit 0 clear):
//       internal input: 0 with the input disconnected (T3 bit 3 clear),
//       v * 2^30 * 30/7 connected; a scanner channel: +-v * 2^29 * 30/7 with
//       POS / NEG polarity. The difference of the two halves is
//       v * 2^30 * 30/7 counts either way.
//   an open input (a resistance reading of a channel with no resistance on
//       the bench): the current source runs to its compliance and the
//       converter to its limit in the direction of the current, positive full
//       scale forward and negative full scale reversed, so that the two halves
//       differ by the whole span (2^30 - 1 counts) and the library reads twice
//       the range factor, the largest resistance it can read on the range.
// Every other state (converter input not selected, no or two channel
// selects, no input mode, invalid range bits, mixed direction bits, voltage
// input connected during a resistance reading, the idle bit set, two
// scanners closed at once) reads positive full scale.

#include <cstdint>
#include <map>
#include <optional>
#include <random>

#include "platform/BoardIo.h"
#include "sim/board/Bench.h"

namespace varnex::sim {

// How a scanner channel is connected to input 2.
enum class ScannerRelay { Open, Positive, Negative, ThreeWire };

// The three switch-register bytes, as T2, T3, T4 of a frame.
struct SwitchState {
  uint8_t t2 = 0;
  uint8_t t3 = 0;
  uint8_t t4 = 0;
  bool operator==(const SwitchState&) const = default;
};

class FrontEndModel {
 public:
  static constexpr uint32_t kMainConversionMs = 100;
  static constexpr uint32_t kCurrentConversionMs = 120;
  static constexpr int32_t kFullScale = (1 << 29) - 1;
  static constexpr uint64_t kNoiseSeed = 0x5EEDu;

  FrontEndModel() { reseedNoise(); }

  // One exchange of `count` words; fills `rx` (may be null).
  void exchange(const BusConfig& config, const uint8_t* tx, uint8_t* rx, uint32_t count, uint32_t now);
  // An output line driven to `level`.
  void setLine(uint32_t line, uint32_t level);
  // Input line 8: 1 while the main converter converts (always when silent).
  uint32_t dataReady(uint32_t now);

  SwitchState inForce() const { return inForce_; }
  SwitchState shifted() const { return shifted_; }

  Bench& bench() { return bench_; }
  const Bench& bench() const { return bench_; }
  // Starts the noise sequence again from the fixed seed.
  void reseedNoise() { noise_.seed(kNoiseSeed); }

  // A scanner line's scanner holding `channel` (relay != Open) or releasing
  // it. `owner` tells scanner lines apart; each scanner holds one channel.
  void setScannerRelay(uint64_t owner, int channel, ScannerRelay relay);
  void releaseScannerRelays(uint64_t owner);

  // Added to every main-converter reading (cancels in the sequences).
  int32_t converterOffset = 0;
  // Root-2 reading over the normal reading (1: the same).
  double root2Ratio = 1.0;

  // The reading the main converter would take now under `state` (offset
  // included, without noise).
  int32_t mainReading(const SwitchState& state) const;
  int32_t currentReading() const;
  int32_t sensorReading() const;

 private:
  struct Conversion {
    bool running = false;
    uint32_t start = 0;
    int32_t pending = 0;
    int32_t data = 0;
    bool hasData = false;
  };
  void settle(Conversion& c, uint32_t now, uint32_t duration);
  // The reading of the selected input before the offset; none for a state
  // that reads full scale.
  std::optional<double> inputCounts(const SwitchState& state) const;

  Bench bench_;
  SwitchState shifted_;
  SwitchState inForce_;
  uint32_t line5_ = 1;
  uint32_t line6_ = 0;
  Conversion main_;
  Conversion current_;
  std::mt19937_64 noise_;
  // (owner, scanner number) -> (channel, relay)
  std::map<std::pair<uint64_t, int>, std::pair<int, ScannerRelay>> relays_;
};

// Receive-byte forms of the three readings, as the decoders of the library
// read them.
void encodeMain(int32_t counts, uint8_t* rx);     // R0..R3
void encodeCurrent(int32_t counts, uint8_t* rx);  // R0..R2
void encodeSensor(int32_t counts, uint8_t* rx);   // R0..R1

}  // namespace varnex::sim
