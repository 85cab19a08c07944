#include "hostlink/ProbeCommands.h"

#include "core/Instrument.h"

namespace varnex::hostlink {

void lockProbeDatabase(scpi::CommandContext& context) { context.instrument.hostLink.probeDatabaseLocked.store(true); }

}  // namespace varnex::hostlink
