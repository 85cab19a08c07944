#include "hostlink/RemoteCommands.h"

#include "core/Instrument.h"

namespace varnex::hostlink {

void setRemote(scpi::CommandContext& context) { context.instrument.hostLink.setRemoteMode(context.tag == RemoteOn); }

}  // namespace varnex::hostlink
