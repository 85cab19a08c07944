// Scanner transactions: every scanner command goes to the scanner port as one
// request-and-reply exchange of the serial port. The exchange holds
// measurementLock, under which a serial channel releases its port, so the
// port cannot go away while the exchange uses it.
#include "scanner/ScannerTransactions.h"

#include <charconv>
#include <mutex>

#include "serial/SerialPort.h"
#include "core/MeasurementSystem.h"
#include "scanner/ScannerLink.h"

namespace varnex {

namespace scanner {
namespace {

struct CommandForm {
  ScannerCommand command;
  const char* prefix;  // before the channel number
  const char* suffix;  // after the channel number (or the offset)
};

constexpr CommandForm kCommandForms[] = {
    {ScannerCommand::ClosePositive, "ORVA:CLOS", " POS\r"},
    {ScannerCommand::CloseNegative, "ORVA:CLOS", " NEG\r"},
    {ScannerCommand::CloseThreeWire, "ORVA:CLOS", " 3WIR\r"},
    {ScannerCommand::Open, "ORVA:OPEN", "\r"},
    {ScannerCommand::SetRjcOffset, "ORVA:RJC:OFFS", "\r"},
    {ScannerCommand::RjcTemperature, "ORVA:RJC:TEMP", "?\r"},
    {ScannerCommand::RjcOffset, "ORVA:RJC:OFFS", "?\r"},
};

}  // namespace

TextStatus formatScannerCommand(ScannerCommand command, int32_t channel, double offset, TextBuffer out) {
  out.clear();
  for (const CommandForm& form : kCommandForms) {
    if (form.command != command) continue;
    TextStatus status = out.appendf("%s%d", form.prefix, channel);
    if (command == ScannerCommand::SetRjcOffset) {
      // " %f": to_chars is independent of the locale, unlike printf.
      char number[384];
      number[0] = ' ';
      const auto result =
          std::to_chars(number + 1, number + sizeof number, offset, std::chars_format::fixed, 6);
      if (result.ec != std::errc()) return TextTruncated;
      if (out.append(std::string_view(number, static_cast<size_t>(result.ptr - number))) != TextFitted) {
        status = TextTruncated;
      }
    }
    if (out.append(form.suffix) != TextFitted) status = TextTruncated;
    return status;
  }
  return TextTruncated;
}

namespace {

bool send(MeasurementSystem& system, ScannerCommand command, int32_t channel, double offset = 0.0) {
  ScannerCommandText text;
  if (formatScannerCommand(command, channel, offset, text.buffer()) != TextFitted) return false;
  return system.sendScannerCommand(text.c_str(), channel);
}

bool query(MeasurementSystem& system, ScannerCommand command, int32_t channel, double& value) {
  ScannerCommandText text;
  if (formatScannerCommand(command, channel, 0.0, text.buffer()) != TextFitted) return false;
  return system.queryScanner(text.c_str(), channel, value);
}

}  // namespace
}  // namespace scanner

namespace {

// The scanner number serving `channel` (1..4), or 0 when no found scanner
// serves it.
uint32_t servingScanner(const MeasurementSystem& system, int32_t channel) {
  const int32_t scanner = system.validateChannel(channel);
  return scanner > 0 ? static_cast<uint32_t>(scanner) : 0u;
}

}  // namespace

bool MeasurementSystem::sendScannerCommand(const char* command, int32_t channel) {
  const uint32_t scanner = servingScanner(*this, channel);
  if (scanner == 0 || command == nullptr) return false;
  std::lock_guard<platform::CriticalSection> guard(measurementLock);
  SerialPort* port = scannerPort.load();
  if (port == nullptr) return false;
  return port->sendAndAwaitEmptyReply(command, scanner::kTransactionMsPerScanner * scanner);
}

bool MeasurementSystem::queryScanner(const char* command, int32_t channel, double& value) {
  const uint32_t scanner = servingScanner(*this, channel);
  if (scanner == 0 || command == nullptr) return false;
  std::lock_guard<platform::CriticalSection> guard(measurementLock);
  SerialPort* port = scannerPort.load();
  if (port == nullptr) return false;
  return port->sendAndAwaitNumber(command, value, scanner::kTransactionMsPerScanner * scanner);
}

bool MeasurementSystem::closeScannerPositive(int32_t channel) {
  return scanner::send(*this, scanner::ScannerCommand::ClosePositive, channel);
}
bool MeasurementSystem::closeScannerNegative(int32_t channel) {
  return scanner::send(*this, scanner::ScannerCommand::CloseNegative, channel);
}
bool MeasurementSystem::closeScannerThreeWire(int32_t channel) {
  return scanner::send(*this, scanner::ScannerCommand::CloseThreeWire, channel);
}
bool MeasurementSystem::openScannerChannel(int32_t channel) {
  return scanner::send(*this, scanner::ScannerCommand::Open, channel);
}
bool MeasurementSystem::storeScannerRjcOffset(int32_t channel, double offset) {
  return scanner::send(*this, scanner::ScannerCommand::SetRjcOffset, channel, offset);
}
bool MeasurementSystem::queryScannerRjcTemperature(int32_t channel, double& value) {
  return scanner::query(*this, scanner::ScannerCommand::RjcTemperature, channel, value);
}
bool MeasurementSystem::queryScannerRjcOffset(int32_t channel, double& value) {
  return scanner::query(*this, scanner::ScannerCommand::RjcOffset, channel, value);
}

}  // namespace varnex
