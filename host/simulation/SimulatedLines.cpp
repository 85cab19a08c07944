/*
 * Brings up one bus for each channel whose options ask for a line, and takes them down again.
 * startLine leaves the bus in the member it was given even when it fails, so stop() still reaches
 * it. If B fails, A stays up until stop() or the destructor.
 */
#include "simulation/SimulatedLines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/StandardOutput.h"
#include "sim/scanners/SimScannerBus.h"

namespace varnex::host {
namespace {

bool startLine(char channel, uint32_t com, int count, int firstSerial, std::unique_ptr<sim::SimScannerBus>& bus) {
  bus = std::make_unique<sim::SimScannerBus>();
  bus->setScannerCount(count, firstSerial);
  std::string error;
  if (!bus->start(&error) || !bus->exportAsComPort(com)) {
    std::fprintf(stderr, "%s: cannot start the simulated scanner line of channel %c: %s\n", kProgram, channel,
                 error.empty() ? std::strerror(errno) : error.c_str());
    return false;
  }
  const std::string line = bus->computerDevicePath();
  platform::printStandardOutput(
      "%s: serial channel %c line with %d simulated scanner%s (SIM-%04d...); type on it at %s\n"
      "             (e.g. picocom --echo --imap crcrlf %s)\n",
      kProgram, channel, count, count == 1 ? "" : "s", firstSerial, line.c_str(), line.c_str());
  return true;
}

}  // namespace

SimulatedLines::SimulatedLines() = default;

SimulatedLines::~SimulatedLines() { stop(); }

bool SimulatedLines::start(const Options& options) {
  // A count of 0 still makes a line, with no scanners on it; only a negative one skips the
  // channel.
  if (options.scannersA >= 0 && !startLine('A', options.serialA, options.scannersA, 1, lineA_)) return false;
  if (options.scannersB >= 0 && !startLine('B', options.serialB, options.scannersB, 101, lineB_)) return false;
  return true;
}

// The pointers are kept, so the destructor stops each bus again after an explicit stop().
void SimulatedLines::stop() {
  if (lineA_) lineA_->stop();
  if (lineB_) lineB_->stop();
}

}  // namespace varnex::host
