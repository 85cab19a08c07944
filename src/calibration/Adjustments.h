#pragma once
// The rules of the checked adjustments, on the calibration record alone: the
// limit of every adjustable constant, the status bit that each adjustment
// sets, the factory reset and the model, serial-number and password changes.
// A checked adjustment returns Change::Done when the record was changed and
// must now be stored (one history line), Change::Refused when the record is
// unchanged; the other changes are never refused and are always to be
// stored. Taking the lock, storing through CalibrationFile::appendRecord and the
// scanner's own RJC offset belong to the instrument object, which calls these.

#include <cstdint>
#include <string_view>

#include "calibration/CalibrationRecord.h"
#include "calibration/Change.h"

namespace varnex {

// The bits of calibrationStatus, one per adjustable constant.
enum StatusBit : uint32_t {
  StatusResistanceRange0Normal = 0x001,
  StatusResistanceRange0Root2 = 0x002,
  StatusResistanceRange1Normal = 0x004,
  StatusResistanceRange1Root2 = 0x008,
  StatusResistanceRange5 = 0x010,
  StatusVoltageGain = 0x020,
  StatusVoltageOffset1 = 0x040,
  StatusVoltageOffset2 = 0x080,
  StatusCurrentGain = 0x100,
  StatusRjcOffset = 0x200,
};

// The instrument is calibrated when every constant has been adjusted.
static_assert((StatusResistanceRange0Normal | StatusResistanceRange0Root2 | StatusResistanceRange1Normal |
               StatusResistanceRange1Root2 | StatusResistanceRange5 | StatusVoltageGain | StatusVoltageOffset1 |
               StatusVoltageOffset2 | StatusCurrentGain | StatusRjcOffset) == kStatusCalibrated);

// Inclusive bounds of an adjustable constant. A value outside them, NaN
// included, is refused.
struct Limit {
  double lowest;
  double highest;
  constexpr bool accepts(double value) const { return value >= lowest && value <= highest; }
};

// The limit of every adjustable constant.
struct AdjustmentLimits {
  Limit resistanceGain{0.99, 1.01};
  Limit voltageGain{0.98, 1.02};
  Limit voltageOffset{-1e-5, 1e-5};  // volts, channels 1 and 2
  Limit currentGain{0.98, 1.02};
  Limit rjcOffset{-10.0, 10.0};  // unit of the reference-junction reading; internal and scanner channels
};
inline constexpr AdjustmentLimits kLimits{};

// Resistance ranges of the record (0..5) and the two current slots.
inline constexpr uint32_t kResistanceRanges = 6;
inline constexpr uint32_t kNormalCurrent = 0;
inline constexpr uint32_t kRoot2Current = 1;
// The range whose gain is always held in the normal-current slot.
inline constexpr uint32_t kSingleCurrentRange = 5;

// Status bit of the resistance gain of `range` and `current` (0 normal,
// 1 root-2); 0 for ranges 2 to 4, which set no bit, and for a range or current
// the record does not have. Range 5 has one bit for either current.
uint32_t resistanceGainBit(uint32_t range, uint32_t current);

namespace adjustments {

// Gain of `range` (0..5) and `current` (0 normal, 1 root-2; range 5 always
// takes normal current, whatever is given) with its note. Refused: a gain
// outside its limit, a range above 5, or a current other than 0 and 1 on
// ranges 0 to 4.
Change adjustResistanceGain(CalibrationRecord& record, uint32_t range, uint32_t current, double gain,
                            std::string_view note);
Change adjustVoltageGain(CalibrationRecord& record, double gain, std::string_view note1, std::string_view note2);
// Offset in volts of input channel 1 or 2; any other channel is refused.
Change adjustVoltageOffset(CalibrationRecord& record, uint32_t channel, double offset);
Change adjustCurrentGain(CalibrationRecord& record, double gain, std::string_view note);
// The one RJC offset of the internal channels, with its three notes. A
// scanner channel's offset lives in the scanner: its caller checks the same
// limit with kLimits.rjcOffset and does not call this.
Change adjustRjcOffset(CalibrationRecord& record, double offset, std::string_view note1, std::string_view note2,
                       std::string_view note3);

// Factory reset: every field to its default (status 0, both digests the
// factory digest), the lock flag kept as it was.
void resetCalibration(CalibrationRecord& record);
// Never refused; the instrument's result is the store's.
void changeModel(CalibrationRecord& record, std::string_view text);
void changeSerialNumber(CalibrationRecord& record, std::string_view text);
// setPassword (a slot other than 0 or 1 changes no digest, yet the record is
// still to be stored).
void changePassword(CalibrationRecord& record, std::string_view text, int32_t slot);

}  // namespace adjustments
}  // namespace varnex
