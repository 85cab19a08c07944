// The scanner commands, run by the dispatcher with the command lock held.
#include "scanner/ScannerCommands.h"

#include <mutex>

#include "core/MeasurementSystem.h"
#include "scanner/ScannerLink.h"

namespace varnex::scanner {

void countQuery(scpi::CommandContext& context) {
  context.reply.appendf("%d\r", static_cast<int>(MeasurementSystem::instance().scannerCountNow()));
}

void serialNumberQuery(scpi::CommandContext& context) {
  TextBuffer& reply = context.reply;
  (void)MeasurementSystem::instance().scannerSerialNumber(context.suffix, reply,
                                                          static_cast<uint32_t>(reply.capacity()));
}

void versionQuery(scpi::CommandContext& context) {
  TextBuffer& reply = context.reply;
  (void)MeasurementSystem::instance().scannerVersion(context.suffix, reply, static_cast<uint32_t>(reply.capacity()));
}

void portQuery(scpi::CommandContext& context) {
  context.reply.appendf("%u\r", static_cast<unsigned>(MeasurementSystem::instance().scannerPortCode.load()));
}

void forceScannerCount(scpi::CommandContext& context) {
  int32_t count = 0;
  if (scpi::GetSigned(context.params[0], count) != scpi::ParseStatus::Ok) return;
  if (count < 0 || count > kMaxScanners) {
    context.reply.append(kScannerCountError);
    return;
  }
  MeasurementSystem& system = MeasurementSystem::instance();
  {
    std::lock_guard<std::mutex> guard(system.scannerTextLock);
    for (uint32_t i = 0; i < static_cast<uint32_t>(kMaxScanners); ++i) {
      const bool present = static_cast<int32_t>(i) < count;
      system.scannerSerialNumbers[i].set(present ? forcedSerialNumber(i) : std::string_view());
      system.scannerVersions[i].set(present ? forcedVersion(i) : std::string_view());
    }
  }
  // scannerPort stays as it is: the scanner channels become valid, and
  // their commands go out only when a port is known.
  system.scannerCount.store(count);
}

}  // namespace varnex::scanner
