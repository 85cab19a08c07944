// The scanner commands, run by the dispatcher with the command lock held.
#include "scanner/ScannerCommands.h"

#include "base/Replies.h"
#include "core/Instrument.h"

namespace varnex::scanner {

void findScanners(scpi::CommandContext& context) { context.instrument.scanner.resetSearch(); }

void countQuery(scpi::CommandContext& context) {
  context.reply.appendf("%d\r", static_cast<int>(context.instrument.scanner.countNow()));
}

// The lookup's result is dropped, so the terminator is appended even when the lookup fails.
void serialNumberQuery(scpi::CommandContext& context) {
  TextBuffer& reply = context.reply;
  (void)context.instrument.scanner.serialNumber(context.suffix, reply, static_cast<uint32_t>(reply.capacity()));
  reply.append(replies::kEnd);
}

void versionQuery(scpi::CommandContext& context) {
  TextBuffer& reply = context.reply;
  (void)context.instrument.scanner.version(context.suffix, reply, static_cast<uint32_t>(reply.capacity()));
  reply.append(replies::kEnd);
}

// The cast gives the variadic call the exact type that %u expects.
void portQuery(scpi::CommandContext& context) {
  context.reply.appendf("%u\r", static_cast<unsigned>(context.instrument.scanner.portCode()));
}

// Success adds nothing to the reply. A parameter that does not parse returns early, without a
// reply from here and with the scanner untouched; a count that the scanner refuses gets the
// out-of-range text.
void forceScannerCount(scpi::CommandContext& context) {
  int32_t count = 0;
  if (scpi::GetSigned(context.params[0], count) != scpi::ParseStatus::Ok) return;
  if (!context.instrument.scanner.forceScanners(count)) context.reply.append(replies::kScannerCountOutOfRange);
}

}  // namespace varnex::scanner
