#pragma once
// The scanner steps of a measurement, carried out by the scanner link: each
// step is one transaction on the scanner port (the link takes the
// measurement lock inside, which the sequence already holds).

#include <cstdint>

#include "measurement/MeasurementSequence.h"
#include "scanner/ScannerLink.h"

namespace varnex {

class LinkedScannerSwitching final : public ScannerSwitching {
 public:
  explicit LinkedScannerSwitching(ScannerLink& link) : link_(link) {}

  bool hasScannerPort() const override { return link_.port() != nullptr; }
  bool closePositive(int32_t channel) override { return link_.closePositive(channel); }
  bool closeNegative(int32_t channel) override { return link_.closeNegative(channel); }
  bool closeThreeWire(int32_t channel) override { return link_.closeThreeWire(channel); }
  bool open(int32_t channel) override { return link_.openChannel(channel); }
  bool queryRjcTemperature(int32_t channel, double& value) override {
    return link_.queryRjcTemperature(channel, value);
  }

 private:
  ScannerLink& link_;
};

}  // namespace varnex
