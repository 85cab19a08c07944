// Scanner discovery: the search a serial channel runs on its own port, the
// reset and the wait for a new search, the scanner count and the
// identification texts.
#include <cstring>
#include <string_view>

#include "base/Replies.h"
#include "platform/Time.h"
#include "scanner/ScannerLink.h"
#include "serial/SerialPort.h"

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

// Writes `command` and its CR, composed in a buffer of the port's line size
// (cut there).
void sendSearchCommand(SerialPort& port, std::string_view command) {
  FixedText<kSerialBufferSize> text;
  text.set(command);
  text.append(std::string_view(&scanner::kCommandEnd, 1));
  (void)port.writeText(text.c_str());
}

}  // namespace

ScannerLink::ScannerLink(SearchFinished searchFinished) : searchFinished_(searchFinished) {}

void ScannerLink::searchPortIfNeeded(SerialPort& port) {
  const uint32_t number = port.portNumber();
  if (portSearched(number)) return;
  search(port);
  uint32_t freeSlot = 0;
  if (!searchedPorts_[0].compare_exchange_strong(freeSlot, number)) searchedPorts_[1].store(number);
  port.clearLine();
}

bool ScannerLink::portSearched(uint32_t portNumber) const {
  return searchedPorts_[0].load() == portNumber || searchedPorts_[1].load() == portNumber;
}

void ScannerLink::search(SerialPort& port) {
  using platform::elapsedSince;
  using platform::sleepMs;
  using platform::tickCount;

  sendSearchCommand(port, scanner::kResetCommand);
  sleepMs(scanner::kResetSettleMs);
  sendSearchCommand(port, scanner::kResetCommand);
  sleepMs(scanner::kResetSettleMs);
  sendSearchCommand(port, scanner::kListCommand);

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
          const platform::MutexGuard guard(textLock_);
          serialNumbers_[found].set(fields.serialNumber);
          versions_[found].set(fields.version);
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
    if (found == scanner::kMaxScanners || elapsedSince(windowStart) >= scanner::kListWindowMs) break;
  }
  port.clearLine();

  if (found > 0) {
    {
      const platform::MutexGuard guard(textLock_);
      if (count_.load() != 0) {
        count_.store(-1);
      } else {
        // The port first, so that a reader that sees the count sees the port.
        port_.store(&port);
        count_.store(found);
        if (port.portNumber() == 2) portCode_.store(1);
        if (port.portNumber() == 5) portCode_.store(2);
      }
    }
    sendSearchCommand(port, scanner::kInitCommand);
  }
  port.clearLine();
}

void ScannerLink::releasePort(SerialPort& port) {
  const platform::MutexGuard guard(measurementLock_);
  SerialPort* expected = &port;
  port_.compare_exchange_strong(expected, nullptr);
}

void ScannerLink::resetSearch() {
  const platform::MutexGuard guard(measurementLock_);
  count_.store(0);
  searchedPorts_[0].store(0);
  searchedPorts_[1].store(0);
}

bool ScannerLink::waitForSearch() {
  using platform::elapsedSince;
  const platform::MutexGuard guard(measurementLock_);
  const uint32_t start = platform::tickCount();
  for (;;) {
    if (searchFinished_(*this)) return true;
    platform::sleepMs(scanner::kSearchWaitPollMs);
    if (elapsedSince(start) >= scanner::kSearchWaitMs) return false;
  }
}

int32_t ScannerLink::countNow() { return waitForSearch() ? count_.load() : -2; }

bool ScannerLink::forceScanners(int32_t count) {
  if (count < 0 || count > scanner::kMaxScanners) return false;
  {
    const platform::MutexGuard guard(textLock_);
    for (uint32_t i = 0; i < static_cast<uint32_t>(scanner::kMaxScanners); ++i) {
      const bool present = static_cast<int32_t>(i) < count;
      serialNumbers_[i].set(present ? scanner::forcedSerialNumber(i) : std::string_view());
      versions_[i].set(present ? scanner::forcedVersion(i) : std::string_view());
    }
  }
  count_.store(count);
  return true;
}

Text128 ScannerLink::storedText(IdentificationText which, uint32_t index) const {
  if (index >= static_cast<uint32_t>(scanner::kMaxScanners)) return Text128{};
  const platform::MutexGuard guard(textLock_);
  return which == IdentificationText::Version ? versions_[index] : serialNumbers_[index];
}

Text128 ScannerLink::storedSerialNumber(uint32_t index) const {
  return storedText(IdentificationText::SerialNumber, index);
}
Text128 ScannerLink::storedVersion(uint32_t index) const { return storedText(IdentificationText::Version, index); }

// The identification query shared by the serial number and the version.
int32_t ScannerLink::appendText(IdentificationText which, uint32_t index, TextBuffer& out, uint32_t capacity) {
  if (index >= static_cast<uint32_t>(scanner::kMaxScanners)) {
    out.append(replies::kChannelNotFound);
    return -2;
  }
  if (capacity < storedText(which, index).size() + 1) return -1;
  if (static_cast<int32_t>(index) < countNow()) {
    // A search during the wait may have stored a longer text.
    const Text128 text = storedText(which, index);
    if (capacity < text.size() + 1) return -1;
    out.append(text.view());
    return 0;
  }
  out.append(replies::kChannelNotFound);
  return -2;
}

int32_t ScannerLink::serialNumber(uint32_t index, TextBuffer& out, uint32_t capacity) {
  return appendText(IdentificationText::SerialNumber, index, out, capacity);
}

int32_t ScannerLink::version(uint32_t index, TextBuffer& out, uint32_t capacity) {
  return appendText(IdentificationText::Version, index, out, capacity);
}

}  // namespace varnex
