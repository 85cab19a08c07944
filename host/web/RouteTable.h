#pragma once
// The front panel's routes as a table: one row per path and set of methods,
// with what a request must pass before the row serves it. The server's own
// routes (web/FrontPanelServer.cpp) and the readings log's
// (web/ReadingsRoutes.cpp) are such tables; a new route is a row.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace varnex::host::web {

// What a request must pass before its route serves it, beyond the Host check
// that every request gets.
enum class Admission {
  Open,                // nothing more: a read
  OwnPage,             // a change from a page of this server (Host, Origin)
  OwnPageWithSession,  // that, and the token of a live session
};

struct Route {
  // The whole path, or a prefix ending in "{index}", which stands for 1 to 4
  // digits (a probe index) handed to `serve`; 0 for a path without one.
  std::string_view path;
  // The methods, as the Allow header lists them ("GET, HEAD", "PUT").
  std::string_view methods;
  Admission admission = Admission::Open;
  std::function<void(const httplib::Request& req, httplib::Response& res, int index)> serve;
};

// Serves `req` with the first row that has its path and its method. No row
// with its path: 404. OPTIONS: 204 with Allow, the methods of the path's rows
// in table order. A method no row of the path has: 405 with Allow. A row
// that is not Open calls `admit(needsSession)` first, which answers the
// request itself when it refuses it (returning false).
void serveRoute(const std::vector<Route>& routes, const httplib::Request& req, httplib::Response& res,
                const std::function<bool(bool needsSession)>& admit);

// A JSON answer with `status`, never cached.
void reply(httplib::Response& res, int status, const nlohmann::json& body);
// An error answer: {"error": message} with `status`.
void fail(httplib::Response& res, int status, const std::string& message);

}  // namespace varnex::host::web
