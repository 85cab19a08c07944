// The front panel's page, its read-only API, the password session and what
// it does with requests it cannot serve.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "PanelFixture.h"
#include "support/PollUntil.h"

namespace varnex::host::web::testing {
namespace {

using namespace std::chrono_literals;

// Sends `bytes` on a fresh connection, closes the sending side (unless
// told to keep it open) and returns whatever comes back until the server
// closes (or `limit` passes). The server may drop the answer to a client
// that has closed its sending side by the time the answer is ready.
std::string rawExchange(int port, const std::string& bytes, std::chrono::milliseconds limit = 20s,
                        bool closeSendingSide = true, const char* source = nullptr) {
  // Each failure before sending returns a text in angle brackets. It cannot be mistaken for an
  // HTTP answer, so the callers' comparisons fail and show the reason.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "<no socket>";
  // The source address has to be bound before connect, which would otherwise choose one itself.
  // Port 0 leaves the port to the kernel.
  if (source != nullptr) {  // a loopback address of the client's own
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // inet_pton returns 1 only for a well-formed address; 0 means the text could not be read.
    if (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      close(fd);
      return "<no source address>";
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return "<no connection>";
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, so the loop goes on from `sent`. When the server
    // closes early the loop stops, and the answer it may have sent before closing is still read
    // below.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  // Shutting down only the write side tells the server that no more will come, while the answer
  // can still be read.
  if (closeSendingSide) shutdown(fd, SHUT_WR);
  std::string answer;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Each wait is at most 100 ms so that the deadline is looked at again; the call can overrun
    // `limit` by about that much.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

// The names the tests use without declaring them, such as server, client, backend, store, login
// and putJson, are inherited from the fixture.
class FrontPanel : public PanelFixture {};

TEST_F(FrontPanel, ServesThePageWithItsScriptAndPlot) {
  auto reply = client->Get("/");
  // The result is empty when no answer came at all, so it is checked before anything is read
  // through it.
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(reply->body.find("<title>Varnex front panel</title>"), std::string::npos);
  EXPECT_NE(reply->body.find("/api/status"), std::string::npos);
  // The page loads nothing from elsewhere: the chart library comes from the
  // server, under paths that name its version.
  EXPECT_EQ(reply->body.find("src=\"http"), std::string::npos);
  EXPECT_EQ(reply->body.find("href=\"http"), std::string::npos);
  EXPECT_NE(reply->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
  // The matches hold iterators into reply->body, so that string must stay alive and unchanged
  // while they are used. The Case entries below copy the captured paths out.
  std::smatch script, style;
  ASSERT_TRUE(std::regex_search(reply->body, script, std::regex("<script src=\"(/assets/uplot-[0-9.]+\\.min\\.js)\"")))
      << reply->body.substr(0, 600);
  ASSERT_TRUE(std::regex_search(reply->body, style, std::regex("href=\"(/assets/uplot-[0-9.]+\\.min\\.css)\"")));
  struct Case {
    std::string path, type, opening;
  };
  for (const Case& c : {Case{script[1], "text/javascript; charset=utf-8", "uPlot"},
                        Case{style[1], "text/css; charset=utf-8", ".uplot"}}) {
    auto asset = client->Get(c.path);
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(asset->status, 200) << c.path;
    EXPECT_EQ(asset->get_header_value("Content-Type"), c.type);
    // 31536000 seconds are 365 days, and "immutable" tells browsers not to ask again in that time.
    // That only works because a path with a version in it always stands for the same content.
    EXPECT_EQ(asset->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
    // The opening may stand anywhere in the first 400 bytes, so a comment ahead of the code does
    // no harm.
    EXPECT_NE(asset->body.substr(0, 400).find(c.opening), std::string::npos) << asset->body.substr(0, 100);
    // An asset's path is known but read-only, so a POST gets 405 and not 404.
    auto posted = client->Post(c.path, "x", "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 405);
  }
  // The server has to match the whole name: a well-formed path with another version must not
  // deliver the current library under the wrong name.
  auto other = client->Get("/assets/uplot-0.0.1.min.js");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
}

TEST_F(FrontPanel, StatusShowsWhatTheInstrumentSays) {
  struct Case {
    bool remote;
    uint32_t calibrationCode;
    bool calibrated;
    uint32_t shownCode;
  };
  // Only 0x3FF, the ten low bits set and no others, counts as calibrated, and it is shown as code
  // 0. One bit fewer (0x1FF) or more bits (0xFFFF) is uncalibrated, and the code is shown as it
  // is.
  const Case cases[] = {{false, 0x3FF, true, 0}, {true, 0x1FF, false, 0x1FF}, {false, 0xFFFF, false, 0xFFFF}};
  // Status shows only the latest reading of a channel, so of these two the one at time 1001 is
  // expected.
  backend.addReading(1, 20.5, "C", 1000.0);
  backend.addReading(1, 21.25, "C", 1001.0);
  // Channel 3 is enabled but has no reading: it must be listed with a null reading and not left
  // out. Channel 2 has neither and does not appear, which makes two channels in all.
  backend.enable(3);
  for (const Case& c : cases) {
    backend.setRemote(c.remote);
    backend.setCalibrationCode(c.calibrationCode);
    json status = bodyOf(client->Get("/api/status"));
    ASSERT_TRUE(status.is_object());
    EXPECT_EQ(status["identification"], "Varnex,Test Bench,12345,4.0.0");
    EXPECT_EQ(status["remote"], c.remote);
    EXPECT_EQ(status["calibration"]["calibrated"], c.calibrated);
    EXPECT_EQ(status["calibration"]["code"], c.shownCode);
    ASSERT_EQ(status["channels"].size(), 2u);
    EXPECT_EQ(status["channels"][0]["channel"], 1);
    EXPECT_EQ(status["channels"][0]["reading"], (json{{"value", 21.25}, {"unit", "C"}, {"time", 1001.0}}));
    EXPECT_EQ(status["channels"][1]["channel"], 3);
    EXPECT_TRUE(status["channels"][1]["reading"].is_null());
  }
}

TEST_F(FrontPanel, ReadingsComeOldestFirstAndAsFewAsAsked) {
  for (int i = 0; i < 5; ++i) backend.addReading(1, 10.0 + i, "K", 100.0 + i);
  // The single reading on a second channel shows that `max` counts per channel: with max=2 channel
  // 1 keeps its newest two, 13 and 14, and channel 2 still has its one.
  backend.addReading(2, 4.0, "mA", 200.0);
  struct Case {
    std::string query;
    int status;
    std::vector<std::pair<int, std::vector<double>>> values;  // by channel
  };
  // A channel that is unknown or not a number is a 404, a `max` below 1 a 400. The last query has
  // 20 nines, more than 64 bits can hold, and must be refused rather than wrapped or cut.
  const Case cases[] = {
      {"", 200, {{1, {10, 11, 12, 13, 14}}, {2, {4}}}},
      {"?max=2", 200, {{1, {13, 14}}, {2, {4}}}},
      {"?channel=2", 200, {{2, {4}}}},
      {"?channel=1&max=1", 200, {{1, {14}}}},
      {"?channel=7", 404, {}},
      {"?channel=one", 404, {}},
      {"?max=0", 400, {}},
      {"?max=-3", 400, {}},
      {"?max=99999999999999999999", 400, {}},
  };
  for (const Case& c : cases) {
    auto reply = client->Get("/api/readings" + c.query);
    ASSERT_TRUE(reply) << c.query;
    EXPECT_EQ(reply->status, c.status) << c.query;
    json body = bodyOf(reply);
    if (c.status != 200) {
      EXPECT_TRUE(body["error"].is_string()) << c.query;
      // An error answer has no channels to compare.
      continue;
    }
    ASSERT_EQ(body["channels"].size(), c.values.size()) << c.query;
    for (size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(body["channels"][i]["channel"], c.values[i].first) << c.query;
      std::vector<double> got;
      // The values are gathered in the order they came, so the comparison checks the order as well
      // as the number.
      for (const json& r : body["channels"][i]["readings"]) got.push_back(r["value"].get<double>());
      EXPECT_EQ(got, c.values[i].second) << c.query;
    }
  }
}

TEST_F(FrontPanel, TheRightPasswordGivesAFreshTokenAndTheWrongOneNothing) {
  const std::string first = login();
  const std::string second = login();
  // The token is 64 lowercase hexadecimal digits, which write out 32 bytes.
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{64}"))) << first;
  EXPECT_NE(first, second);

  const std::string wrong = "not-the-password-4711";
  auto refused = client->Post("/api/session", json{{"password", wrong}}.dump(), "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_FALSE(bodyOf(refused).contains("token"));
  EXPECT_EQ(refused->body.find(wrong), std::string::npos) << "the password must not be echoed";
  // Not even an accepted password may come back in the answer.
  auto right = client->Post("/api/session", json{{"password", kPassword}}.dump(), "application/json");
  ASSERT_TRUE(right);
  EXPECT_EQ(right->body.find(kPassword), std::string::npos);
}

TEST_F(FrontPanel, ChangesNeedALiveSession) {
  const std::string token = login();
  const json cvd = {{"cvdForm", "abd"}};
  struct Case {
    std::string token;
    int status;
  };
  // The third token has the right length and valid digits, so its form cannot be what gets it
  // refused; the server has to know the token. The live one comes last and proves that the same
  // change is otherwise accepted.
  const Case cases[] = {{"", 401}, {"0123", 401}, {std::string(64, 'a'), 401}, {token, 200}};
  for (const Case& c : cases) {
    auto reply = putJson("/api/cvd-form", cvd, c.token);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << c.token;
  }
  auto out = client->Delete("/api/session", session(token));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 204);
  // The same token worked in the last case above, so only the logout can explain the refusal.
  auto after = putJson("/api/cvd-form", cvd, token);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 401) << "a token is dead after logging out";
}

TEST_F(FrontPanel, ASessionEndsWhenUnusedForItsLifetime) {
  FrontPanelOptions options;
  options.sessionLifetime = 400ms;
  startServer(options);
  const std::string token = login();
  const json cvd = {{"cvdForm", "abc"}};
  // Used every 100 ms it stays alive past its lifetime...
  for (int i = 0; i < 6; ++i) {
    // Six waits of 100 ms make 600 ms, more than the lifetime of 400 ms, while each gap alone is
    // well below it. The session survives only if every use starts the lifetime anew.
    std::this_thread::sleep_for(100ms);
    auto reply = putJson("/api/cvd-form", cvd, token);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << i;
  }
  // ...and left alone it dies.
  std::this_thread::sleep_for(900ms);
  // After 900 ms without use, more than twice the lifetime, the token is refused.
  auto reply = putJson("/api/cvd-form", cvd, token);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 401);
}

TEST_F(FrontPanel, ASessionEndsWhenThePasswordsChange) {
  const std::string token = login();
  const json cvd = {{"cvdForm", "abc"}};
  ASSERT_EQ(putJson("/api/cvd-form", cvd, token)->status, 200);
  backend.setPassword("after-a-reset");
  // This request has to come before the password is put back: it meets the session while another
  // password is in force.
  EXPECT_EQ(putJson("/api/cvd-form", cvd, token)->status, 401);
  backend.setPassword(kPassword);
  // With the old password back, a mere comparison with the one used at login would let the token
  // in again.
  EXPECT_EQ(putJson("/api/cvd-form", cvd, token)->status, 401) << "an ended session stays ended";
  EXPECT_EQ(putJson("/api/cvd-form", cvd, login())->status, 200);
}

TEST_F(FrontPanel, ASessionEndsAtItsMaximumAgeHoweverOftenUsed) {
  FrontPanelOptions options;
  // Ten minutes without use cannot pass during the test, so a 401 here can only come from the
  // maximum age.
  options.sessionLifetime = std::chrono::minutes(10);
  options.sessionMaxAge = 300ms;
  startServer(options);
  const std::string token = login();
  const json cvd = {{"cvdForm", "abc"}};
  ASSERT_EQ(putJson("/api/cvd-form", cvd, token)->status, 200);
  // Used all the time, it still ends.
  EXPECT_TRUE(test::eventually([&] { return putJson("/api/cvd-form", cvd, token)->status == 401; }));
  // The age belongs to a session and not to the server: a new login starts from zero.
  EXPECT_EQ(putJson("/api/cvd-form", cvd, login())->status, 200);
}

TEST_F(FrontPanel, EveryRequestUnderAForeignHostNameIsRefused) {
  const std::string port = std::to_string(server->port());
  struct Case {
    std::string path;
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"/api/status", "127.0.0.1:" + port, 200},
      {"/api/probes", "localhost:" + port, 200},
      {"/api/readings", "[::1]:" + port, 200},
      {"/", "attacker.example:" + port, 403},
      {"/api/status", "attacker.example:" + port, 403},
      {"/api/probes", "attacker.example", 403},
      {"/api/probes/1", "127.0.0.1.attacker.example:" + port, 403},
      {"/api/cvd-form", "LOCALHOST.:" + port, 403},
  };
  for (const Case& c : cases) {
    auto reply = client->Get(c.path, {{"Host", c.host}});
    ASSERT_TRUE(reply) << c.host;
    EXPECT_EQ(reply->status, c.status) << c.path << " under " << c.host;
    if (c.status == 403) {
      // The refusal must not reveal anything of the page or the probes.
      EXPECT_EQ(reply->body.find("probe"), std::string::npos) << reply->body;
    }
  }
}

TEST_F(FrontPanel, WrongPasswordsInARowMakeTheClientWait) {
  FrontPanelOptions options;
  // Two wrong passwords cost nothing. The third is still checked and answered 401, but starts a
  // wait of 600000 ms, ten minutes, which cannot run out during the test.
  options.loginPace.freeTries = 2;
  options.loginPace.firstDelayMs = 600000;
  startServer(options);
  for (int i = 0; i < 3; ++i) {
    auto reply =
        client->Post("/api/session", json{{"password", "guess" + std::to_string(i)}}.dump(), "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401);
  }
  // The right password is refused as well while the wait lasts, so the answer does not tell
  // whether a guess was right.
  auto locked = client->Post("/api/session", json{{"password", kPassword}}.dump(), "application/json");
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->status, 429);
  EXPECT_FALSE(locked->get_header_value("Retry-After").empty());
  EXPECT_EQ(backend.passwordChecks.load(), 3) << "a login during the wait is not checked at all";
}

TEST_F(FrontPanel, AShortWaitPassesAndTheRightPasswordWorksAgain) {
  FrontPanelOptions options;
  // With one free try the second wrong password starts the wait of 300 ms. The right password
  // below has to be sent within that time to meet the 429.
  options.loginPace.freeTries = 1;
  options.loginPace.firstDelayMs = 300;
  startServer(options);
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(client->Post("/api/session", R"({"password":"x"})", "application/json")->status, 401);
  EXPECT_EQ(client->Post("/api/session", json{{"password", kPassword}}.dump(), "application/json")->status, 429);
  // Twice the wait, to leave a margin on a slow machine.
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(login().empty());
}

// The HTTP status of a login with `password` from the loopback address
// `source`.
int loginStatusFrom(const char* source, int port, const std::string& password) {
  const std::string body = json{{"password", password}}.dump();
  // "Connection: close" lets rawExchange return as soon as the answer is complete instead of
  // waiting out its 20 s.
  const std::string request = "POST /api/session HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
  // The sending side stays open, as the server may drop the answer to a client that has closed it.
  const std::string answer = rawExchange(port, request, 20s, false, source);
  std::smatch status;
  // Zero is no HTTP status, so a failed connection or a garbled answer never equals an expected
  // one.
  if (!std::regex_search(answer, status, std::regex("^HTTP/1\\.1 (\\d{3})"))) return 0;
  return std::stoi(status[1].str());
}

// One client's wrong passwords make only that client wait: another address
// logs in with the right password at once.
TEST_F(FrontPanel, OneClientsWrongPasswordsMakeOnlyThatClientWait) {
  FrontPanelOptions options;
  options.loginPace.freeTries = 2;
  options.loginPace.firstDelayMs = 600000;
  startServer(options);
  const int port = server->port();
  // Every call opens a new connection, so the count of wrong passwords has to go by address and
  // not by connection.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(loginStatusFrom("127.0.0.2", port, "guess"), 401);
  EXPECT_EQ(loginStatusFrom("127.0.0.2", port, kPassword), 429);
  EXPECT_EQ(loginStatusFrom("127.0.0.3", port, kPassword), 200);
  // Another client's successful login must not end the first one's wait.
  EXPECT_EQ(loginStatusFrom("127.0.0.2", port, kPassword), 429);
}

TEST_F(FrontPanel, RequestsItCannotServeGetAClearErrorAndChangeNothing) {
  const std::string token = login();
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    std::string body;
    std::string contentType;
    int status;
  };
  // The 60000 brackets stay below the size limit, as the expected 400 and not 413 shows, so they
  // reach the JSON check. A parser that calls itself once per level could run out of stack at a
  // depth of 30000.
  const std::string nested = std::string(30000, '[') + std::string(30000, ']');
  // All cases carry a live session, so none is refused for lack of one. The body of a little over
  // 70 * 1024 = 71680 bytes is over the size limit and gets 413 before its JSON, which is well
  // formed, matters.
  const Case cases[] = {
      {"unknown path", "GET", "/nothing/here", "", "", 404},
      {"probe index not a number", "GET", "/api/probes/abc", "", "", 404},
      {"probe index zero", "GET", "/api/probes/0", "", "", 404},
      {"probe index too large", "GET", "/api/probes/9999", "", "", 404},
      {"path past the api", "GET", "/api/probes/1/extra", "", "", 404},
      {"long path", "GET", "/" + std::string(7000, 'a'), "", "", 404},
      {"status is read only", "POST", "/api/status", "{}", "application/json", 405},
      {"page is read only", "DELETE", "/", "", "", 405},
      {"patch is not served", "PATCH", "/api/probes/1", "{}", "application/json", 405},
      {"session cannot be read", "GET", "/api/session", "", "", 405},
      {"malformed JSON", "POST", "/api/probes", "{\"name\": ", "application/json", 400},
      {"JSON that is not an object", "POST", "/api/probes", "[1, 2]", "application/json", 400},
      {"JSON text not UTF-8", "POST", "/api/probes", "{\"name\": \"\xff\xfe\"}", "application/json", 400},
      {"deeply nested JSON", "POST", "/api/probes", nested, "application/json", 400},
      {"body not JSON", "POST", "/api/probes", "name=x", "application/x-www-form-urlencoded", 415},
      {"body too large", "POST", "/api/probes", "{\"name\":\"" + std::string(70 * 1024, 'x') + "\"}",
       "application/json", 413},
      {"password not a text", "POST", "/api/session", "{\"password\": 4711}", "application/json", 400},
      {"password missing", "POST", "/api/session", "{}", "application/json", 400},
      {"edit without a version", "PUT", "/api/probes/1", "{\"name\":\"a\"}", "application/json", 400},
      {"delete without a version", "DELETE", "/api/probes/1", "", "", 400},
      {"cvd form unknown", "PUT", "/api/cvd-form", "{\"cvdForm\":\"xyz\"}", "application/json", 400},
  };
  for (const Case& c : cases) {
    // Building the request by hand lets one loop send any method, with or without a body and
    // content type.
    httplib::Request request;
    request.method = c.method;
    request.path = c.path;
    request.headers = session(token);
    request.body = c.body;
    // An empty type in the table means that the header is left out, not sent empty.
    if (!c.contentType.empty()) request.set_header("Content-Type", c.contentType);
    auto reply = client->send(request);
    ASSERT_TRUE(reply) << c.name << ": " << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, c.status) << c.name << ": " << reply->body.substr(0, 200);
    json body = bodyOf(reply);
    // Every refusal has to be a JSON object with a text in "error", whichever check it failed.
    ASSERT_TRUE(body.is_object()) << c.name;
    EXPECT_TRUE(body["error"].is_string() && !body["error"].get<std::string>().empty()) << c.name;
    if (c.status == 405) {
      // HTTP requires a 405 to name the allowed methods in Allow.
      EXPECT_FALSE(reply->get_header_value("Allow").empty()) << c.name;
    }
  }
  EXPECT_EQ(probeCount(), 0);
  // The variable starts with the other value, so a call that reports success without filling it in
  // would fail the comparison below.
  CvdForm form = CvdForm::Abd;
  ASSERT_TRUE(store.cvdForm(form).ok());
  EXPECT_EQ(form, CvdForm::Abc);
  EXPECT_EQ(client->Get("/api/status")->status, 200);
}

// OPTIONS names the methods of each path, in the order 405 lists them too.
TEST_F(FrontPanel, EachPathAnswersOptionsWithItsMethods) {
  // The lists are compared as text, so their order counts.
  expectAllowed({
      {"/", "GET, HEAD"},
      {"/api/status", "GET, HEAD"},
      {"/api/readings", "GET, HEAD"},
      {"/api/session", "POST, DELETE"},
      {"/api/probes", "GET, HEAD, POST"},
      {"/api/probes/12", "GET, HEAD, PUT, DELETE"},
      {"/api/cvd-form", "GET, HEAD, PUT"},
  });
  auto patch = client->Patch("/api/cvd-form", "{}", "application/json");
  ASSERT_TRUE(patch);
  EXPECT_EQ(patch->status, 405);
  EXPECT_EQ(patch->get_header_value("Allow"), "GET, HEAD, PUT");
  // The message repeats the list of the Allow header, so a method added to this path changes both,
  // and the OPTIONS answer above.
  EXPECT_EQ(bodyOf(patch)["error"], "PATCH is not allowed on /api/cvd-form (allowed: GET, HEAD, PUT)");
}

TEST_F(FrontPanel, GarbageOnTheWireIsAnsweredOrDroppedAndTheServerGoesOn) {
  // rawExchange closes its sending side after the bytes, so a request that promises more body than
  // it sends meets an end of input and not an endless wait. The binary case gives its length, 5,
  // because its first byte is a NUL, which would otherwise end the string at once.
  const std::string cases[] = {
      "",
      "\r\n\r\n",
      "GARBAGE\r\n\r\n",
      std::string("\x00\x01\x02\xff\xfe", 5),
      "GET\r\n\r\n",
      "GET / HTTP/9.9\r\n\r\n",
      "BREW /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "GET /api/status HTTP/1.1\r\nno colon here\r\n\r\n",
      "POST /api/probes HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999999\r\n\r\n{",
      "POST /api/probes HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -5\r\n\r\n",
      "POST /api/probes HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "GET /" + std::string(20000, 'x') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
  };
  for (const std::string& garbage : cases) {
    std::string answer = rawExchange(server->port(), garbage);
    // Silence is allowed, as the server may just drop the connection. If it does answer, it must
    // be with a 4xx; a 200 or a 5xx fails.
    if (!answer.empty()) {
      EXPECT_TRUE(answer.rfind("HTTP/1.1 4", 0) == 0) << garbage.substr(0, 60) << " -> " << answer.substr(0, 60);
    }
    // An ordinary request after each case shows at once which input did harm, if one did.
    auto reply = client->Get("/api/status");
    ASSERT_TRUE(reply) << "after " << garbage.substr(0, 60);
    EXPECT_EQ(reply->status, 200);
  }
  EXPECT_EQ(probeCount(), 0);
}

TEST_F(FrontPanel, AnHttp11RequestWithoutAHostIsRefused) {
  struct Case {
    std::string request;
    std::string statusLine;
  };
  // The line without a colon does not make up for the missing Host. The HTTP/1.0 request needs no
  // "Connection: close", since closing after the answer is the default there.
  const Case cases[] = {
      {"GET /api/status HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /api/status HTTP/1.1\r\nno colon here\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 "},
      {"GET /api/status HTTP/1.0\r\n\r\n", "HTTP/1.1 200 "},  // no Host before HTTP/1.1
  };
  for (const Case& c : cases) {
    // The sending side stays open so that the answer is sure to be sent; here silence would be a
    // failure.
    const std::string answer = rawExchange(server->port(), c.request, 20s, false);
    EXPECT_EQ(answer.substr(0, c.statusLine.size()), c.statusLine) << c.request;
  }
}

TEST_F(FrontPanel, ChangesFromAnotherOriginOrHostNameAreRefused) {
  const std::string token = login();
  const std::string ownHost = "127.0.0.1:" + std::to_string(server->port());
  struct Case {
    std::string name;
    httplib::Headers headers;
    int status;
  };
  // In the case of a foreign host name with its own origin the two headers agree, so comparing
  // them with each other is not enough: the name itself has to be an accepted one. The port is not
  // held against the server's own, as 8080 is expected to pass whatever port was bound. "null" is
  // what browsers send for an origin they do not disclose.
  const Case cases[] = {
      {"own origin", {{"Origin", "http://" + ownHost}}, 200},
      {"no origin (a script)", {}, 200},
      {"foreign origin", {{"Origin", "http://attacker.example"}}, 403},
      {"opaque origin", {{"Origin", "null"}}, 403},
      {"foreign host name", {{"Host", "attacker.example:8080"}}, 403},
      {"foreign host name with its own origin",
       {{"Host", "attacker.example:8080"}, {"Origin", "http://attacker.example:8080"}},
       403},
      {"localhost", {{"Host", "localhost:8080"}, {"Origin", "http://localhost:8080"}}, 200},
      {"IPv6 loopback", {{"Host", "[::1]:8080"}}, 200},
  };
  for (const Case& c : cases) {
    httplib::Headers headers = c.headers;
    // With a live token in every case, a 403 can only come from the headers under test.
    headers.emplace("X-Varnex-Session", token);
    auto reply = client->Put("/api/cvd-form", headers, R"({"cvdForm":"abd"})", "application/json");
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name << ": " << reply->body;
  }
  // The password is not even tried from a foreign page.
  int checks = backend.passwordChecks.load();
  // The password sent is the right one, so only the Origin explains the refusal. From here on the
  // local `login` hides the fixture's function of that name.
  auto login = client->Post("/api/session", {{"Origin", "http://attacker.example"}},
                            json{{"password", kPassword}}.dump(), "application/json");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 403);
  // The comparison is with the count taken just before, since the login at the start of the test
  // has its own check.
  EXPECT_EQ(backend.passwordChecks.load(), checks);
}

TEST_F(FrontPanel, HostNamesGivenInTheOptionsMayChange) {
  FrontPanelOptions options;
  options.hostNames = {"LabPC"};
  startServer(options);
  const std::string token = login();
  // The option says "LabPC" and the request "labpc:8080": case does not matter, and the port is
  // not part of the name.
  auto reply = client->Put("/api/cvd-form", {{"Host", "labpc:8080"}, {"X-Varnex-Session", token}},
                           R"({"cvdForm":"abd"})", "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

TEST_F(FrontPanel, StopsPromptlyWithIdleAndHalfSentConnections) {
  // One connection kept alive after a request, one that never finishes its
  // request.
  auto idle = makeClient();
  idle->set_keep_alive(true);
  ASSERT_EQ(idle->Get("/api/status")->status, 200);
  // The request breaks off in the middle of the Host header. The port is copied into the lambda
  // when the thread is made, so the thread does not touch the server while it is being stopped.
  std::thread halfSent([port = server->port()] { rawExchange(port, "GET /api/status HTTP/1.1\r\nHo", 1s); });
  // Gives the server time to accept the half-sent request; otherwise stop() might not meet it at
  // all.
  std::this_thread::sleep_for(50ms);
  auto begin = std::chrono::steady_clock::now();
  server->stop();
  auto took = std::chrono::steady_clock::now() - begin;
  // Joined after the time was taken, so that the thread's own limit of up to 1 s does not count,
  // and before any check that could leave the test.
  halfSent.join();
  EXPECT_LT(took, 20s);
  EXPECT_FALSE(server->running());
  EXPECT_FALSE(makeClient()->Get("/api/status")) << "nothing listens after stop";
}

TEST_F(FrontPanel, StartAndStopAtOnceNeverHangs) {
  FrontPanelOptions options;
  // Port 0 lets the system pick a free port, so these servers do not collide with the fixture's,
  // which is still running.
  options.port = 0;
  for (int i = 0; i < 20; ++i) {
    FrontPanelServer quick(backend, store, options);
    std::string error;
    ASSERT_TRUE(quick.start(error)) << error;
    // No pause after start: stop() may come before the server's threads have got going, and
    // repeating it 20 times gives that order a chance to occur.
    quick.stop();
    EXPECT_FALSE(quick.running());
  }
}

TEST_F(FrontPanel, APortInUseIsReportedNotServed) {
  FrontPanelOptions options;
  // The fixture's server still holds this port, so the second one cannot bind it.
  options.port = server->port();
  FrontPanelServer second(backend, store, options);
  std::string error;
  EXPECT_FALSE(second.start(error));
  // The message has to name the port, so that the user can see which one is taken.
  EXPECT_NE(error.find(std::to_string(server->port())), std::string::npos) << error;
  EXPECT_FALSE(second.running());
  // The failed start must leave the running server, which shares the backend and the store, as it
  // was.
  EXPECT_EQ(client->Get("/api/status")->status, 200);
}

TEST_F(FrontPanel, UrlNamesTheBoundAddressAndPort) {
  // The address must carry the port the server really listens on.
  EXPECT_EQ(server->url(), "http://127.0.0.1:" + std::to_string(server->port()) + "/");
}

}  // namespace
}  // namespace varnex::host::web::testing
