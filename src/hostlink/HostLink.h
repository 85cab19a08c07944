#pragma once
// The link with the host application: remote mode, the lock of the probe
// database, the Postbox through which requests go to the host application,
// and the capture of the host application's readings for MONitor.
//
// Remote mode and the probe-database lock are single atomic words. The
// Postbox and the capture are handed between a channel thread and the host
// application's thread through their atomic state words: the side that owns
// the state writes the other fields, then the state.

#include <atomic>
#include <cstdint>

#include "base/TextBuffer.h"

namespace varnex {

// One request to the host application and its answer.
struct Postbox {
  std::atomic<uint32_t> state{0};  // 0: empty
  uint32_t requestCommand = 0;
  uint32_t responseCommand = 0;
  int32_t requestProbe = 0;
  int32_t responseProbe = 0;
  Text128 requestParameter;
  Text128 responseParameter;
};

// The reading the host application reports for the monitored channel.
struct MonitorCapture {
  std::atomic<uint32_t> channel{0};  // 0: no channel monitored
  Text128 text;
};

class HostLink {
 public:
  HostLink() = default;
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;

  // REMote and LOCal (and the SetLocal export): the host application shows
  // remote mode and keeps its front panel from changing the setup.
  void setRemote(bool remote) { remote_.store(remote); }
  bool isRemote() const { return remote_.load(); }

  // The probe database starts locked; PROBe:LOCK locks it again.
  void lockProbeDatabase() { probeDatabaseLocked_.store(true); }
  void unlockProbeDatabase() { probeDatabaseLocked_.store(false); }
  bool isProbeDatabaseLocked() const { return probeDatabaseLocked_.load(); }

  Postbox postbox;
  MonitorCapture monitor;

 private:
  std::atomic<bool> remote_{false};
  std::atomic<bool> probeDatabaseLocked_{true};
};

}  // namespace varnex
