#pragma once
// Handlers of the scanner commands, called by the dispatcher with the
// command lock held.

#include "scpi/Command.h"

namespace varnex::scanner {

void countQuery(scpi::CommandContext& context);         // ORVAlink:COUNt?
// ORVAlink:SERialnumber#? and ORVAlink:VERSion#?: the dispatcher passes the
// scanner index (suffix - 1) in context.suffix and appends "\r" afterwards.
void serialNumberQuery(scpi::CommandContext& context);
void versionQuery(scpi::CommandContext& context);
void portQuery(scpi::CommandContext& context);          // ORVAlink:PORT?
void forceScannerCount(scpi::CommandContext& context);  // TEST:FORCe:SCANner

}  // namespace varnex::scanner
