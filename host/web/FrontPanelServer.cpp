/*
 * Answers the browser front panel over HTTP: it reads instrument state from a PanelBackend and
 * reads and edits probes in a ProbeStore, mostly as JSON. HttpConnections owns the sockets and
 * workers and hands each stream to PanelHttp, whose catch-all handler leads to Impl::handle().
 * That checks the Host header, then tries the extra routes, the page's assets and the server's own
 * route table in that order. Changes must also pass admitChange(), and probe edits run one at a
 * time under editMutex. The handlers are registered in the constructor, so they are in place
 * before start() lets connections in.
 */
#include "web/FrontPanelServer.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "web/HttpConnections.h"
#include "web/PanelAssets.h"
#include "web/PanelPage.h"
#include "web/ProbeJson.h"
#include "web/RouteTable.h"
#include "web/Sessions.h"

namespace varnex::host::web {

using nlohmann::json;

namespace {

constexpr const char* kSessionHeader = "X-Varnex-Session";
// Upper bound for ?max in getReadings(). The default taken from
// FrontPanelOptions::readingsPerChannel is not held to it.
constexpr size_t kMaxReadings = 10000;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can have.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The host part of a Host header value ("127.0.0.1:8080" -> "127.0.0.1",
// "[::1]:8080" -> "::1").
std::string hostPart(const std::string& host) {
  // A bracketed address holds colons of its own, so it ends at the bracket and not at a colon.
  // Without a closing bracket the result is empty, which is no IP address.
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    return close == std::string::npos ? std::string() : host.substr(1, close - 1);
  }
  // Without a port rfind() gives npos, and substr() then keeps the whole text: "localhost" stays
  // "localhost".
  return host.substr(0, host.rfind(':'));
}

bool isIpAddress(const std::string& text) {
  // inet_pton writes the binary address here: 4 bytes for IPv4, 16 for IPv6. Only the return value
  // is used, and it is 1 just when the text is a complete address.
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

json readingJson(const PanelReading& r) { return {{"value", r.value}, {"unit", r.unit}, {"time", r.time}}; }

// The status of a store result, and its message.
void failStore(httplib::Response& res, const StoreResult& result, int index) {
  // The index matters only for NotFound; callers whose store step concerns no single probe pass 0.
  // Every case returns except Ok, which a caller should not bring here and which ends in the 500
  // below.
  switch (result.status) {
    case StoreStatus::NotFound:
      return fail(res, 404, "there is no probe " + std::to_string(index));
    case StoreStatus::Full:
      return fail(res, 409, "the probe database holds " + std::to_string(kMaxProbes) + " probes already");
    case StoreStatus::NameTaken:
      return fail(res, 409, result.message.empty() ? "another probe has that name" : result.message);
    case StoreStatus::InvalidValue:
      return fail(res, 400, result.message);
    case StoreStatus::ReadOnly:
      return fail(res, 503, "the probe database is open for reading only");
    case StoreStatus::StorageError:
      return fail(res, 503, "the probe database could not be changed: " + result.message);
    case StoreStatus::Ok:
      break;
  }
  fail(res, 500, "unexpected store result");
}

// Texts for refusals that reach the error handler without a body. A status not listed is named by
// its number, so 501 gives "the request could not be served (HTTP 501)".
std::string httpProblem(int status) {
  switch (status) {
    case 400:
      return "the request could not be read";
    case 404:
      return "no such page";
    case 413:
      return "the request body is too large";
    case 414:
      return "the request path is too long";
    case 416:
      return "the requested range cannot be served";
    default:
      return "the request could not be served (HTTP " + std::to_string(status) + ")";
  }
}

// Takes plain decimal digits and nothing else. "300" gives 300, while "", "+5", "-1", " 7" and
// "12x" give nothing, as does a number too large for size_t, which from_chars reports as an error.
std::optional<size_t> parseCount(const std::string& text) {
  size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The client whose wrong passwords are counted together: its IPv4 address,
// or the /64 network of an IPv6 one (an IPv4 address mapped into IPv6 counts
// as that IPv4 address).
std::string clientOf(const std::string& address) {
  in6_addr v6{};
  // A plain IPv4 address does not parse as IPv6 and is its own key, as is any text that is no
  // address.
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
  const unsigned char* b = v6.s6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, b + 12, text, sizeof text) != nullptr ? text : address;
  }
  // Only the first 8 bytes are copied and the rest stay zero, so every address of one network
  // gives the same key: "2001:db8:1:2:3:4:5:6" becomes "2001:db8:1:2::/64".
  in6_addr network{};
  std::copy(b, b + 8, network.s6_addr);
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &network, text, sizeof text) == nullptr) return address;
  return std::string(text) + "/64";
}

// The HTTP layer, serving one request at a time from a stream that the
// connection layer has filled.
class PanelHttp final : public httplib::Server {
 public:
  // The HTTP layer goes on with a streamed answer (the readings' event
  // stream, the CSV export) only while it believes itself serving, which it
  // judges by its own listening socket. This server never listens (the
  // connection layer does), so it is marked as serving from startServing()
  // to shutDown().
  PanelHttp() { svr_sock_ = INVALID_SOCKET; }
  void startServing() { svr_sock_ = kServingMark; }

  // Handles a single request of the stream and reports through `closed` whether the connection is
  // to end. process_request() is a protected member of httplib::Server, which is why this class
  // derives from it.
  bool serve(httplib::Stream& stream, bool closeAfter, bool& closed) {
    return process_request(stream, closeAfter, closed, nullptr);
  }
  // Streamed answers end at their next step.
  void shutDown() { svr_sock_ = INVALID_SOCKET; }

 private:
  // Never a descriptor of this process that the HTTP layer would touch: it
  // closes its socket only when it listened itself.
  static constexpr socket_t kServingMark = 0;
};

// The body limit of the panel's options replaces the one inside `connections`, so the connection
// layer and the HTTP layer (see configure()) refuse at the same size. The extra routes' long
// workers are added on top, so that followers do not use up the workers meant for short requests.
ConnectionLimits limitsOf(const FrontPanelOptions& options) {
  ConnectionLimits limits = options.connections;
  limits.maxBodyBytes = options.maxBodyBytes;
  // A stream client holds a worker for as long as it follows.
  if (options.routes != nullptr) limits.workers += options.routes->longWorkers();
  return limits;
}

}  // namespace

// The state and handlers behind the public class. Handlers run on the connection layer's threads,
// so what they share needs its own protection. The order of the members matters: `options` must
// come before `sessions`, `loginTries` and `connections`, which are built from it.
struct FrontPanelServer::Impl {
  Impl(PanelBackend& b, ProbeStore& s, FrontPanelOptions o)
      : backend(b),
        store(s),
        options(std::move(o)),
        sessions(options.sessionLifetime, 64, options.sessionMaxAge, [this] { return backend.passwordState(); }),
        loginTries(options.loginPace),
        connections(limitsOf(options), [this](httplib::Stream& stream, bool closeAfter, bool& closed) {
          return server.serve(stream, closeAfter, closed);
        }) {}

  PanelBackend& backend;
  ProbeStore& store;
  // Const after construction, so handlers on several threads read it without a lock.
  const FrontPanelOptions options;
  Sessions sessions;
  WrongTryLimiter loginTries;  // by client address (clientOf)
  // Built while Impl is still being constructed. The entries only capture `this`; none is called
  // until connections are served.
  const std::vector<Route> routes = routeTable();
  PanelHttp server;
  HttpConnections connections;  // after the server, which it serves through
  // Set by start() and read through port() from whatever thread asks, hence atomic.
  std::atomic<int> port{0};

  // Guards `started` only, which marks that a bind has succeeded.
  mutable std::mutex stateMutex;
  bool started = false;

  // Changes made from the page, one at a time: a create (two store steps)
  // or a delete (a version check, then the removal) is never interleaved
  // with another change from a browser.
  std::mutex editMutex;

  std::vector<Route> routeTable();
  void configure();
  void handle(const httplib::Request& req, httplib::Response& res);
  bool hostAllowed(const httplib::Request& req) const;
  bool admitChange(const httplib::Request& req, httplib::Response& res, bool needsSession);
  bool readBody(const httplib::Request& req, httplib::Response& res, json& body);

  void getPage(httplib::Response& res);
  void getStatus(httplib::Response& res);
  void getReadings(const httplib::Request& req, httplib::Response& res);
  void login(const httplib::Request& req, httplib::Response& res);
  void logout(const httplib::Request& req, httplib::Response& res);
  void listProbes(httplib::Response& res);
  void getProbe(int index, httplib::Response& res);
  void createProbe(const httplib::Request& req, httplib::Response& res);
  void changeProbe(int index, const httplib::Request& req, httplib::Response& res);
  void deleteProbe(int index, const httplib::Request& req, httplib::Response& res);
  void getCvdForm(httplib::Response& res);
  void setCvdForm(const httplib::Request& req, httplib::Response& res);

  // The form in which a probe goes to the browser. The version is computed from the probe passed
  // in, and the client sends it back with an edit or delete, where it is compared with the version
  // of the probe then in the store.
  json probeEntry(int index, const Probe& probe) const {
    json entry = probeToJson(probe);
    entry["index"] = index;
    entry["version"] = probeVersion(probe);
    return entry;
  }
};

// The server's own routes, as the header lists them.
std::vector<Route> FrontPanelServer::Impl::routeTable() {
  using Request = httplib::Request;
  using Response = httplib::Response;
  constexpr Admission open = Admission::Open;
  // For changes that need both a page of this server and a live session.
  constexpr Admission change = Admission::OwnPageWithSession;
  // The last argument of each handler is the number taken from {index}; routes without it ignore
  // the argument. A path with several methods has one entry for each handler, and GET and HEAD
  // share one.
  return {
      {"/", "GET, HEAD", open, [this](const Request&, Response& res, int) { getPage(res); }},
      {"/api/status", "GET, HEAD", open, [this](const Request&, Response& res, int) { getStatus(res); }},
      {"/api/readings", "GET, HEAD", open, [this](const Request& req, Response& res, int) { getReadings(req, res); }},
      // Logging in needs no session, only a page of this server.
      {"/api/session", "POST", Admission::OwnPage, [this](const Request& req, Response& res, int) { login(req, res); }},
      {"/api/session", "DELETE", change, [this](const Request& req, Response& res, int) { logout(req, res); }},
      {"/api/probes", "GET, HEAD", open, [this](const Request&, Response& res, int) { listProbes(res); }},
      {"/api/probes", "POST", change, [this](const Request& req, Response& res, int) { createProbe(req, res); }},
      {"/api/probes/{index}", "GET, HEAD", open, [this](const Request&, Response& res, int i) { getProbe(i, res); }},
      {"/api/probes/{index}", "PUT", change,
       [this](const Request& req, Response& res, int i) { changeProbe(i, req, res); }},
      {"/api/probes/{index}", "DELETE", change,
       [this](const Request& req, Response& res, int i) { deleteProbe(i, req, res); }},
      {"/api/cvd-form", "GET, HEAD", open, [this](const Request&, Response& res, int) { getCvdForm(res); }},
      {"/api/cvd-form", "PUT", change, [this](const Request& req, Response& res, int) { setCvdForm(req, res); }},
  };
}

void FrontPanelServer::Impl::configure() {
  server.set_payload_max_length(options.maxBodyBytes);
  // What the answers' Keep-Alive header says; the connection layer keeps it.
  server.set_keep_alive_timeout(
      std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(options.connections.idleTimeout).count()));
  server.set_keep_alive_max_count(options.connections.maxRequestsPerConnection);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    // An exception from a handler ends here as a JSON 500, so it does not pass into the HTTP
    // layer.
    try {
      handle(req, res);
    } catch (...) {
      fail(res, 500, "internal error");
    }
  };
  // The pattern matches every path, which leaves the choice of route to handle() and lets unknown
  // paths get the panel's own answers. httplib sends HEAD requests to the Get handlers too.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  // What the HTTP layer refuses itself (a body over the limit, a request it
  // cannot read) still gets a JSON answer.
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    // The error handler also runs for error answers made by the panel's handlers. Those have a
    // body already and must keep it; otherwise their specific message would be replaced by the
    // general one.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    reply(res, res.status, {{"error", httpProblem(res.status)}});
    return httplib::Server::HandlerResponse::Handled;
  }));
}

void FrontPanelServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  // An HTTP/1.1 request without a Host header is malformed (the HTTP layer
  // also drops header lines it cannot read, such as one without a colon,
  // which can leave a request without its Host).
  if (req.version == "HTTP/1.1" && !req.has_header("Host")) {
    return fail(res, 400, "the request names no Host");
  }
  // A request without a Host (HTTP/1.0) names no foreign site either.
  if (req.has_header("Host") && !hostAllowed(req)) {
    return fail(res, 403, "the page is served only under the server's own address (Host header not accepted)");
  }
  // The extra routes come first, so a path they claim never reaches the panel's own table. Their
  // admission callback always demands a session. It holds `req` and `res` by reference and must
  // not be kept after this call.
  if (options.routes != nullptr && options.routes->handles(req.path))
    return options.routes->handle(req, res, [&] { return admitChange(req, res, true); });
  // The page's own files (the chart library), cached by the browser.
  if (isPanelAsset(req.path)) return servePanelAsset(req, res);
  serveRoute(routes, req, res, [&](bool needsSession) { return admitChange(req, res, needsSession); });
}

// Accepts an IP address, "localhost" or a configured name, without regard to case or port:
// "Panel:8080" matches the configured name "panel". Any IP address will do, because a foreign name
// pointed at this machine arrives in the header as that name. A request without a Host gets false,
// so HTTP/1.0 requests that handle() lets through can read but not change.
bool FrontPanelServer::Impl::hostAllowed(const httplib::Request& req) const {
  if (!req.has_header("Host")) return false;
  std::string host = lower(hostPart(req.get_header_value("Host")));
  if (host == "localhost" || isIpAddress(host)) return true;
  return std::any_of(options.hostNames.begin(), options.hostNames.end(),
                     [&](const std::string& name) { return lower(name) == host; });
}

// A change is taken only from a page of this server: the Host it was sent to
// is one the server knows (a page of a foreign site that has its name
// pointed at this machine is not), an Origin, where the browser sends one,
// is this server's, and it carries the token of a live session.
bool FrontPanelServer::Impl::admitChange(const httplib::Request& req, httplib::Response& res, bool needsSession) {
  // This must hold before the Origin test: a foreign name pointed here would send an Origin that
  // agrees with its own Host, and the comparison alone would accept it.
  if (!hostAllowed(req)) {
    fail(res, 403, "changes are taken only by the server's own address (Host header not accepted)");
    return false;
  }
  if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + req.get_header_value("Host")) {
    fail(res, 403, "changes from a page of another origin are refused");
    return false;
  }
  if (needsSession && !sessions.valid(req.get_header_value(kSessionHeader))) {
    fail(res, 401, "give the probe database password first (no session, or the session has expired)");
    return false;
  }
  return true;
}

// On false the error answer is already in `res`, and the caller must return without touching the
// store.
bool FrontPanelServer::Impl::readBody(const httplib::Request& req, httplib::Response& res, json& body) {
  std::string type = lower(req.get_header_value("Content-Type"));
  // Compares just the 16 characters of "application/json", so that "application/json;
  // charset=utf-8" is accepted too.
  if (type.compare(0, 16, "application/json") != 0) {
    fail(res, 415, "the request body must be JSON (Content-Type: application/json)");
    return false;
  }
  // The last argument turns exceptions off; bad text gives a discarded value, which becomes a 400
  // instead of the handler's general 500.
  body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) {
    fail(res, 400, "the request body is not valid JSON");
    return false;
  }
  if (!body.is_object()) {
    fail(res, 400, "the request body must be a JSON object");
    return false;
  }
  return true;
}

void FrontPanelServer::Impl::getPage(httplib::Response& res) {
  res.status = 200;
  // The page is fetched anew each time, so a browser does not go on with an old page after the
  // server has changed.
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Frame-Options", "DENY");
  // Scripts, styles and connections are limited to this server, with inline scripts and styles
  // allowed. Together with X-Frame-Options this also keeps other sites from showing the page in a
  // frame.
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
                 "connect-src 'self'; frame-ancestors 'none'");
  res.set_content(std::string(kPanelPage), "text/html; charset=utf-8");
}

void FrontPanelServer::Impl::getStatus(httplib::Response& res) {
  uint32_t code = 0;
  bool calibrated = backend.calibrationStatus(code);
  json channels = json::array();
  for (int channel : backend.enabledChannels()) {
    // Asks for one reading. A channel that has none yet is still listed, with "reading" null.
    std::vector<PanelReading> newest = backend.recentReadings(channel, 1);
    channels.push_back(
        {{"channel", channel}, {"reading", newest.empty() ? json(nullptr) : readingJson(newest.back())}});
  }
  // The code is meaningful only without calibration; otherwise 0 is reported, whatever the backend
  // left in `code`.
  json calibration = {{"calibrated", calibrated}, {"code", calibrated ? 0u : code}};
  // An empty text means that the whole calibration is stored; otherwise the text says what is not
  // and goes out as "notStored".
  const std::string unstored = backend.unstoredCalibration();
  calibration["stored"] = unstored.empty();
  if (!unstored.empty()) calibration["notStored"] = unstored;
  // The calibration's details, from the calibration record in force.
  calibration["identification"] = backend.calibrationIdentification();
  json constants = json::array();
  for (const auto& [name, value] : backend.calibrationConstants())
    constants.push_back({{"name", name}, {"value", value}});
  calibration["constants"] = std::move(constants);
  json status = {{"identification", backend.identification()},
                 {"remote", backend.remoteMode()},
                 {"calibration", std::move(calibration)},
                 {"channels", std::move(channels)}};
  // The extra routes add to the finished object, so their entries appear beside the panel's own.
  if (options.routes != nullptr) options.routes->addStatus(status);
  reply(res, 200, status);
}

void FrontPanelServer::Impl::getReadings(const httplib::Request& req, httplib::Response& res) {
  size_t max = options.readingsPerChannel;
  if (req.has_param("max")) {
    std::optional<size_t> given = parseCount(req.get_param_value("max"));
    // Both ends are allowed: 1 and 10000 pass, 0 and 10001 get a 400, and so does text that is not
    // a number.
    if (!given || *given < 1 || *given > kMaxReadings)
      return fail(res, 400, "max must be a whole number from 1 to " + std::to_string(kMaxReadings));
    max = *given;
  }
  std::vector<int> channels = backend.enabledChannels();
  // A given channel narrows the list to one entry; the answer keeps the same shape as for all
  // channels.
  if (req.has_param("channel")) {
    std::optional<size_t> channel = parseCount(req.get_param_value("channel"));
    if (!channel || std::find(channels.begin(), channels.end(), static_cast<int>(*channel)) == channels.end())
      return fail(res, 404, "channel " + req.get_param_value("channel") + " is not measured");
    channels = {static_cast<int>(*channel)};
  }
  json list = json::array();
  for (int channel : channels) {
    json readings = json::array();
    for (const PanelReading& r : backend.recentReadings(channel, max)) readings.push_back(readingJson(r));
    list.push_back({{"channel", channel}, {"readings", std::move(readings)}});
  }
  reply(res, 200, {{"channels", std::move(list)}});
}

void FrontPanelServer::Impl::login(const httplib::Request& req, httplib::Response& res) {
  json body;
  if (!readBody(req, res, body)) return;
  auto password = body.find("password");
  if (password == body.end() || !password->is_string())
    return fail(res, 400, "give the probe database password as \"password\"");
  const std::string client = clientOf(req.remote_addr);
  // Asked before the password is looked at, so a client that must wait learns nothing about its
  // guess. Requests with a malformed body have returned earlier and do not count as tries.
  if (const int64_t wait = loginTries.beginTry(client); wait > 0) {
    // The wait is in microseconds and is rounded up past the next whole second: 2,500,000 gives 3,
    // and exactly 2,000,000 gives 3 as well, so a client that obeys Retry-After does not come back
    // too early.
    const int64_t seconds = wait / 1'000'000 + 1;
    res.set_header("Retry-After", std::to_string(seconds));
    return fail(res, 429, "too many wrong passwords; try again in " + std::to_string(seconds) + " s");
  }
  std::string token;
  std::string text = password->get<std::string>();
  const Sessions::Login result = sessions.login([&] { return backend.checkProbePassword(text); }, token);
  if (result == Sessions::Login::WrongPassword) {
    loginTries.wrongTry(client);
    return fail(res, 401, "the probe database password is not right");
  }
  // Any result other than WrongPassword counts as a right try, even when no token could be made,
  // because the password was not at fault.
  loginTries.rightTry(client);
  if (result == Sessions::Login::NoRandomSource) return fail(res, 503, "no random source for a session token");
  reply(
      res, 200,
      {{"token", token}, {"lifetime", std::chrono::duration_cast<std::chrono::seconds>(sessions.lifetime()).count()}});
}

// The route's admission has already found the token to be that of a live session. The answer is
// 204 without a body.
void FrontPanelServer::Impl::logout(const httplib::Request& req, httplib::Response& res) {
  sessions.logout(req.get_header_value(kSessionHeader));
  res.status = 204;
}

// Reads without editMutex, so probes may come or go between the count and the reads. Indexes start
// at 1.
void FrontPanelServer::Impl::listProbes(httplib::Response& res) {
  int count = 0;
  StoreResult result = store.count(count);
  if (!result.ok()) return failStore(res, result, 0);
  CvdForm form = CvdForm::Abc;
  result = store.cvdForm(form);
  if (!result.ok()) return failStore(res, result, 0);
  json probes = json::array();
  for (int index = 1; index <= count; ++index) {
    Probe probe;
    result = store.read(index, probe);
    if (result.status == StoreStatus::NotFound) break;  // deleted meanwhile
    if (!result.ok()) return failStore(res, result, index);
    probes.push_back(probeEntry(index, probe));
  }
  // "count" is the number of probes really read: if the store counted 5 and the fifth is gone when
  // read, it says 4. It must stay ahead of "probes", since the braced list is evaluated in order
  // and the array is moved from there.
  reply(res, 200,
        {{"count", probes.size()},
         {"cvdForm", std::string(cvdFormName(form))},
         {"probes", std::move(probes)},
         {"choices", probeChoices()}});
}

void FrontPanelServer::Impl::getProbe(int index, httplib::Response& res) {
  Probe probe;
  StoreResult result = store.read(index, probe);
  if (!result.ok()) return failStore(res, result, index);
  reply(res, 200, probeEntry(index, probe));
}

void FrontPanelServer::Impl::createProbe(const httplib::Request& req, httplib::Response& res) {
  json body;
  if (!readBody(req, res, body)) return;
  auto name = body.find("name");
  if (name == body.end() || !name->is_string() || name->get<std::string>().empty())
    return fail(res, 400, "a new probe needs a \"name\"");
  Probe probe = newProbe(name->get<std::string>());
  std::string problem = applyProbeFields(body, probe);
  // Fields are applied first and the probe is then checked as a whole, so values that are allowed
  // singly but do not fit together can be refused. All this happens before the lock, and a bad
  // request does not hold up other edits.
  if (problem.empty()) problem = probeProblem(probe);
  if (!problem.empty()) return fail(res, 400, problem);

  std::lock_guard edit(editMutex);
  // Stays 0 when no probe has the name, which works because indexes start at 1. Should the name be
  // taken by another route between this search and the create, a NameTaken result still ends in a
  // 409.
  int existing = 0;
  StoreResult result = store.find(probe.name, existing);
  if (!result.ok()) return failStore(res, result, 0);
  if (existing != 0) return fail(res, 409, "probe " + std::to_string(existing) + " has that name already");
  // The probe is made whole in one unit: never half made, and no other probe
  // is touched whatever runs meanwhile.
  int index = 0;
  result = store.create(probe, index);
  if (!result.ok()) return failStore(res, result, index);
  reply(res, 201, probeEntry(index, probe));
}

void FrontPanelServer::Impl::changeProbe(int index, const httplib::Request& req, httplib::Response& res) {
  json body;
  if (!readBody(req, res, body)) return;
  auto version = body.find("version");
  if (version == body.end() || !version->is_string())
    return fail(res, 400, "give the \"version\" of the probe as it was read");
  std::string expected = version->get<std::string>();
  Probe written;
  Probe current;
  bool stale = false;
  std::lock_guard edit(editMutex);
  // The version check and the edit both happen inside the store's update, on the probe it hands
  // over, and not on a copy read earlier that might have changed since.
  StoreResult result = store.update(index, [&](Probe& probe) {
    if (probeVersion(probe) != expected) {
      // The flag tells this case from a bad field value, as both return InvalidValue. The probe is
      // copied out so that the 409 answer can show it after the update has ended.
      stale = true;
      current = probe;
      return StoreResult::failure(StoreStatus::InvalidValue, "stale");
    }
    // Works on a copy, and the store's probe is assigned only after both checks pass; a refused
    // edit leaves it as it was. "version" is named separately because it is in the body for the
    // check above and is not a field of the probe.
    Probe edited = probe;
    std::string problem = applyProbeFields(body, edited, {"version"});
    if (problem.empty()) problem = probeProblem(edited);
    if (!problem.empty()) return StoreResult::failure(StoreStatus::InvalidValue, problem);
    probe = written = edited;
    return StoreResult::success();
  });
  // Must come before the general failure test, which would turn a stale version into a 400.
  if (stale) {
    return reply(res, 409,
                 {{"error", "probe " + std::to_string(index) + " was changed since it was read; look at it again"},
                  {"current", probeEntry(index, current)}});
  }
  if (!result.ok()) return failStore(res, result, index);
  // The entry carries the version of the probe as written, which the client can name in its next
  // edit without reading it again.
  reply(res, 200, probeEntry(index, written));
}

void FrontPanelServer::Impl::deleteProbe(int index, const httplib::Request& req, httplib::Response& res) {
  if (!req.has_param("version")) return fail(res, 400, "give the version of the probe as it was read (?version=)");
  // Held from the read to the removal, so that no other edit from a page changes the probe after
  // its version was compared.
  std::lock_guard edit(editMutex);
  Probe probe;
  StoreResult result = store.read(index, probe);
  if (!result.ok()) return failStore(res, result, index);
  if (probeVersion(probe) != req.get_param_value("version")) {
    return reply(res, 409,
                 {{"error", "probe " + std::to_string(index) + " was changed since it was read; look at it again"},
                  {"current", probeEntry(index, probe)}});
  }
  result = store.remove(index);
  if (!result.ok()) return failStore(res, result, index);
  res.status = 204;
}

void FrontPanelServer::Impl::getCvdForm(httplib::Response& res) {
  CvdForm form = CvdForm::Abc;
  StoreResult result = store.cvdForm(form);
  if (!result.ok()) return failStore(res, result, 0);
  reply(res, 200, {{"cvdForm", std::string(cvdFormName(form))}});
}

void FrontPanelServer::Impl::setCvdForm(const httplib::Request& req, httplib::Response& res) {
  json body;
  if (!readBody(req, res, body)) return;
  auto given = body.find("cvdForm");
  std::optional<CvdForm> form;
  // A missing field, a value that is not a string and an unknown name all leave `form` empty and
  // share the one 400 below. No version is asked for here, so the last setting wins.
  if (given != body.end() && given->is_string()) form = cvdFormFromName(given->get<std::string>());
  if (!form) return fail(res, 400, "cvdForm must be \"abc\" or \"abd\"");
  std::lock_guard edit(editMutex);
  StoreResult result = store.setCvdForm(*form);
  if (!result.ok()) return failStore(res, result, 0);
  reply(res, 200, {{"cvdForm", std::string(cvdFormName(*form))}});
}

FrontPanelServer::FrontPanelServer(PanelBackend& backend, ProbeStore& store, FrontPanelOptions options)
    : impl_(std::make_unique<Impl>(backend, store, std::move(options))) {
  // Done here and not in Impl's constructor, when all members exist and no request can arrive yet.
  impl_->configure();
}

// Stops before `impl_` is destroyed, because handlers still running would use members that are
// being torn down. After an explicit stop() this is a second call.
FrontPanelServer::~FrontPanelServer() { stop(); }

bool FrontPanelServer::start(std::string& error) {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.stateMutex);
    // The flag is never cleared, so a server that was stopped cannot be started again. It is set
    // only after a successful bind, so a failed start does not count.
    if (d.started) {
      error = "the front panel server was started before";
      return false;
    }
  }
  std::string reason;
  if (!d.connections.bind(d.options.address, d.options.port, reason)) {
    error = "cannot listen on " + d.options.address + " port " + std::to_string(d.options.port) +
            " (in use, or not an address of this machine)";
    return false;
  }
  // Read back from the connection layer because the option may be 0, in which case the system
  // chose the port.
  d.port = d.connections.port();
  {
    std::lock_guard lock(d.stateMutex);
    d.started = true;
  }
  // Must come before connections are accepted; otherwise a streamed answer to an early request
  // would find the server not serving and end at once.
  d.server.startServing();
  d.connections.start();
  return true;
}

void FrontPanelServer::stop() {
  // Marked as not serving first, so that streamed answers end. The wait in connections.stop()
  // could otherwise last as long as a client follows a stream.
  impl_->server.shutDown();
  impl_->connections.stop();
}

bool FrontPanelServer::running() const { return impl_->connections.running(); }

int FrontPanelServer::port() const { return impl_->port; }

std::string FrontPanelServer::url() const {
  const std::string& address = impl_->options.address;
  std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  return "http://" + host + ":" + std::to_string(port()) + "/";
}

}  // namespace varnex::host::web
