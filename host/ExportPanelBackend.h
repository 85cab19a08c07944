#pragma once
// The front panel's view of the instrument in varnex-host: the
// identification, remote mode, the calibration status and the probe
// database password through the library's exports, the channels and recent
// readings of the host's own measurement cycle.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "postbox/ExportCalls.h"
#include "postbox/RecentReadings.h"
#include "web/PanelBackend.h"

namespace varnex::host {

// The exports the front panel reads (filled from the loaded library, or
// with fakes); every pointer must be set but those said below. GetID appends the identification
// text to the terminated text in the buffer. IsCalibrationValid: 1
// calibrated; else 0 and the mask of the adjusted constants in *code.
// IsPasswordValid: 1 when the text opens the password slot (0: the probe
// database's). GetPasswordRecoveryKey: the slot's recovery key, which follows
// its digest. The calibration details the page shows (GetCalIdentification
// and the constants) may be left null: the page then shows none.
#define VARNEX_PANEL_CALLS(X) \
  X(GetID)                    \
  X(GetRemoteStatus)          \
  X(IsCalibrationValid)       \
  X(IsPasswordValid)          \
  X(GetPasswordRecoveryKey)   \
  X(GetCalIdentification)     \
  X(GetResistanceGain)        \
  X(GetVoltageGain)           \
  X(GetVoltageOffset)         \
  X(GetCurrentGain)           \
  X(GetRJCOffset)

struct PanelCalls {
  VARNEX_PANEL_CALLS(VARNEX_CALL_FIELD)
  VARNEX_CALL_TABLE_FROM(PanelCalls, VARNEX_PANEL_CALLS)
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
