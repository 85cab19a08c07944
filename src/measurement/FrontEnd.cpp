/*
 * Drives the analog front-end through a persistent five-byte frame: switch bits are edited in
 * T2..T4, exchangeFrame() shifts them out while a reading comes in, and strobe() makes them take
 * effect. open() has to run first. applyChannelSelect() and applyRange() only edit the frame, so
 * their caller still exchanges and strobes. The decoders read what the last exchange received.
 * Channel selection also depends on applied_, which is read here and kept current through
 * applied().
 */
#include "measurement/FrontEnd.h"

#include <initializer_list>

#include "platform/Time.h"

namespace varnex {
namespace {

// T3 changes of the range rule, one row per range code.
struct RangeBits {
  uint8_t set;
  uint8_t clear;
};

// ORs the masks and drops the byte index, so the bits of one call have to share a switch byte.
constexpr uint8_t bits(std::initializer_list<SwitchBit> list) {
  uint8_t mask = 0;
  for (const SwitchBit& bit : list) mask = static_cast<uint8_t>(mask | bit.mask);
  return mask;
}

// A bit in neither mask keeps its value: ranges 0..2 leave kRoot2 alone because it carries the
// excitation current there, while 3..5 use it as a range bit.
constexpr RangeBits kRangeBits[kRangeCount] = {
    {bits({sw::kRangeBit5}), bits({sw::kRangeBit1})},                              // 115 ohm
    {0, bits({sw::kRangeBit1, sw::kRangeBit4, sw::kRangeBit5})},                   // 460 ohm
    {bits({sw::kRangeBit4}), bits({sw::kRangeBit1, sw::kRangeBit5})},              // 1700 ohm
    {bits({sw::kRoot2, sw::kRangeBit1, sw::kRangeBit5}), 0},                       // 55 kohm
    {bits({sw::kRoot2, sw::kRangeBit1}), bits({sw::kRangeBit4, sw::kRangeBit5})},  // 220 kohm
    {bits({sw::kRangeBit1, sw::kRangeBit4}), bits({sw::kRoot2, sw::kRangeBit5})},  // 500 kohm
};
static_assert(sw::kRangeBit1.byte == 3 && sw::kRoot2.byte == 3 && sw::kRangeBit4.byte == 3 && sw::kRangeBit5.byte == 3,
              "the range bits are all in T3");

// Range factors: the 0.5 mA variant, then every other model.
constexpr double kRangeFactor[kRangeCount][2] = {
    {700.0 / 3.0, 350.0 / 3.0},
    {933.3333333333334, 466.6666666666667},
    {1750.0, 1750.0},
    {57733.333333333336, 57733.333333333336},
    {230933.33333333334, 230933.33333333334},
    {866000.0, 866000.0},
};

constexpr uint8_t kFieldSelect = bits({sw::kSelectOther, sw::kSelectChannel1});

}  // namespace

bool FrontEnd::open() {
  const bool opened = spiBus_.open();
  spiBus_.preparedConfig() = SpiBus::initialConfig();
  spiBus_.applyConfig();

  gpio_ = GpioOpenHandle();
  for (uint32_t line : {kLineHeldHighA, kLineHeldHighB, kLineCurrentSelect, kLineStrobe}) {
    GpioSetupPin(gpio_, GpioPort, line, GpioOutput);
  }
  GpioSetupPin(gpio_, GpioPort, kLineDataReady, GpioInput);
  for (uint32_t line : {kLineHeldHighA, kLineHeldHighB, kLineCurrentSelect}) setLine(line, 1);
  setLine(kLineStrobe, 0);
  return opened;
}

void FrontEnd::setLine(uint32_t line, uint32_t level) { GpioSetOutput(gpio_, GpioPort, line, level); }

void FrontEnd::exchangeFrame(uint32_t words) {
  if (words > kFrameWords) words = kFrameWords;
  (void)spiBus_.exchange(frame_.transmit, frame_.receive, words);
}

void FrontEnd::strobe() {
  setLine(kLineStrobe, 1);
  setLine(kLineStrobe, 0);
}

void FrontEnd::startConversion() {
  exchangeFrame(kFrameWords);
  platform::sleepMs(kConversionWaitMs);
  // The first read is counted before the loop, so at most 15 polls of 5 ms follow: 126 + 75 = 201
  // ms of requested sleep at worst.
  uint32_t reads = 1;
  uint32_t level = GpioGetInput(gpio_, GpioPort, kLineDataReady);
  while (level == 1 && reads < kDataReadyReads) {
    platform::sleepMs(kDataReadyPollMs);
    level = GpioGetInput(gpio_, GpioPort, kLineDataReady);
    ++reads;
  }
}

int32_t FrontEnd::decodeMain() const {
  const uint8_t* r = frame_.receive;
  const int32_t low5 = r[0] & 0x1F;
  // Bit 5 of R0 is set for readings of zero and above. Bytes 1F FF FF FF give top = 31 - 32 = -1,
  // hence -2^24 + 0xFFFFFF = -1.
  const int32_t top = (r[0] & 0x20) != 0 ? low5 : low5 - 32;
  // top * 2^24 in two's complement without shifting a negative number.
  return top * (int32_t{1} << 24) + (int32_t{r[1]} << 16) + (int32_t{r[2]} << 8) + int32_t{r[3]};
}

double FrontEnd::decodeCurrent() const {
  const uint8_t* r = frame_.receive;
  const int32_t magnitude = (((r[0] & 0x1F) * 256) + r[1]) * 16 + (r[2] >> 4);
  // Same sign sense as the main converter, with 17 bits below it: 1F FF F0 gives 131071 - 131072 =
  // -1.
  return static_cast<double>((r[0] & 0x20) != 0 ? magnitude : magnitude - 131072);
}

int32_t FrontEnd::decodeRjc() const {
  const uint8_t* r = frame_.receive;
  const int32_t v = (r[0] & 0x3F) * 256 + r[1];
  // Here a set bit 5 means negative, the opposite of both converters: 3F FF gives 16383 - 16384 =
  // -1.
  return (r[0] & 0x20) != 0 ? v - 16384 : v;
}

int32_t FrontEnd::readRjcSensor() {
  frame_.clear(sw::kSensorOff);
  // Stays set on return, so a later main-converter measurement has to select the converter again.
  frame_.set(sw::kConverterOff);
  BusConfig& prepared = spiBus_.preparedConfig();
  prepared.word20 = 1;
  prepared.word24 = 1;
  spiBus_.applyConfig();

  exchangeFrame();
  strobe();
  // Goes out with the exchange that reads the count, but the sensor stays selected until the
  // strobe after it.
  frame_.set(sw::kSensorOff);
  exchangeFrame();
  const int32_t count = decodeRjc();
  strobe();

  prepared.word20 = 0;
  prepared.word24 = 0;
  spiBus_.applyConfig();
  return count;
}

void FrontEnd::applyChannelSelect(const MeasurementSetup& setup) {
  const bool lastWasLowRangeResistance = applied_.function == Function::Resistance && applied_.range <= 2;
  uint8_t& t4 = frame_.transmit[sw::kSelectChannel1.byte];
  bool followRoot2 = false;
  if (setup.channel() == 1) {
    t4 = static_cast<uint8_t>((t4 & ~(kFieldSelect | sw::kAuxOther.mask)) | sw::kSelectChannel1.mask);
    // For example, after a root-2 resistance on channel 2, range 1, kAuxChannel1 is cleared and
    // the companions are set; after one at normal current the companions are cleared too.
    if (applied_.channel == 2 && lastWasLowRangeResistance) {
      frame_.clear(sw::kAuxChannel1);
      followRoot2 = true;
    } else {
      frame_.set(sw::kAuxChannel1);
    }
  } else {
    t4 = static_cast<uint8_t>((t4 & ~(kFieldSelect | sw::kAuxChannel1.mask)) | sw::kSelectOther.mask);
    if ((applied_.channel == 1 || applied_.channel >= 4) && lastWasLowRangeResistance) {
      frame_.clear(sw::kAuxOther);
      followRoot2 = true;
    } else {
      frame_.set(sw::kAuxOther);
    }
  }
  // The companions are set, except after a low-range resistance of the
  // other input, where they follow the root-2 current of that measurement.
  const bool companions = followRoot2 ? applied_.root2 : true;
  frame_.assign(sw::kCompanionT4, companions);
  frame_.assign(sw::kCompanionT2, companions);
}

void FrontEnd::applyRange(const MeasurementSetup& setup) {
  if (setup.range() >= kRangeCount) return;
  const RangeBits& change = kRangeBits[setup.range()];
  uint8_t& t3 = frame_.transmit[sw::kRangeBit1.byte];
  // Range 2 turns 0x2B into 0x09, then 0x19: kRoot2 and kVoltageInput survive.
  t3 = static_cast<uint8_t>((t3 & ~change.clear) | change.set);
}

double FrontEnd::rangeFactor(uint32_t range, bool halfMilliampModel) {
  if (range >= kRangeCount) return 0.0;
  return kRangeFactor[range][halfMilliampModel ? 0 : 1];
}

bool FrontEnd::scaleResistance(MeasurementSetup& setup, double raw, const CalibrationRecord& calibration) const {
  double gain = 0.0;
  if (!calibration.getResistanceGain(setup.range(), setup.root2Current() ? 1u : 0u, gain)) return false;
  // On range 1 of an ordinary model, raw 0.3 scales to 140 before the gain; the 0.5 mA variant
  // gives 280.
  const double factor = rangeFactor(setup.range(), calibration.model() == kHalfMilliampModel);
  const double scaled = raw * factor;
  setup.setResult(scaled * gain);
  return true;
}

}  // namespace varnex
