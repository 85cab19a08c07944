#pragma once
// Routes the front panel server serves beside its own (the readings log's,
// host/web/ReadingsRoutes.h). The server hands a request to them, after its
// own Host check, when handles() claims its path; they answer it whole,
// errors as {"error": "..."} like the server's own.

#include <cstddef>
#include <functional>
#include <string>

#include "web/RouteTable.h"  // the request and answer types, the JSON type

namespace varnex::host::web {

class PanelRoutes {
 public:
  virtual ~PanelRoutes() = default;

  virtual bool handles(const std::string& path) const = 0;
  // `admitChange` runs the server's checks for a change (Host, Origin, the
  // session); false when it refused the request, whose answer it has set.
  virtual void handle(const httplib::Request& req, httplib::Response& res,
                      const std::function<bool()>& admitChange) = 0;
  // Adds the routes' fields to GET /api/status.
  virtual void addStatus(nlohmann::json& status) = 0;
  // Workers the routes may hold for long (one per event stream client),
  // which the server adds to its own.
  virtual size_t longWorkers() const = 0;
};

}  // namespace varnex::host::web
