#pragma once
// Tells a service manager that started the program (systemd with
// Type=notify, which sets NOTIFY_SOCKET) when it serves and when it stops.
// Without a service manager, or in a build without libsystemd, nothing.

namespace varnex::host {

// READY=1: every part the program was asked to run is serving.
void notifyReady();

// STOPPING=1: a stop was asked for and the parts are being stopped.
void notifyStopping();

}  // namespace varnex::host
