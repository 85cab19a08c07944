// PLACEHOLDER until the scanner link lands: the scanner commands do nothing.
#include "scanner/ScannerCommands.h"

namespace varnex::scanner {
void countQuery(scpi::CommandContext&) {}
void serialNumberQuery(scpi::CommandContext&) {}
void versionQuery(scpi::CommandContext&) {}
void portQuery(scpi::CommandContext&) {}
void forceScannerCount(scpi::CommandContext&) {}
}  // namespace varnex::scanner
