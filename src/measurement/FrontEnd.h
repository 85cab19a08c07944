#pragma once
// The analog front-end behind the SPI bus and the GPIO lines: the main
// converter (signed 30-bit readings), the current-input converter on line 5
// (signed 18-bit), the reference-junction sensor (signed 14-bit, 0.03125
// degree per count) and the 24-bit switch register that takes the last three
// bytes of every frame and applies them at the next strobe (line 6).
//
// The front-end owns the bus, the GPIO handle, the frame and the settings it
// was last switched for. Every operation runs with the instrument's
// measurement lock held.

#include <cstddef>
#include <cstdint>

#include "calibration/CalibrationRecord.h"
#include "measurement/MeasurementSetup.h"
#include "measurement/SpiBus.h"
#include "platform/BoardIo.h"

namespace varnex {

// GPIO lines of port 1.
inline constexpr uint32_t kLineHeldHighA = 3;      // output, held high
inline constexpr uint32_t kLineHeldHighB = 4;      // output, held high
inline constexpr uint32_t kLineCurrentSelect = 5;  // output, low only around current-converter exchanges
inline constexpr uint32_t kLineStrobe = 6;         // output, pulsed high then low
inline constexpr uint32_t kLineDataReady = 8;      // input, 1 while the main converter converts

// Words of one frame: every frame is 5 words, the current-converter start 3.
inline constexpr uint32_t kFrameWords = 5;
inline constexpr uint32_t kCurrentStartWords = 3;

// Command bytes. T0 is the first main-converter command byte (or the current
// converter's start byte), T1 the second.
inline constexpr uint8_t kCommandMain = 0xA8;
inline constexpr uint8_t kCommandCurrentStart = 0x80;
inline constexpr uint8_t kCommandConvert = 0xF0;     // set up or start a measuring conversion
inline constexpr uint8_t kCommandReadResult = 0x10;  // read the last conversion's result

// One bit of the switch image: transmit byte 2, 3 or 4 of the frame (T2..T4)
// and its mask.
struct SwitchBit {
  uint8_t byte;
  uint8_t mask;
};

// Several adjacent bits of one switch byte, written together.
struct SwitchField {
  uint8_t byte;
  uint8_t mask;
};

namespace sw {
inline constexpr SwitchBit kConverterOff{2, 1u << 0};  // main converter select, active low
inline constexpr SwitchBit kSensorOff{2, 1u << 1};     // reference-junction sensor select, active low
inline constexpr SwitchBit kIdle{2, 1u << 2};          // 1 between measurements
inline constexpr SwitchBit kReverseT2{2, 1u << 3};     // current reversal, with kReverseT3
inline constexpr SwitchBit kCompanionT2{2, 1u << 4};   // companion of kCompanionT4
inline constexpr SwitchBit kRoot2{3, 1u << 0};         // root-2 current (ranges 0..2), range bit (3..5)
inline constexpr SwitchBit kRangeBit1{3, 1u << 1};
inline constexpr SwitchBit kReverseT3{3, 1u << 2};     // current reversal, with kReverseT2
inline constexpr SwitchBit kVoltageInput{3, 1u << 3};  // voltage input connected, channels 1..3
inline constexpr SwitchBit kRangeBit4{3, 1u << 4};
inline constexpr SwitchBit kRangeBit5{3, 1u << 5};
inline constexpr SwitchBit kSelectOther{4, 1u << 0};  // every channel but 1
inline constexpr SwitchBit kSelectChannel1{4, 1u << 1};
inline constexpr SwitchBit kAuxChannel1{4, 1u << 2};  // channel-select rule, channel 1
inline constexpr SwitchBit kAuxOther{4, 1u << 3};     // channel-select rule, other channels
inline constexpr SwitchBit kCompanionT4{4, 1u << 7};  // companion of kCompanionT2

// T2 bits 0..3: converter select, sensor select, idle, reversal.
inline constexpr SwitchField kControl{2, 0x0F};
// Converter selected, sensor deselected, measuring, positive current.
inline constexpr uint8_t kControlMeasuring = kSensorOff.mask;

// T4 bits 4..6: the input mode.
inline constexpr SwitchField kInputMode{4, 0x70};
inline constexpr uint8_t kModeResistance = 0x40;  // 100
inline constexpr uint8_t kModeSecondLeg = 0x20;   // 010, second leg of a 3-wire measurement
inline constexpr uint8_t kModeVoltage = 0x50;     // 101
}  // namespace sw

// Five transmit bytes T0..T4 and five receive bytes R0..R4. They persist
// between operations: a sequence changes only the bits it names.
struct Frame {
  uint8_t transmit[kFrameWords] = {};
  uint8_t receive[kFrameWords] = {};

  void set(SwitchBit bit) { transmit[bit.byte] = static_cast<uint8_t>(transmit[bit.byte] | bit.mask); }
  void clear(SwitchBit bit) { transmit[bit.byte] = static_cast<uint8_t>(transmit[bit.byte] & ~bit.mask); }
  void assign(SwitchBit bit, bool on) { on ? set(bit) : clear(bit); }
  bool isSet(SwitchBit bit) const { return (transmit[bit.byte] & bit.mask) != 0; }
  void write(SwitchField field, uint8_t value) {
    transmit[field.byte] = static_cast<uint8_t>((transmit[field.byte] & ~field.mask) | (value & field.mask));
  }
  void setCommand(uint8_t first, uint8_t second) {
    transmit[0] = first;
    transmit[1] = second;
  }
};

// The settings the front-end was last switched for.
struct AppliedState {
  int32_t channel = 1;
  Function function = Function::Resistance;
  uint32_t range = 1;
  bool root2 = false;
};

// Number of resistance ranges; codes 0..5 have bits, a factor and gains.
inline constexpr uint32_t kRangeCount = 6;

// The model text of the 0.5 mA variant, whose low ranges scale by twice.
inline constexpr const char* kHalfMilliampModel = "Varnex(0.5)";

// Waits of a conversion start, in instrument milliseconds.
inline constexpr uint32_t kConversionWaitMs = 126;
inline constexpr uint32_t kDataReadyPollMs = 5;
inline constexpr uint32_t kDataReadyReads = 16;

class FrontEnd {
 public:
  // Creates the bus (its completion event); nothing is opened yet.
  FrontEnd() = default;
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  // Opens "SPI1:", prepares the bus configuration and copies it to the live
  // one, opens the GPIO driver, makes lines 3..6 outputs and line 8 an input,
  // drives 3, 4 and 5 high and 6 low. Returns whether the bus opened; the
  // lines are set up either way.
  bool open();
  bool isBusOpen() const { return spiBus_.isOpen(); }

  // One bus exchange of T0.. into R0.. (5 words, or 3 for the current start).
  void exchangeFrame(uint32_t words = kFrameWords);
  // Line 6 high, then low, with no pause.
  void strobe();
  // Exchanges a frame, waits 126 ms, then reads data ready up to 16 times,
  // 5 ms apart, until it reads 0. Goes on in every case.
  void startConversion();

  // Signed 30-bit main-converter reading from R0..R3.
  int32_t decodeMain() const;
  // Signed 18-bit current-converter reading from R0..R2.
  double decodeCurrent() const;
  // Signed 14-bit sensor count from R0..R1.
  int32_t decodeRjc() const;
  // One reference-junction sensor count: two frames with the sensor's bus
  // configuration in force, the sensor selected by the first strobe and
  // deselected by the second.
  int32_t readRjcSensor();

  // Input select of T4 (and the companion bits) for the setup's channel,
  // from the applied state.
  void applyChannelSelect(const MeasurementSetup& setup);
  // Range bits of T3 for the setup's range; a code outside 0..5 changes nothing.
  void applyRange(const MeasurementSetup& setup);
  // Stores raw x factor(range, model) x gain(range, current) in the setup's
  // result. A range outside 0..5 has neither: the result is left unchanged
  // and false returned.
  bool scaleResistance(MeasurementSetup& setup, double raw, const CalibrationRecord& calibration) const;

  // The range factor of a resistance reading (0.0 outside 0..5).
  static double rangeFactor(uint32_t range, bool halfMilliampModel);

  Frame& frame() { return frame_; }
  const Frame& frame() const { return frame_; }
  AppliedState& applied() { return applied_; }
  const AppliedState& applied() const { return applied_; }
  SpiBus& spiBus() { return spiBus_; }
  GpioHandle gpioHandle() const { return gpio_; }

  void setLine(uint32_t line, uint32_t level);

 private:
  SpiBus spiBus_;
  GpioHandle gpio_ = nullptr;
  Frame frame_;
  AppliedState applied_;
};

}  // namespace varnex
