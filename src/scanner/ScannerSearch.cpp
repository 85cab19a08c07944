// Scanner discovery: the search a serial channel runs on its own port, the
// reset and the wait for a new search, the scanner count and the
// identification texts.
//
// The search runs on the channel thread that owns the port, outside the
// measurement lock. The texts it stores are read by other threads, so every
// access to them holds scannerTextLock, and so does the step that sets
// scannerPort, scannerCount and scannerPortCode together, so that two
// channels finishing their searches at once give -1 and not a lost count.
#include <cstring>
#include <mutex>
#include <string_view>

#include "channels/SerialChannel.h"
#include "serial/SerialPort.h"
#include "core/ChannelControl.h"
#include "core/MeasurementSystem.h"
#include "platform/Time.h"
#include "scanner/ScannerLink.h"

namespace varnex {

namespace scanner {
namespace {

// Cuts the field before the first comma of `rest` and leaves `rest` after
// it; without a comma the field is all of `rest`, which stays unchanged.
std::string_view cutField(std::string_view& rest) {
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return rest;
  const std::string_view field = rest.substr(0, comma);
  rest.remove_prefix(comma + 1);
  return field;
}

constexpr std::string_view kForcedSerialNumbers[kMaxScanners] = {"Orvalink-1", "Orvalink-2", "Orvalink-3",
                                                                  "Orvalink-4"};
constexpr std::string_view kForcedVersions[kMaxScanners] = {"1.00", "1.01", "1.02", "1.03"};

}  // namespace

IdentificationFields splitIdentification(std::string_view line) {
  IdentificationFields fields;
  std::string_view rest = line;
  fields.manufacturer = cutField(rest);
  fields.model = cutField(rest);
  fields.serialNumber = cutField(rest);
  fields.version = rest;
  return fields;
}

bool isScannerIdentification(const IdentificationFields& fields) {
  return fields.manufacturer == kScannerManufacturer && fields.model == kScannerModel;
}

std::string_view forcedSerialNumber(uint32_t index) {
  return index < static_cast<uint32_t>(kMaxScanners) ? kForcedSerialNumbers[index] : std::string_view();
}

std::string_view forcedVersion(uint32_t index) {
  return index < static_cast<uint32_t>(kMaxScanners) ? kForcedVersions[index] : std::string_view();
}

}  // namespace scanner

namespace {

// Writes `command` and the channel's terminator, composed in the channel's
// scanner command buffer (cut at its 1024 bytes).
void sendSearchCommand(SerialChannel& channel, std::string_view command) {
  TextBuffer text(channel.scannerCommand, sizeof channel.scannerCommand);
  text.assign(command);
  text.append(std::string_view(channel.terminator, ::strnlen(channel.terminator, sizeof channel.terminator - 1)));
  (void)channel.port->writeText(text.c_str());
}

// True when the serial channel behind `control` has a thread (starting,
// running or ending) whose port has not been searched since the last reset.
bool awaitsSearch(const ChannelControl& control, const std::atomic<uint32_t> (&searched)[2]) {
  if (!control.threadActive.load() && !control.running.load()) return false;
  const uint32_t port = control.portNumber.load() & 0xFFFFu;
  return searched[0].load() != port && searched[1].load() != port;
}

bool hasChannelThread(const ChannelControl& control) {
  return control.threadActive.load() || control.running.load();
}

}  // namespace

void MeasurementSystem::noteSerialChannelStarted() { serialChannelCount.fetch_add(1); }

void MeasurementSystem::searchPortIfNeeded(SerialChannel& channel) {
  const uint32_t port = channel.port->portNumber();
  if (searchedPorts[0].load() == port || searchedPorts[1].load() == port) return;
  searchScanners(channel);
  uint32_t freeSlot = 0;
  if (!searchedPorts[0].compare_exchange_strong(freeSlot, port)) searchedPorts[1].store(port);
  channel.port->clearLine();
}

void MeasurementSystem::searchScanners(SerialChannel& channel) {
  using platform::elapsedSince;
  using platform::sleepMs;
  using platform::tickCount;
  SerialPort& port = *channel.port;

  sendSearchCommand(channel, scanner::kResetCommand);
  sleepMs(scanner::kResetSettleMs);
  sendSearchCommand(channel, scanner::kResetCommand);
  sleepMs(scanner::kResetSettleMs);
  sendSearchCommand(channel, scanner::kListCommand);

  int32_t found = 0;
  uint32_t windowStart = tickCount();
  for (;;) {
    sleepMs(scanner::kListPollMs);
    const char* line = nullptr;
    if (port.readArrivedLine(line)) {
      std::string_view text(line, ::strnlen(line, kSerialBufferSize));
      if (!text.empty()) text.remove_suffix(1);  // the CR
      const scanner::IdentificationFields fields = scanner::splitIdentification(text);
      if (scanner::isScannerIdentification(fields)) {
        {
          std::lock_guard<std::mutex> guard(scannerTextLock);
          scannerSerialNumbers[found].set(fields.serialNumber);
          scannerVersions[found].set(fields.version);
        }
        ++found;
        windowStart = tickCount();
      } else {
        // A command line typed on the line during the search: the command
        // channel runs it afterwards, after the lines queued before it.
        port.setAsideLine();
      }
      port.clearLine();
    }
    if (found == kMaxScanners || elapsedSince(windowStart) >= scanner::kListWindowMs) break;
  }
  port.clearLine();

  if (found > 0) {
    {
      std::lock_guard<std::mutex> guard(scannerTextLock);
      if (scannerCount.load() != 0) {
        scannerCount.store(-1);
      } else {
        // The port first, so that a reader that sees the count sees the port.
        scannerPort.store(&port);
        scannerCount.store(found);
        if (port.portNumber() == 2) scannerPortCode.store(1);
        if (port.portNumber() == 5) scannerPortCode.store(2);
      }
    }
    sendSearchCommand(channel, scanner::kInitCommand);
  }
  port.clearLine();
}

void MeasurementSystem::resetScannerSearch() {
  std::lock_guard<platform::CriticalSection> guard(measurementLock);
  scannerCount.store(0);
  searchedPorts[0].store(0);
  searchedPorts[1].store(0);
}

bool MeasurementSystem::waitForScannerSearch() {
  using platform::elapsedSince;
  // The search is over when at least one serial channel has a thread and
  // the port of every such channel has been searched.
  auto finished = [this] {
    const ChannelControl& a = serialControlA();
    const ChannelControl& b = serialControlB();
    if (!hasChannelThread(a) && !hasChannelThread(b)) return false;
    return !awaitsSearch(a, searchedPorts) && !awaitsSearch(b, searchedPorts);
  };
  std::lock_guard<platform::CriticalSection> guard(measurementLock);
  const uint32_t start = platform::tickCount();
  for (;;) {
    if (finished()) return true;
    platform::sleepMs(scanner::kSearchWaitPollMs);
    if (elapsedSince(start) >= scanner::kSearchWaitMs) return false;
  }
}

int32_t MeasurementSystem::scannerCountNow() { return waitForScannerSearch() ? scannerCount.load() : -2; }

namespace {

// The identification query shared by the serial number and the version.
int32_t appendScannerText(MeasurementSystem& system, const Text128 (&texts)[kMaxScanners], uint32_t index,
                          TextBuffer& out, uint32_t capacity) {
  if (index >= static_cast<uint32_t>(kMaxScanners)) {
    out.append(scanner::kChannelNotFound);
    return -2;
  }
  auto storedText = [&] {
    std::lock_guard<std::mutex> guard(system.scannerTextLock);
    return texts[index];
  };
  if (capacity < storedText().size() + 1) return -1;
  const int32_t count = system.scannerCountNow();
  if (static_cast<int32_t>(index) < count) {
    // A search during the wait may have stored a longer text.
    const Text128 text = storedText();
    if (capacity < text.size() + 1) return -1;
    out.append(text.view());
    return 0;
  }
  out.append(scanner::kChannelNotFound);
  return -2;
}

}  // namespace

int32_t MeasurementSystem::scannerSerialNumber(uint32_t index, TextBuffer& out, uint32_t capacity) {
  return appendScannerText(*this, scannerSerialNumbers, index, out, capacity);
}

int32_t MeasurementSystem::scannerVersion(uint32_t index, TextBuffer& out, uint32_t capacity) {
  return appendScannerText(*this, scannerVersions, index, out, capacity);
}

}  // namespace varnex
