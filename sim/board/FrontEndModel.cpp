#include "sim/board/FrontEndModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace varnex::sim {
namespace {

// Switch bits, by byte.
constexpr uint8_t kT2ConverterSelect = 1u << 0;  // active low
constexpr uint8_t kT2SensorSelect = 1u << 1;     // active low
constexpr uint8_t kT2Idle = 1u << 2;
constexpr uint8_t kT2Reverse = 1u << 3;
constexpr uint8_t kT3Root2OrRange0 = 1u << 0;
constexpr uint8_t kT3Range1 = 1u << 1;
constexpr uint8_t kT3Reverse = 1u << 2;
constexpr uint8_t kT3VoltageInput = 1u << 3;
constexpr uint8_t kT3Range4 = 1u << 4;
constexpr uint8_t kT3Range5 = 1u << 5;
constexpr uint8_t kT4SelectOther = 1u << 0;
constexpr uint8_t kT4SelectChannel1 = 1u << 1;
// Input mode, T4 bits 6..4 as a 3-bit number.
constexpr unsigned kModeResistance = 0b100;
constexpr unsigned kModeSecondLeg = 0b010;
constexpr unsigned kModeVoltage = 0b101;

constexpr uint8_t kMainCommand = 0xA8;
constexpr uint8_t kStartConversion = 0xF0;
constexpr uint8_t kCurrentStart = 0x80;

constexpr double k2Pow28 = 268435456.0;
constexpr double k2Pow29 = 536870912.0;
// Counts per volt of the internal voltage input (the two halves' difference).
constexpr double kVoltCounts = 2.0 * k2Pow29 * 30.0 / 7.0;
// Counts per milliampere of the current-input converter.
constexpr double kCurrentCounts = 524288.0 / 245.0;
// 1/32 degree a count: the default 23 degrees gives 736 counts, sent as the bytes 02 E0.
constexpr double kDegreesPerCount = 0.03125;
// Beyond full scale: what the converter would read of an open input, before
// clamping.
constexpr double kOpenInputCounts = 4.0 * k2Pow29;

// Range factors of the resistance scaling (ohm per 2^29 counts of the
// reading difference), 1 mA and 0.5 mA excitation.
constexpr double kFactor[6] = {116.66666666666667, 466.6666666666667,  1750.0,
                               57733.333333333336, 230933.33333333334, 866000.0};
// Half the current gives half the reading, so the factor doubles on ranges 0 and 1; the other
// ranges do not depend on the setting.
constexpr double kFactorHalfMa[6] = {233.33333333333334, 933.3333333333334,  1750.0,
                                     57733.333333333336, 230933.33333333334, 866000.0};

// The range selected by T3 (bits 0, 1, 4, 5), or -1 for a combination the
// range rule never makes. Bit 0 is the root-2 bit on ranges 0..2.
int rangeOf(uint8_t t3) {
  const bool b0 = t3 & kT3Root2OrRange0, b1 = t3 & kT3Range1, b4 = t3 & kT3Range4, b5 = t3 & kT3Range5;
  // With bit 1 clear, 0x20, 0x00 and 0x10 select ranges 0, 1 and 2, and bit 0 is free to carry
  // root 2. With bit 1 set, bit 0 belongs to the selection: 0x23, 0x03 and 0x12 select 3, 4 and 5.
  // 0x22, the voltage combination, gives -1.
  if (!b1) {
    if (b5) return 0;
    return b4 ? 2 : 1;
  }
  if (b0 && b5) return 3;
  if (b0 && !b4 && !b5) return 4;
  if (!b0 && b4 && !b5) return 5;
  return -1;
}

// Both limits are tested before the cast, so a value far out of range cannot overflow it.
int32_t clampCounts(double counts, int32_t low, int32_t high) {
  if (!(counts > low)) return low;  // also NaN
  if (counts >= high) return high;
  return static_cast<int32_t>(std::llround(counts));
}

}  // namespace

// Bit 5 of the first byte is set for counts of zero and up, above the low 29 bits of the two's
// complement. Zero gives 20 00 00 00, -1 gives 1F FF FF FF and -2^29 gives all zeros.
void encodeMain(int32_t counts, uint8_t* rx) {
  const uint32_t u = static_cast<uint32_t>(counts) & 0x1FFFFFFFu;
  rx[0] = static_cast<uint8_t>((counts >= 0 ? 0x20u : 0u) | (u >> 24));
  rx[1] = static_cast<uint8_t>(u >> 16);
  rx[2] = static_cast<uint8_t>(u >> 8);
  rx[3] = static_cast<uint8_t>(u);
}

// The same sign rule over 17 bits, with the last four bits left clear: 20 mA is 42799 counts
// (0xA72F) and gives 2A 72 F0.
void encodeCurrent(int32_t counts, uint8_t* rx) {
  const uint32_t u = static_cast<uint32_t>(counts) & 0x1FFFFu;
  rx[0] = static_cast<uint8_t>((counts >= 0 ? 0x20u : 0u) | (u >> 12));
  rx[1] = static_cast<uint8_t>(u >> 4);
  rx[2] = static_cast<uint8_t>((u & 0xFu) << 4);
}

void encodeSensor(int32_t counts, uint8_t* rx) {
  const uint32_t u = static_cast<uint32_t>(counts) & 0x3FFFu;
  rx[0] = static_cast<uint8_t>(u >> 8);
  rx[1] = static_cast<uint8_t>(u);
}

// The unsigned difference survives the tick count's wrap: start 0xFFFFFFF0 and now 0x54 are 100 ms
// apart. Until a call finds the time up, `data` keeps the previous reading.
void FrontEndModel::settle(Conversion& c, uint32_t now, uint32_t duration) {
  if (c.running && now - c.start >= duration) {
    c.running = false;
    c.data = c.pending;
    c.hasData = true;
  }
}

void FrontEndModel::exchange(const BusConfig& config, const uint8_t* tx, uint8_t* rx, uint32_t count, uint32_t now) {
  uint8_t out[8] = {};
  // Without transmit bytes the exchange counts as zero words, so `tx` is never indexed and `rx`
  // stays as the caller set it.
  if (tx == nullptr) count = 0;
  if (line5_ == 0) {
    // The current-input converter has the bus.
    settle(current_, now, kCurrentConversionMs);
    if (current_.hasData) encodeCurrent(current_.data, out);
    if (count == 3 && tx[0] == kCurrentStart) {
      // This frame has already been given the reading before it; a start while a conversion runs
      // drops the pending value and begins the time again.
      current_.running = true;
      current_.start = now;
      current_.pending = currentReading();
    }
  } else if (count == 5) {
    const bool converter = !(inForce_.t2 & kT2ConverterSelect);
    const bool sensor =
        !(inForce_.t2 & kT2SensorSelect) && !(inForce_.t2 & kT2Idle) && config.word20 == 1 && config.word24 == 1;
    if (converter) {
      settle(main_, now, kMainConversionMs);
      if (main_.hasData && !bench_.converterSilent) encodeMain(main_.data, out);
      if (tx[0] == kMainCommand && tx[1] == kStartConversion) {
        // The input is sampled here under the state in force, not under the switch bits this frame
        // carries; bench changes during the 100 ms do not alter the result.
        double counts = mainReading(inForce_);
        // A new distribution for each conversion carries no state over, so the noise depends on
        // `noise_` alone and repeats after a reseed.
        if (bench_.noiseCounts > 0) counts += std::normal_distribution<double>(0.0, bench_.noiseCounts)(noise_);
        main_.running = true;
        main_.start = now;
        main_.pending = clampCounts(counts, -kFullScale - 1, kFullScale);
      }
    }
    if (sensor) encodeSensor(sensorReading(), out);
    if (converter && sensor) std::memset(out, 0xFF, sizeof out);
  }
  if (count == 5) shifted_ = {tx[2], tx[3], tx[4]};
  if (rx != nullptr) std::memcpy(rx, out, std::min<uint32_t>(count, 5));
  if (rx != nullptr && count > 5) std::memset(rx + 5, 0, count - 5);
}

void FrontEndModel::setLine(uint32_t line, uint32_t level) {
  if (line == 5) line5_ = level;
  if (line == 6) {
    // Only a change from nonzero to zero counts; driving the line low twice does not latch again.
    if (line6_ != 0 && level == 0) inForce_ = shifted_;  // end of the strobe pulse
    line6_ = level;
  }
}

uint32_t FrontEndModel::dataReady(uint32_t now) {
  if (bench_.converterSilent) return 1;
  settle(main_, now, kMainConversionMs);
  return main_.running ? 1 : 0;
}

void FrontEndModel::setScannerRelay(uint64_t owner, int channel, ScannerRelay relay) {
  const auto key = std::make_pair(owner, channel / 10);
  if (relay == ScannerRelay::Open) {
    const auto held = relays_.find(key);
    // Opening a channel that its scanner no longer holds does nothing: after 23 and then 25 are
    // closed on scanner 2, opening 23 leaves 25 closed.
    if (held != relays_.end() && held->second.first == channel) relays_.erase(held);
    return;
  }
  relays_[key] = {channel, relay};
}

void FrontEndModel::releaseScannerRelays(uint64_t owner) {
  for (auto it = relays_.begin(); it != relays_.end();) {
    it = it->first.first == owner ? relays_.erase(it) : std::next(it);
  }
}

int32_t FrontEndModel::mainReading(const SwitchState& s) const {
  const std::optional<double> counts = inputCounts(s);
  // A state that reads full scale takes no offset.
  if (!counts) return kFullScale;
  return clampCounts(*counts + converterOffset, -kFullScale - 1, kFullScale);
}

std::optional<double> FrontEndModel::inputCounts(const SwitchState& s) const {
  if (s.t2 & kT2Idle) return std::nullopt;
  // What is wired to the selected input.
  int channel = 0;
  ScannerRelay relay = ScannerRelay::Open;  // Open: the input's own terminals
  const uint8_t select = s.t4 & (kT4SelectOther | kT4SelectChannel1);
  if (select == kT4SelectChannel1) {
    channel = 1;
  } else if (select == kT4SelectOther) {
    if (relays_.size() > 1) return std::nullopt;
    if (relays_.empty()) {
      channel = 2;
    } else {
      channel = relays_.begin()->second.first;
      relay = relays_.begin()->second.second;
    }
  } else {
    return std::nullopt;
  }
  // setScannerRelay accepts any channel number, so the index is checked here.
  if (channel < 0 || channel >= Bench::kChannelSlots) return std::nullopt;
  const BenchChannel& input = bench_.channels[static_cast<size_t>(channel)];

  const unsigned mode = (s.t4 >> 4) & 0b111u;
  if (mode == kModeVoltage) {
    const uint8_t rangeBits = s.t3 & (kT3Root2OrRange0 | kT3Range1 | kT3Range5);
    if (rangeBits != (kT3Range1 | kT3Range5)) return std::nullopt;
    switch (relay) {
      case ScannerRelay::Open:
        // At 0.05 V the connected half reads 230087534 against 0; a scanner channel reads
        // 115043767 and -115043767, the same difference.
        return (s.t3 & kT3VoltageInput) ? std::round(input.voltage * kVoltCounts) : 0.0;
      case ScannerRelay::Positive:
        return std::round(input.voltage * kVoltCounts / 2.0);
      case ScannerRelay::Negative:
        return -std::round(input.voltage * kVoltCounts / 2.0);
      case ScannerRelay::ThreeWire:
        return std::nullopt;
    }
    return std::nullopt;
  }
  if (mode != kModeResistance && mode != kModeSecondLeg) return std::nullopt;
  if (s.t3 & kT3VoltageInput) return std::nullopt;
  const int range = rangeOf(s.t3);
  if (range < 0) return std::nullopt;
  const bool reverse = s.t2 & kT2Reverse;
  if (reverse != static_cast<bool>(s.t3 & kT3Reverse)) return std::nullopt;
  if (relay == ScannerRelay::Negative) return std::nullopt;
  // An open input: the excitation current source runs to its limit and the
  // converter with it, in the direction of the current.
  if (!input.resistance) return reverse ? -kOpenInputCounts : kOpenInputCounts;
  const bool secondLeg = mode == kModeSecondLeg || relay == ScannerRelay::ThreeWire;
  // With R = 100 and L = 0.5 on 3 wires the legs read 100.5 and 101, so twice the first less the
  // second gives R back.
  const double leads = input.wires == 3 ? input.lead * (secondLeg ? 2.0 : 1.0) : 0.0;
  const double factor = (bench_.excitationMa == 0.5 ? kFactorHalfMa : kFactor)[range];
  const bool root2 = range <= 2 && (s.t3 & kT3Root2OrRange0);
  // Rounding before the sign is applied makes the forward and reversed readings exact mirrors. 100
  // ohm on range 1 at 1 mA gives 100 / 466.67 * 2^28 = 57521883 counts.
  const double magnitude = std::round((*input.resistance + leads) / factor * k2Pow28 * (root2 ? root2Ratio : 1.0));
  return reverse ? -magnitude : magnitude;
}

int32_t FrontEndModel::currentReading() const {
  return clampCounts(bench_.currentMa * kCurrentCounts, -131072, 131071);
}

int32_t FrontEndModel::sensorReading() const { return clampCounts(bench_.junction / kDegreesPerCount, -8192, 8191); }

}  // namespace varnex::sim
