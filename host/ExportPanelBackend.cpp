#include "ExportPanelBackend.h"

#include <chrono>
#include <string>

namespace varnex::host {

std::string ExportPanelBackend::identification() {
  char buffer[256] = {};
  const uint32_t capacity = sizeof buffer;
  calls_.GetID(buffer, &capacity);
  buffer[sizeof buffer - 1] = '\0';
  std::string text(buffer);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

bool ExportPanelBackend::remoteMode() { return calls_.GetRemoteStatus() == 1; }

bool ExportPanelBackend::calibrationStatus(uint32_t& code) {
  uint32_t status = 0;
  const bool valid = calls_.IsCalibrationValid(&status) == 1;
  if (!valid) code = status;
  return valid;
}

bool ExportPanelBackend::checkProbePassword(std::string_view password) {
  if (password.find('\0') != std::string_view::npos) return false;
  const std::string text(password);
  return calls_.IsPasswordValid(text.c_str(), kProbeDatabaseSlot) == 1;
}

std::string ExportPanelBackend::passwordState() {
  std::string state;
  for (int32_t slot : {0, 1}) {
    char key[32] = {};
    const uint32_t capacity = sizeof key;
    calls_.GetPasswordRecoveryKey(key, &capacity, slot);
    key[sizeof key - 1] = '\0';
    state += std::string(key) + ";";
  }
  return state;
}

std::vector<web::PanelReading> ExportPanelBackend::recentReadings(int channel, size_t max) {
  std::vector<web::PanelReading> shown;
  for (const Reading& reading : readings_.recentReadings(channel, max)) {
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
