/*
 * Carries out one measurement from lock to stored result: scanner relays first, then the front-end
 * frame, then conversion, scaling and calibration. The frame is shared state whose bits persist
 * between steps, so each sequence sets or clears what the previous one left. A conversion's count
 * comes back with a later exchange than the one that started it, which fixes the order of the
 * start and read steps. What was last switched is remembered in the front-end's applied state,
 * which the next measurement uses to release a scanner channel.
 */
#include "measurement/MeasurementSequence.h"

#include <cstdlib>

#include "platform/Time.h"

namespace varnex {
namespace {

// One converter count of a main reading.
constexpr double kMainCount = 1.862645149230957e-9;  // 2^-29
// Voltage input divider.
constexpr double kVoltageDivider = 0.23333333333333334;  // 7/30
// One count of the current converter, in milliampere.
constexpr double kCurrentCount = 0.0004673004150390625;  // 245/2^19
// 1/32 degree, so the outlier limit of 20 counts is 20 x 0.03125 = 0.625 degree.
constexpr double kRjcDegreesPerCount = 0.03125;
constexpr double kPerSlot = 0.01;  // 1 / kRjcSlots
// The excitation test reads one current direction against the full range of
// the converter (2^-28) with the range-0 factor of the 1 mA models.
constexpr double kTestCount = 3.725290298461914e-9;  // 2^-28
constexpr double kTestRangeFactor = 116.66666666666667;

// The switch image of the excitation test: channel 1, range 0, resistance
// input, converter selected; the negative direction adds the reversal bits.
constexpr uint8_t kTestT4 = sw::kSelectChannel1.mask | sw::kAuxChannel1.mask | sw::kModeResistance;
constexpr uint8_t kTestT3 = sw::kRangeBit5.mask;
constexpr uint8_t kTestT2 = sw::kSensorOff.mask | sw::kCompanionT2.mask;
// Pins the composed bytes at build time: a changed mask stops the build here instead of altering
// what the test switches.
static_assert(kTestT4 == 0x46 && kTestT3 == 0x20 && kTestT2 == 0x12);
static_assert((kTestT3 | sw::kReverseT3.mask) == 0x24 && (kTestT2 | sw::kReverseT2.mask) == 0x1A);

// Overwrites the setup's result, so an earlier reading cannot pass for this one, and hands back
// the code for the caller to return directly.
Measured failScanner(MeasurementSetup& setup) {
  setup.setResult(0.0);
  return Measured::NoAcknowledge;
}

}  // namespace

// The arguments are taken by reference so that a query can write its answer through them. A
// missing scanner port counts as success, so a caller that needs an answer must check for the port
// first, as measureRjc does.
template <class... Parameters, class... Arguments>
bool MeasurementSequence::scannerStep(bool (ScannerSwitching::*step)(Parameters...), Arguments&... arguments) {
  ScannerSwitching& scanners = deps_.scanners;
  if (!scanners.hasScannerPort()) return true;
  for (int attempt = 0; attempt < kScannerAttempts; ++attempt) {
    if ((scanners.*step)(arguments...)) return true;
  }
  return false;
}

// The forced result comes before the bus and function checks, so it is delivered even for a setup
// that could not be measured. The lock is held through the waits as well.
Measured MeasurementSequence::measure(MeasurementSetup& setup) {
  const platform::MutexGuard guard(measurementLock());
  if (deps_.overrides.isResultForced()) {
    setup.setResult(deps_.overrides.forcedResult());
    platform::sleepMs(kForcedResultMs);
    return Measured::Reading;
  }
  // Nothing but zeros would come back: no number is reported as measured.
  if (!deps_.frontEnd.isBusOpen()) return Measured::NotMeasurable;

  // Current bypasses switched() and leaves the applied state alone. A scanner channel recorded
  // there is therefore still released by the next measurement on another channel.
  if (setup.channel() == 3) {
    if (setup.function() != Function::Current) return Measured::NotMeasurable;
    current(setup);
    return Measured::Reading;
  }
  if (setup.function() == Function::Current) return Measured::NotMeasurable;
  // The range rule, the factor and the gain table know codes 0..5 only.
  if (setup.function() == Function::Resistance && setup.range() >= kRangeCount) return Measured::NotMeasurable;

  // Leaves before the applied state is written. If channel 12 was applied and closing 15 fails, 12
  // stays recorded and the next measurement of 15 opens 12 again.
  if (switched(setup) == Measured::NoAcknowledge) return Measured::NoAcknowledge;

  AppliedState& applied = deps_.frontEnd.applied();
  applied.channel = setup.channel();
  applied.function = setup.function();
  applied.range = setup.range();
  applied.root2 = setup.root2Current();
  return Measured::Reading;
}

// The scanner steps come before any change to the frame, so a refused open or close leaves the
// frame as it was.
Measured MeasurementSequence::switched(MeasurementSetup& setup) {
  const int32_t channel = setup.channel();
  const int32_t previous = deps_.frontEnd.applied().channel;
  if (previous >= 10 && previous != channel) {
    if (!scannerStep(&ScannerSwitching::open, previous)) return failScanner(setup);
  }
  if (channel >= 4) {
    // Resistance needs the positive side closed from the start. A voltage starts with the negative
    // side, because its first half is read with the input disconnected; voltage() closes the
    // positive side later.
    const bool positive = setup.function() == Function::Resistance;
    if (!scannerStep(positive ? &ScannerSwitching::closePositive : &ScannerSwitching::closeNegative, channel)) {
      return failScanner(setup);
    }
  }
  deps_.frontEnd.applyChannelSelect(setup);
  switch (setup.function()) {
    case Function::Resistance:
      return resistance(setup);
    case Function::Voltage:
      return voltage(setup);
    default:
      // A temperature, or a code that names no function, gets its channel switched but no
      // conversion; the setup's result keeps its old value.
      return Measured::Reading;
  }
}

void MeasurementSequence::switchAndSettle() {
  FrontEnd& fe = deps_.frontEnd;
  fe.exchangeFrame();
  fe.strobe();
  platform::sleepMs(kSettleMs);
}

// The converter-off bit is set after the switch frame has gone out, and it stays in the frame. The
// caller must clear it before convertSecondHalf().
void MeasurementSequence::convertFirstHalf() {
  FrontEnd& fe = deps_.frontEnd;
  switchAndSettle();
  fe.frame().set(sw::kConverterOff);
  fe.startConversion();
  fe.strobe();
}

int32_t MeasurementSequence::convertSecondHalf() {
  FrontEnd& fe = deps_.frontEnd;
  switchAndSettle();
  fe.startConversion();
  return fe.decodeMain();
}

// Decodes what this exchange received, so it must follow a started conversion. The idle and
// converter-off bits remain set in the frame afterwards.
int32_t MeasurementSequence::readResult() {
  FrontEnd& fe = deps_.frontEnd;
  Frame& f = fe.frame();
  f.set(sw::kConverterOff);
  f.set(sw::kIdle);
  f.setCommand(kCommandMain, kCommandReadResult);
  fe.exchangeFrame();
  platform::sleepMs(kReadSettleMs);
  fe.strobe();
  return fe.decodeMain();
}

double MeasurementSequence::resistanceLeg() {
  FrontEnd& fe = deps_.frontEnd;
  Frame& f = fe.frame();
  f.write(sw::kControl, sw::kControlMeasuring);
  f.clear(sw::kReverseT3);
  f.clear(sw::kVoltageInput);
  f.setCommand(kCommandMain, kCommandConvert);

  // Positive current: switch, settle, start the conversion.
  convertFirstHalf();

  // Reversed current: switch, settle, start; the start frame brings the
  // positive reading.
  f.clear(sw::kConverterOff);
  // Both reversal bits change together, in the one frame that convertSecondHalf() sends next.
  f.set(sw::kReverseT2);
  f.set(sw::kReverseT3);
  const int32_t positive = convertSecondHalf();

  // Read the reversed reading and go idle.
  const int32_t reversed = readResult();

  // Subtracting cancels an offset common to both directions: 2^28 + 1000 and -2^28 + 1000 differ
  // by 2^29, which scales to 1.0. Converting to double first matters, as the difference of two
  // 32-bit counts can exceed int32_t.
  return (static_cast<double>(positive) - static_cast<double>(reversed)) * kMainCount;
}

Measured MeasurementSequence::resistance(MeasurementSetup& setup) {
  FrontEnd& fe = deps_.frontEnd;
  Frame& f = fe.frame();
  f.assign(sw::kRoot2, setup.root2Current());
  fe.applyRange(setup);
  f.write(sw::kInputMode, sw::kModeResistance);
  const double raw = resistanceLeg();
  if (setup.wires() != 3) {
    fe.scaleResistance(setup, raw, deps_.calibration);
    return Measured::Reading;
  }

  // 3 wires: the second leg takes in one more lead; twice the first leg less
  // the second leaves the sensor alone.
  const int32_t channel = setup.channel();
  // A scanner channel gets its extra lead from the scanner's relays, an internal one from the
  // input mode bits. If the scanner refuses, the first leg is dropped and the result is 0.0.
  if (channel >= 4) {
    if (!scannerStep(&ScannerSwitching::closeThreeWire, channel)) return failScanner(setup);
  } else {
    f.write(sw::kInputMode, sw::kModeSecondLeg);
  }
  const double secondLeg = resistanceLeg();
  // With a 100 ohm sensor and 0.5 ohm leads the legs correspond to 100.5 and 101, and 2 x 100.5 -
  // 101 = 100.
  fe.scaleResistance(setup, 2.0 * raw - secondLeg, deps_.calibration);
  return Measured::Reading;
}

Measured MeasurementSequence::voltage(MeasurementSetup& setup) {
  FrontEnd& fe = deps_.frontEnd;
  Frame& f = fe.frame();
  const int32_t channel = setup.channel();
  f.set(channel == 1 ? sw::kAuxOther : sw::kAuxChannel1);
  f.write(sw::kInputMode, sw::kModeVoltage);
  f.clear(sw::kRoot2);
  f.clear(sw::kVoltageInput);
  f.set(sw::kRangeBit1);
  f.set(sw::kRangeBit5);
  f.clear(sw::kConverterOff);
  f.set(sw::kSensorOff);
  f.clear(sw::kIdle);
  f.setCommand(kCommandMain, kCommandConvert);

  // First half: the input disconnected.
  convertFirstHalf();

  // Second half: the input connected.
  if (channel >= 4) {
    if (!scannerStep(&ScannerSwitching::closePositive, channel)) return failScanner(setup);
  } else {
    f.set(sw::kVoltageInput);
  }
  // Undoes the bit that convertFirstHalf() left set, before the second half is switched.
  f.clear(sw::kConverterOff);
  const int32_t disconnected = convertSecondHalf();
  const int32_t connected = readResult();

  // The disconnected half serves as the zero. With 0 disconnected and 2^29 connected this gives
  // 0.5 x 7/30, about 0.11667 V.
  const double volts =
      (static_cast<double>(connected) - static_cast<double>(disconnected)) * 0.5 * kVoltageDivider * kMainCount;
  double offset = 0.0;
  (void)deps_.calibration.getVoltageOffset(channel, offset);
  double gain = 1.0;
  (void)deps_.calibration.getVoltageGain(gain);
  // The offset is added before the gain: 0.1 V with offset 0.0001 and gain 1.002 becomes 0.1003002
  // V.
  setup.setResult((offset + volts) * gain);
  return Measured::Reading;
}

// Uses its own select line, lowered around each exchange and raised between them for the
// conversion wait. The first exchange starts the conversion and the second fetches the count; 1000
// counts are about 0.4673 mA before the gain.
void MeasurementSequence::current(MeasurementSetup& setup) {
  FrontEnd& fe = deps_.frontEnd;
  fe.frame().transmit[0] = kCommandCurrentStart;
  fe.setLine(kLineCurrentSelect, 0);
  fe.exchangeFrame(kCurrentStartWords);
  fe.setLine(kLineCurrentSelect, 1);
  platform::sleepMs(kCurrentConversionMs);
  fe.setLine(kLineCurrentSelect, 0);
  fe.exchangeFrame();
  fe.setLine(kLineCurrentSelect, 1);
  double gain = 1.0;
  (void)deps_.calibration.getCurrentGain(gain);
  setup.setResult(fe.decodeCurrent() * kCurrentCount * gain);
}

// The forced value precedes the channel check, so it answers for an invalid channel too. Without a
// validateChannel callback every channel is treated as invalid.
bool MeasurementSequence::measureRjc(int32_t channel, double& value) {
  const platform::MutexGuard guard(measurementLock());
  if (deps_.overrides.isRjcForced()) {
    value = deps_.overrides.forcedRjc();
    return true;
  }
  const std::optional<ChannelOwner> owner = deps_.validateChannel ? deps_.validateChannel(channel) : std::nullopt;
  if (!owner) return false;
  if (!owner->internal()) {
    if (!deps_.scanners.hasScannerPort()) {
      value = 0.0;
      return true;
    }
    // A local takes the answer, so the caller's value is untouched when both attempts fail.
    double answer = 0.0;
    if (!scannerStep(&ScannerSwitching::queryRjcTemperature, channel, answer)) return false;
    value = answer;
    return true;
  }

  FrontEnd& fe = deps_.frontEnd;
  if (!fe.isBusOpen()) return false;
  fe.frame().clear(sw::kIdle);
  // A single unfiltered count is multiplied by the slot number so that both paths share one
  // scaling: 800 counts give 80000 x 0.03125 x 0.01 = 25 degrees.
  const int32_t sum = deps_.overrides.isRjcFiltered() ? internalRjcSum() : fe.readRjcSensor() * kRjcSlots;
  fe.frame().set(sw::kIdle);
  fe.exchangeFrame();
  fe.strobe();

  double offset = 0.0;
  (void)deps_.calibration.getRjcOffset(offset);
  value = static_cast<double>(sum) * kRjcDegreesPerCount * kPerSlot + offset;
  return true;
}

// Assigns whole switch bytes instead of single bits, so nothing from an earlier measurement
// survives in them. With one direction there is no difference to halve, hence 2^-28 rather than
// 2^-29: a reading of 2^28 gives 116.67 before the gain.
double MeasurementSequence::testCurrent(bool negative) {
  const platform::MutexGuard guard(measurementLock());
  FrontEnd& fe = deps_.frontEnd;
  Frame& f = fe.frame();
  f.transmit[sw::kSelectChannel1.byte] = kTestT4;
  f.transmit[sw::kRangeBit5.byte] = negative ? static_cast<uint8_t>(kTestT3 | sw::kReverseT3.mask) : kTestT3;
  f.transmit[sw::kSensorOff.byte] = negative ? static_cast<uint8_t>(kTestT2 | sw::kReverseT2.mask) : kTestT2;
  f.setCommand(kCommandMain, kCommandConvert);

  switchAndSettle();
  fe.startConversion();
  const int32_t reading = readResult();

  double gain = 1.0;
  (void)deps_.calibration.getResistanceGain(0, 0, gain);
  return static_cast<double>(reading) * kTestCount * kTestRangeFactor * gain;
}

// Returns the sum, not the mean, so the caller keeps the fraction. With 99 counts of 800 and one
// of 900 the mean is 801, and the slot 99 away is read again.
int32_t MeasurementSequence::internalRjcSum() {
  FrontEnd& fe = deps_.frontEnd;
  int32_t counts[kRjcSlots];
  int32_t sum = 0;
  for (int32_t& count : counts) {
    count = fe.readRjcSensor();
    sum += count;
  }
  // Replace the count farthest from the mean while it is an outlier, at
  // most kRjcMaxReplaced times. The mean truncates toward zero.
  for (int32_t replaced = 0; replaced < kRjcMaxReplaced; ++replaced) {
    const int32_t mean = sum / kRjcSlots;
    int32_t worst = 0;
    int32_t worstDistance = 0;
    for (int32_t slot = 0; slot < kRjcSlots; ++slot) {
      const int32_t distance = std::abs(counts[slot] - mean);
      if (distance > worstDistance) {
        worst = slot;
        worstDistance = distance;
      }
    }
    // A distance of exactly 20 is accepted. After the tenth replacement the loop ends without
    // another check, so an outlier can remain.
    if (worstDistance <= kRjcOutlierCounts) break;
    sum -= counts[worst];
    counts[worst] = fe.readRjcSensor();
    sum += counts[worst];
  }
  return sum;
}

}  // namespace varnex
