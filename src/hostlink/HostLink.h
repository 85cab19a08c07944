#pragma once
// The instrument's link with the host application: remote mode, the
// probe-database write lock, the Postbox and the MONitor capture, and the
// probe-index check that the indexed probe commands and the temperature of a
// database probe run first.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/TextBuffer.h"
#include "hostlink/MonitorCapture.h"
#include "hostlink/Postbox.h"
#include "platform/Sync.h"

namespace varnex::hostlink {

// The highest probe index; an index travels as one signed byte.
inline constexpr uint32_t kMaxProbeIndex = 127;

class HostLink {
 public:
  std::atomic<bool> remoteMode{false};
  // While set, every command that stores into the probe database is refused.
  std::atomic<bool> probeDatabaseLocked{true};
  Postbox postbox;
  MonitorCapture monitorCapture;

  void setRemoteMode(bool on) noexcept { remoteMode.store(on); }
  bool getRemoteStatus() const noexcept { return remoteMode.load(); }
  void setLocal() noexcept { remoteMode.store(false); }

  // Called with `commandLock` held. Refuses (with
  // its error text appended to `reply`) when remote mode is off, for index 0,
  // for an index above 127, and for an index above the number of probes that
  // the host application answers to "COUNT_Q"; also when that exchange fails
  // (its own error text is then in `reply`). The count's answer itself never
  // reaches the reply.
  bool checkProbeIndex(scpi::CommandLock& commandLock, TextBuffer& reply, uint32_t probe);

  // Both called with `commandLock` held; each
  // makes at most one exchange and leaves the Postbox IDLE.
  //
  // Stores a value into the probe database: refused while the database is
  // locked, then when remote mode is off; else asks the host application with
  // `text` cut to 127 characters. Appends nothing on success, the error text
  // on failure: its own, the exchange's, or the host application's answer
  // when that is more than the lone CR of a store it made (ended in CR if it
  // was not).
  bool storeProbeValue(scpi::CommandLock& commandLock, TextBuffer& reply, PostboxCommand code, int32_t probe,
                       std::string_view text);
  // Asks the host application for a value: refused when remote mode is off;
  // on success the answer (which ends in its CR) is appended to `out`
  // unchanged. Error texts go to `out` as well.
  bool queryProbeValue(scpi::CommandLock& commandLock, TextBuffer& out, PostboxCommand code, int32_t probe,
                       std::string_view text);
};

// A text read as a decimal integer the way a text stream reads one: leading
// white space and a sign allowed, then digits up to the first other
// character; values past the int32 range saturate. Nothing when no digit
// follows the white space and the sign.
std::optional<int32_t> readLeadingInteger(std::string_view text) noexcept;
// The same, 0 when there is no digit.
inline int32_t leadingInteger(std::string_view text) noexcept { return readLeadingInteger(text).value_or(0); }

}  // namespace varnex::hostlink
