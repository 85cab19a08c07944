/*
 * Finds the row of a route table that answers a request and builds the JSON answers around it.
 * serveRoute walks the whole table, with matches judging the path and lists the method, and
 * settles 404, OPTIONS and 405 before it calls admit, so those answers need no session. Errors
 * made here go out through fail, which hands them to reply.
 */
#include "web/RouteTable.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>

#include "web/ProbeJson.h"

namespace varnex::host::web {
namespace {

constexpr std::string_view kIndexMark = "{index}";
constexpr size_t kMaxIndexDigits = 4;

// Whether `path` is the route's; `index` receives the digits that "{index}"
// stands for.
bool matches(std::string_view pattern, std::string_view path, int& index) {
  if (!pattern.ends_with(kIndexMark)) return pattern == path;
  const std::string_view prefix = pattern.substr(0, pattern.size() - kIndexMark.size());
  // One to four characters must follow the prefix: "/p/{index}" takes "/p/12" but neither "/p/"
  // nor "/p/12345". Four digits also keep the number well within an int.
  if (path.size() <= prefix.size() || path.size() > prefix.size() + kMaxIndexDigits || !path.starts_with(prefix))
    return false;
  const char* first = path.data() + prefix.size();
  const char* last = path.data() + path.size();
  // from_chars would accept a minus sign, so "-1" has to be refused here.
  if (!std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; })) return false;
  auto [end, ec] = std::from_chars(first, last, index);
  return ec == std::errc() && end == last;
}

// Whether the list ("GET, HEAD") names `method`.
bool lists(std::string_view methods, std::string_view method) {
  for (size_t start = 0; start <= methods.size();) {
    // Whole entries are compared: in "GET, HEAD" the comma is at 3 and the next entry starts at 5.
    const size_t comma = methods.find(", ", start);
    if (methods.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start) == method)
      return true;
    if (comma == std::string_view::npos) break;
    start = comma + 2;
  }
  return false;
}

}  // namespace

void serveRoute(const std::vector<Route>& routes, const httplib::Request& req, httplib::Response& res,
                const std::function<bool(bool needsSession)>& admit) {
  int index = 0;
  std::string allow;
  const Route* chosen = nullptr;
  for (const Route& route : routes) {
    if (!matches(route.path, req.path, index)) continue;
    // Gathered past the chosen row too, because OPTIONS and 405 list the methods of each matching
    // row.
    allow += (allow.empty() ? "" : ", ") + std::string(route.methods);
    if (chosen == nullptr && lists(route.methods, req.method)) chosen = &route;
  }
  if (allow.empty()) return fail(res, 404, "no such page: " + req.path);
  if (req.method == "OPTIONS") {
    res.status = 204;
    res.set_header("Allow", allow);
    return;
  }
  if (chosen == nullptr) {
    res.set_header("Allow", allow);
    return fail(res, 405, req.method + " is not allowed on " + req.path + " (allowed: " + allow + ")");
  }
  if (chosen->admission != Admission::Open && !admit(chosen->admission == Admission::OwnPageWithSession)) return;
  chosen->serve(req, res, index);
}

void reply(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(dumpJson(body), "application/json; charset=utf-8");
}

void fail(httplib::Response& res, int status, const std::string& message) { reply(res, status, {{"error", message}}); }

}  // namespace varnex::host::web
