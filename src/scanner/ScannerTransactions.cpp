// Scanner transactions: every scanner command goes to the scanner port as one
// request-and-reply exchange of the serial port. The caller holds the
// measurement lock, under which a serial channel releases its port, so the
// port cannot go away while the exchange uses it.
#include "scanner/ScannerTransactions.h"

#include <charconv>

#include "scanner/ScannerLink.h"
#include "serial/SerialPort.h"

namespace varnex {

namespace scanner {
namespace {

// The channel number, and for SetRjcOffset a space and the offset, go between the two parts. The
// CR belongs to the suffix, so a row without one would send an unterminated command.
struct CommandForm {
  ScannerCommand command;
  const char* prefix;  // before the channel number
  const char* suffix;  // after the channel number (or the offset)
};

// Rows are matched by their command value, so their order is free. SetRjcOffset and RjcOffset
// share a prefix, and only the "?" in the suffix makes the second a query.
constexpr CommandForm kCommandForms[] = {
    {ScannerCommand::ClosePositive, "ORVA:CLOS", " POS\r"},   {ScannerCommand::CloseNegative, "ORVA:CLOS", " NEG\r"},
    {ScannerCommand::CloseThreeWire, "ORVA:CLOS", " 3WIR\r"}, {ScannerCommand::Open, "ORVA:OPEN", "\r"},
    {ScannerCommand::SetRjcOffset, "ORVA:RJC:OFFS", "\r"},    {ScannerCommand::RjcTemperature, "ORVA:RJC:TEMP", "?\r"},
    {ScannerCommand::RjcOffset, "ORVA:RJC:OFFS", "?\r"},
};

}  // namespace

// Channel 23 with offset -0.5 gives "ORVA:RJC:OFFS23 -0.500000\r".
TextStatus formatScannerCommand(ScannerCommand command, int32_t channel, double offset, TextBuffer out) {
  out.clear();
  for (const CommandForm& form : kCommandForms) {
    if (form.command != command) continue;
    // A later append can only turn this status into TextTruncated, never back, so one cut piece
    // marks the whole command as unusable.
    TextStatus status = out.appendf("%s%d", form.prefix, channel);
    if (command == ScannerCommand::SetRjcOffset) {
      // " %f": to_chars is independent of the locale, unlike printf.
      char number[384];
      number[0] = ' ';
      // The largest double takes 309 digits, a sign, a point and six decimals, 317 characters in
      // all, so it fits behind the space.
      const auto result = std::to_chars(number + 1, number + sizeof number, offset, std::chars_format::fixed, 6);
      if (result.ec != std::errc()) return TextTruncated;
      // to_chars writes no terminator, so the length comes from its end pointer.
      if (out.append(std::string_view(number, static_cast<size_t>(result.ptr - number))) != TextFitted) {
        status = TextTruncated;
      }
    }
    if (out.append(form.suffix) != TextFitted) status = TextTruncated;
    return status;
  }
  // Reached only for a command without a row; `out` is then empty, and callers refuse it like a
  // cut text.
  return TextTruncated;
}

}  // namespace scanner

// Folds channelOwner's 0 (internal) and -1 (no such channel) into 0, so callers have one value to
// refuse. With a count of 2, channel 23 gives 2 and channel 31 gives 0.
uint32_t ScannerLink::servingScanner(int32_t channel) const {
  const int32_t scanner = scanner::channelOwner(channel, count_.load());
  return scanner > 0 ? static_cast<uint32_t>(scanner) : 0u;
}

bool ScannerLink::sendCommandLocked(const char* command, int32_t channel) {
  const uint32_t scanner = servingScanner(channel);
  if (scanner == 0 || command == nullptr) return false;
  // Loaded once, so that the null test and the call use the same pointer. Forced scanners can pass
  // the channel test while no port is known.
  SerialPort* port = port_.load();
  if (port == nullptr) return false;
  // The wait grows with the scanner number: channel 23 gets 2000 ms, channel 41 gets 4000 ms.
  return port->sendAndAwaitEmptyReply(command, scanner::kTransactionMsPerScanner * scanner);
}

// Refuses on the same conditions as sendCommandLocked, and those refusals leave `value` untouched.
bool ScannerLink::queryLocked(const char* command, int32_t channel, double& value) {
  const uint32_t scanner = servingScanner(channel);
  if (scanner == 0 || command == nullptr) return false;
  SerialPort* port = port_.load();
  if (port == nullptr) return false;
  return port->sendAndAwaitNumber(command, value, scanner::kTransactionMsPerScanner * scanner);
}

namespace {

// A command that does not fit is never sent, not even in part. The channel is checked only
// afterwards, in sendCommandLocked, so an internal channel is formatted first and then refused.
bool sendFormatted(ScannerLink& link, scanner::ScannerCommand command, int32_t channel, double offset = 0.0)
    REQUIRES(link.measurementLock()) {
  scanner::ScannerCommandText text;
  if (formatScannerCommand(command, channel, offset, text.buffer()) != TextFitted) return false;
  return link.sendCommandLocked(text.c_str(), channel);
}

bool queryFormatted(ScannerLink& link, scanner::ScannerCommand command, int32_t channel, double& value)
    REQUIRES(link.measurementLock()) {
  scanner::ScannerCommandText text;
  // The 0.0 never reaches the text, since only SetRjcOffset writes an offset.
  if (formatScannerCommand(command, channel, 0.0, text.buffer()) != TextFitted) return false;
  return link.queryLocked(text.c_str(), channel, value);
}

}  // namespace

using scanner::ScannerCommand;

bool ScannerLink::closePositiveLocked(int32_t channel) {
  return sendFormatted(*this, ScannerCommand::ClosePositive, channel);
}
bool ScannerLink::closeNegativeLocked(int32_t channel) {
  return sendFormatted(*this, ScannerCommand::CloseNegative, channel);
}
bool ScannerLink::closeThreeWireLocked(int32_t channel) {
  return sendFormatted(*this, ScannerCommand::CloseThreeWire, channel);
}
bool ScannerLink::openChannelLocked(int32_t channel) { return sendFormatted(*this, ScannerCommand::Open, channel); }
// The only sender that passes an offset; the others rely on the default, which their commands
// ignore.
bool ScannerLink::storeRjcOffsetLocked(int32_t channel, double offset) {
  return sendFormatted(*this, ScannerCommand::SetRjcOffset, channel, offset);
}
bool ScannerLink::queryRjcTemperatureLocked(int32_t channel, double& value) {
  return queryFormatted(*this, ScannerCommand::RjcTemperature, channel, value);
}
bool ScannerLink::queryRjcOffsetLocked(int32_t channel, double& value) {
  return queryFormatted(*this, ScannerCommand::RjcOffset, channel, value);
}

}  // namespace varnex
