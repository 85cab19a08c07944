/*
 * Answers the panel's questions by calling the library's exports and by copying from the store of
 * readings. Each call fetches current values, and nothing is cached here. Some exports may be
 * absent: the calibration identification and the constants then come back empty, while the other
 * methods call their exports without a test and need them set.
 */
#include "ExportPanelBackend.h"

#include <chrono>
#include <string>

namespace varnex::host {

std::string ExportPanelBackend::identification() { return identificationText<256>(calls_.GetID); }

std::string ExportPanelBackend::calibrationIdentification() {
  if (calls_.GetCalIdentification == nullptr) return {};
  return exportText<4 * 128 + 4>(calls_.GetCalIdentification);
}

std::vector<std::pair<std::string, double>> ExportPanelBackend::calibrationConstants() {
  std::vector<std::pair<std::string, double>> constants;
  // One missing export empties the whole list, so a partial set of constants is not shown.
  if (calls_.GetResistanceGain == nullptr || calls_.GetVoltageGain == nullptr || calls_.GetVoltageOffset == nullptr ||
      calls_.GetCurrentGain == nullptr || calls_.GetRJCOffset == nullptr)
    return constants;
  // Indexed by the range number passed to GetResistanceGain, so the order must follow that
  // numbering.
  static constexpr const char* kRanges[] = {"115 ohm", "460 ohm", "1700 ohm", "55 kohm", "220 kohm", "500 kohm"};
  for (uint32_t current = 0; current < 2; ++current) {
    for (uint32_t range = 0; range < 6; ++range) {
      // This leaves eleven resistance gains, six for current 0 and five for current 1.
      if (range == 5 && current == 1) continue;  // one gain for either current
      double gain = 0.0;
      calls_.GetResistanceGain(range, current, &gain);
      std::string name = std::string("resistance gain, ") + kRanges[range];
      if (range < 5) name += current == 0 ? ", normal current" : ", root-2 current";
      constants.emplace_back(std::move(name), gain);
    }
  }
  double value = 0.0;
  calls_.GetVoltageGain(&value);
  constants.emplace_back("voltage gain", value);
  for (uint32_t channel = 1; channel <= 2; ++channel) {
    value = 0.0;
    (void)calls_.GetVoltageOffset(channel, &value);
    constants.emplace_back("voltage offset, channel " + std::to_string(channel) + " (V)", value);
  }
  value = 0.0;
  calls_.GetCurrentGain(&value);
  constants.emplace_back("current gain", value);
  value = 0.0;
  (void)calls_.GetRJCOffset(1, &value);
  constants.emplace_back("reference junction offset", value);
  return constants;
}

bool ExportPanelBackend::remoteMode() { return calls_.GetRemoteStatus() == 1; }

bool ExportPanelBackend::calibrationStatus(uint32_t& code) {
  uint32_t status = 0;
  const bool valid = calls_.IsCalibrationValid(&status) == 1;
  // The caller's code is written only when the calibration is not valid; otherwise it keeps its
  // old value.
  if (!valid) code = status;
  return valid;
}

bool ExportPanelBackend::checkProbePassword(std::string_view password) {
  // c_str() would end at a NUL, so "abc", NUL, "x" would be checked as "abc".
  if (password.find('\0') != std::string_view::npos) return false;
  const std::string text(password);
  return calls_.IsPasswordValid(text.c_str(), kProbeDatabaseSlot) == 1;
}

std::string ExportPanelBackend::passwordState() {
  std::string state;
  // Joins both recovery keys, so a change of either one shows as a different text.
  for (int32_t slot : {0, 1}) state += exportText<32>(calls_.GetPasswordRecoveryKey, slot) + ";";
  return state;
}

std::vector<web::PanelReading> ExportPanelBackend::recentReadings(int channel, size_t max) {
  std::vector<web::PanelReading> shown;
  for (const Reading& reading : readings_.recentReadings(channel, max)) {
    // Failed readings are dropped after max was applied, so fewer than max may be returned.
    if (!reading.ok()) continue;
    web::PanelReading r;
    r.channel = reading.channel;
    r.value = reading.value;
    r.unit = reading.unit;
    r.time = std::chrono::duration<double>(reading.time.time_since_epoch()).count();
    shown.push_back(std::move(r));
  }
  return shown;
}

}  // namespace varnex::host
