#pragma once
// The front panel's view of the instrument in varnex-host: the
// identification, remote mode, the calibration status and the probe
// database password through the library's exports, the channels and recent
// readings of the host's own measurement cycle.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "postbox/RecentReadings.h"
#include "web/PanelBackend.h"

namespace varnex::host {

// The exports the front panel reads, as plain function pointers (filled from
// the loaded library, or with fakes). Every pointer must be set.
struct PanelCalls {
  // Appends the identification text to the terminated text in the buffer.
  int32_t (*GetID)(char* buffer, const uint32_t* capacity) = nullptr;
  int32_t (*GetRemoteStatus)() = nullptr;
  // 1 calibrated; else 0 and the mask of the adjusted constants in *code.
  int32_t (*IsCalibrationValid)(uint32_t* code) = nullptr;
  // 1 when the text opens the password slot (0: the probe database's).
  int32_t (*IsPasswordValid)(const char* password, int32_t slot) = nullptr;
  // The slot's recovery key, which follows its digest.
  void (*GetPasswordRecoveryKey)(char* buffer, const uint32_t* capacity, int32_t slot) = nullptr;
  // The calibration details the page shows; these may be left null (the
  // page then shows none).
  void (*GetCalIdentification)(char* buffer, const uint32_t* capacity) = nullptr;
  void (*GetResistanceGain)(uint32_t range, uint32_t current, double* gain) = nullptr;
  void (*GetVoltageGain)(double* gain) = nullptr;
  int32_t (*GetVoltageOffset)(uint32_t channel, double* offset) = nullptr;
  void (*GetCurrentGain)(double* gain) = nullptr;
  int32_t (*GetRJCOffset)(int32_t channel, double* offset) = nullptr;
};

class ExportPanelBackend final : public web::PanelBackend {
 public:
  static constexpr int32_t kProbeDatabaseSlot = 0;

  // `channels`: the cycle's channels in cycle order (empty without a cycle).
  // `readings` must outlive the backend. `unstored` tells what calibration
  // change is in force but not on the card (none when not given).
  ExportPanelBackend(const PanelCalls& calls, std::vector<int> channels, const RecentReadings& readings,
                     std::function<std::string()> unstored = {})
      : calls_(calls), channels_(std::move(channels)), readings_(readings), unstored_(std::move(unstored)) {}

  // The identification without the line end the library may give it.
  std::string identification() override;
  bool remoteMode() override;
  bool calibrationStatus(uint32_t& code) override;
  std::string unstoredCalibration() override { return unstored_ ? unstored_() : std::string(); }
  // A password holding a NUL is refused: the library would see only the
  // text before it.
  bool checkProbePassword(std::string_view password) override;
  // The recovery keys of both slots: they change with the digests, so with
  // every change of a password.
  std::string passwordState() override;
  std::string calibrationIdentification() override;
  std::vector<std::pair<std::string, double>> calibrationConstants() override;
  std::vector<int> enabledChannels() override { return channels_; }
  // Good readings only; a channel's failed measurements are left out.
  std::vector<web::PanelReading> recentReadings(int channel, size_t max) override;

 private:
  const PanelCalls calls_;
  const std::vector<int> channels_;
  const RecentReadings& readings_;
  const std::function<std::string()> unstored_;
};

}  // namespace varnex::host
