#pragma once
// The scanner steps of a measurement, carried out by the scanner link: each
// step is one transaction on the scanner port, made under the measurement
// lock that the sequence holds and the link owns.

#include <cstdint>

#include "measurement/MeasurementSequence.h"
#include "platform/Sync.h"
#include "platform/ThreadSafety.h"
#include "scanner/ScannerLink.h"

namespace varnex {

class LinkedScannerSwitching final : public ScannerSwitching {
 public:
  explicit LinkedScannerSwitching(ScannerLink& link) : link_(link) {}

  platform::Mutex& measurementLock() const override RETURN_CAPABILITY(link_.measurementLock()) {
    return link_.measurementLock();
  }
  bool hasScannerPort() const override { return link_.port() != nullptr; }
  bool closePositive(int32_t channel) override REQUIRES(measurementLock()) {
    return link_.closePositiveLocked(channel);
  }
  bool closeNegative(int32_t channel) override REQUIRES(measurementLock()) {
    return link_.closeNegativeLocked(channel);
  }
  bool closeThreeWire(int32_t channel) override REQUIRES(measurementLock()) {
    return link_.closeThreeWireLocked(channel);
  }
  bool open(int32_t channel) override REQUIRES(measurementLock()) { return link_.openChannelLocked(channel); }
  bool queryRjcTemperature(int32_t channel, double& value) override REQUIRES(measurementLock()) {
    return link_.queryRjcTemperatureLocked(channel, value);
  }

 private:
  ScannerLink& link_;
};

}  // namespace varnex
