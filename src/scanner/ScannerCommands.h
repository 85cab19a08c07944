#pragma once
// Handlers of the scanner commands, run by the dispatcher with the command
// lock held. Each reply ends in its CR.

#include <cstdint>

#include "scpi/Command.h"

namespace varnex::scanner {

void findScanners(scpi::CommandContext& context);  // ORVAlink:FIND: a new search, no reply
void countQuery(scpi::CommandContext& context);    // ORVAlink:COUNt?
// ORVAlink:SERialnumber#? and ORVAlink:VERSion#?: the row counts the suffix
// from 0, so context.suffix is the scanner index.
void serialNumberQuery(scpi::CommandContext& context);
void versionQuery(scpi::CommandContext& context);
void portQuery(scpi::CommandContext& context);          // ORVAlink:PORT?
void forceScannerCount(scpi::CommandContext& context);  // TEST:FORCe:SCANner

}  // namespace varnex::scanner
