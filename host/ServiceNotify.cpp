/*
 * Sends the service's state through sd_notify, whose 0 argument keeps NOTIFY_SOCKET set for later
 * calls.
 */
#include "ServiceNotify.h"

#if VARNEX_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace varnex::host {

void notifyReady() {
#if VARNEX_SYSTEMD
  sd_notify(0, "READY=1\nSTATUS=serving");
#endif
}

void notifyStopping() {
#if VARNEX_SYSTEMD
  sd_notify(0, "STOPPING=1\nSTATUS=stopping");
#endif
}

}  // namespace varnex::host
