#pragma once
// The browser front panel: one page and the JSON API it polls, served over
// HTTP on an address of its own (127.0.0.1 unless told otherwise).
//
//   GET    /                   the page
//   GET    /api/status         identification, remote mode, calibration (and
//                              whether all of it is stored on the card), the
//                              newest reading of each enabled channel
//   GET    /api/readings       recent readings of each enabled channel
//                              (?channel=N for one channel, ?max=M for at most M each)
//   POST   /api/session        {"password": "..."} -> {"token": "...", "lifetime": s}
//   DELETE /api/session        ends the session of the token
//   GET    /api/probes         every probe with its index and version, the
//                              Callendar-Van Dusen form and the field choices
//   POST   /api/probes         creates a probe from its fields ("name" needed)
//   GET    /api/probes/N       probe N
//   PUT    /api/probes/N       changes the given fields; needs "version"
//   DELETE /api/probes/N?version=V
//   GET    /api/cvd-form, PUT /api/cvd-form {"cvdForm": "abc" | "abd"}
//   ...    the routes of FrontPanelOptions::routes (the readings log's
//          /api/log/... and /metrics, web/ReadingsRoutes.h)
//
// Every change needs the header X-Varnex-Session with a token from
// POST /api/session. An edit or delete names the version of the probe it was
// made on; when the probe has changed since (another browser, a remote
// client), it is refused with 409 and the probe as it is now, so that no
// change is lost without notice. Every request under a host name the server
// does not know (Host header) is refused, so that a foreign site that points
// its name at this machine reads nothing; requests that change something are
// refused from a page of another origin (Origin header) as well. A session
// ends after 30 minutes unused, after 12 hours however used, and when the
// instrument's passwords change.
//
// Errors are answered as {"error": "what went wrong"} with the HTTP status:
// 400 bad request, 401 no valid session, 403 refused origin or host name,
// 404 unknown path or probe, 405 method, 408 the request did not arrive whole
// in time, 409 conflict (stale version, name taken, database full), 413 body
// too large, 415 not JSON, 429 too many wrong passwords, 503 the database
// cannot be changed or too many connections from one address.
//
// Wrong passwords are paced per client address (an IPv6 client by its /64
// network): after a few, that client's logins are refused with 429 and
// Retry-After, without the password being looked at, for a wait that
// doubles up to a minute; a right password ends it. Other clients log in
// as before.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/WrongTryLimiter.h"
#include "probedb/ProbeStore.h"
#include "web/HttpConnections.h"
#include "web/PanelBackend.h"
#include "web/PanelRoutes.h"

namespace varnex::host::web {

struct FrontPanelOptions {
  std::string address = "127.0.0.1";
  int port = 8080;  // 0: any free port, which port() then tells
  size_t maxBodyBytes = 64 * 1024;
  std::chrono::milliseconds sessionLifetime = std::chrono::minutes(30);  // unused
  std::chrono::milliseconds sessionMaxAge = std::chrono::hours(12);      // however often used
  WrongTryLimiter::Pace loginPace;                                       // of wrong passwords, per client address
  size_t readingsPerChannel = 300;                                       // what /api/readings gives without ?max
  // Host names, besides IP addresses and "localhost", that the page may be
  // reached by.
  std::vector<std::string> hostNames;
  // Time and count limits of the connections (its maxBodyBytes is the one
  // above); see HttpConnections.h.
  ConnectionLimits connections;
  // More routes (the readings log's); null: none. Must outlive the server.
  PanelRoutes* routes = nullptr;
};

class FrontPanelServer {
 public:
  // `backend` and `store` must outlive the server.
  FrontPanelServer(PanelBackend& backend, ProbeStore& store, FrontPanelOptions options = {});
  ~FrontPanelServer();  // stops the server
  FrontPanelServer(const FrontPanelServer&) = delete;
  FrontPanelServer& operator=(const FrontPanelServer&) = delete;

  // Binds the address and port and starts serving on a thread of its own.
  // False, with the reason in `error`, when the address cannot be bound. A
  // server starts once.
  bool start(std::string& error);
  // Stops serving and waits until every connection has been closed. A
  // request in progress is finished first; an idle connection is dropped.
  void stop();

  bool running() const;
  int port() const;         // the bound port, 0 before start
  std::string url() const;  // http://address:port/

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnex::host::web
