#include "calibration/Adjustments.h"

namespace varnex {
namespace {

// Bits of the resistance gains by range and current; ranges 2 to 4 have none.
constexpr uint32_t kResistanceGainBits[kResistanceRanges][2] = {
    {StatusResistanceRange0Normal, StatusResistanceRange0Root2},
    {StatusResistanceRange1Normal, StatusResistanceRange1Root2},
    {0, 0},
    {0, 0},
    {0, 0},
    {StatusResistanceRange5, StatusResistanceRange5},
};

constexpr uint32_t kVoltageOffsetBits[2] = {StatusVoltageOffset1, StatusVoltageOffset2};

}  // namespace

uint32_t resistanceGainBit(uint32_t range, uint32_t current) {
  if (range >= kResistanceRanges || current > kRoot2Current) return 0;
  return kResistanceGainBits[range][current];
}

namespace adjustments {

int32_t adjustResistanceGain(CalibrationRecord& record, uint32_t range, uint32_t current, double gain,
                             std::string_view note) {
  if (range == kSingleCurrentRange) current = kNormalCurrent;
  if (range >= kResistanceRanges || current > kRoot2Current) return 0;
  if (!kLimits.resistanceGain.accepts(gain)) return 0;
  record.resistanceGain(range, current) = gain;
  record.resistanceGainNote(range, current).set(note);
  record.markAdjusted(resistanceGainBit(range, current));
  return 1;
}

int32_t adjustVoltageGain(CalibrationRecord& record, double gain, std::string_view note1, std::string_view note2) {
  if (!kLimits.voltageGain.accepts(gain)) return 0;
  record.voltageGain() = gain;
  record.voltageGainNote(0).set(note1);
  record.voltageGainNote(1).set(note2);
  record.markAdjusted(StatusVoltageGain);
  return 1;
}

int32_t adjustVoltageOffset(CalibrationRecord& record, uint32_t channel, double offset) {
  if (channel != 1 && channel != 2) return 0;
  if (!kLimits.voltageOffset.accepts(offset)) return 0;
  record.voltageOffset(channel - 1) = offset;
  record.markAdjusted(kVoltageOffsetBits[channel - 1]);
  return 1;
}

int32_t adjustCurrentGain(CalibrationRecord& record, double gain, std::string_view note) {
  if (!kLimits.currentGain.accepts(gain)) return 0;
  record.currentGain() = gain;
  record.currentGainNote().set(note);
  record.markAdjusted(StatusCurrentGain);
  return 1;
}

int32_t adjustRjcOffset(CalibrationRecord& record, double offset, std::string_view note1, std::string_view note2,
                        std::string_view note3) {
  if (!kLimits.rjcOffset.accepts(offset)) return 0;
  record.rjcOffset() = offset;
  record.rjcOffsetNote(0).set(note1);
  record.rjcOffsetNote(1).set(note2);
  record.rjcOffsetNote(2).set(note3);
  record.markAdjusted(StatusRjcOffset);
  return 1;
}

int32_t resetCalibration(CalibrationRecord& record) {
  CalibrationRecord defaults;
  record.assign(defaults);
  return 1;
}

int32_t changeModel(CalibrationRecord& record, std::string_view text) {
  record.setModel(text);
  return 1;
}

int32_t changeSerialNumber(CalibrationRecord& record, std::string_view text) {
  record.setSerialNumber(text);
  return 1;
}

int32_t changePassword(CalibrationRecord& record, std::string_view text, int32_t slot) {
  record.setPassword(text, slot);
  return 1;
}

}  // namespace adjustments
}  // namespace varnex
