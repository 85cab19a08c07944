/*
 * Runs a real FrontPanelServer inside the test process, so that tests talk to it over HTTP while
 * changing the instrument and the probes behind it directly. The test writes through the backend's
 * setters and the server reads the same values through the PanelBackend overrides, with one mutex
 * between them. SetUp starts a server with default options; a test that needs other options or
 * another store calls startServer again, which replaces both server and client. Requests that
 * change probes carry the token from login in a header.
 */
#pragma once
// A front panel server on a free loopback port with a fake instrument behind
// it and a probe store in memory, and an HTTP client pointed at it.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "probedb/MemoryProbeStore.h"
#include "web/FrontPanelServer.h"

namespace varnex::host::web::testing {

using nlohmann::json;

// Setters and overrides take the same lock, so a test may change the instrument while requests are
// being handled. The overrides return copies, so no reference to guarded state outlives the lock.
class FakeBackend final : public PanelBackend {
 public:
  std::string identification() override {
    std::lock_guard lock(mutex_);
    return identification_;
  }
  bool remoteMode() override {
    std::lock_guard lock(mutex_);
    return remote_;
  }
  // Fills `code` in both cases; only exactly 0x3FF counts as calibrated, so 0x1FF gives false with
  // the code still reported.
  bool calibrationStatus(uint32_t& code) override {
    std::lock_guard lock(mutex_);
    code = calibrationCode_;
    return calibrationCode_ == 0x3FF;
  }
  // Counted before the comparison, so wrong guesses are included.
  bool checkProbePassword(std::string_view password) override {
    passwordChecks.fetch_add(1);
    std::lock_guard lock(mutex_);
    return password == password_;
  }
  std::string passwordState() override {
    std::lock_guard lock(mutex_);
    return password_;
  }
  // In ascending order, being a map's keys; a channel enabled without readings is listed too.
  std::vector<int> enabledChannels() override {
    std::lock_guard lock(mutex_);
    std::vector<int> channels;
    for (const auto& [channel, readings] : readings_) channels.push_back(channel);
    return channels;
  }
  std::vector<PanelReading> recentReadings(int channel, size_t max) override {
    std::lock_guard lock(mutex_);
    auto it = readings_.find(channel);
    if (it == readings_.end()) return {};
    const std::vector<PanelReading>& all = it->second;
    // The newest `max`, oldest first: of 5 readings with max 2, first is 3 and the last two are
    // returned. Comparing before subtracting keeps the unsigned difference from wrapping.
    size_t first = all.size() > max ? all.size() - max : 0;
    return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
  }

  void setIdentification(std::string text) {
    std::lock_guard lock(mutex_);
    identification_ = std::move(text);
  }
  void setRemote(bool on) {
    std::lock_guard lock(mutex_);
    remote_ = on;
  }
  void setCalibrationCode(uint32_t code) {
    std::lock_guard lock(mutex_);
    calibrationCode_ = code;
  }
  void setPassword(std::string text) {
    std::lock_guard lock(mutex_);
    password_ = std::move(text);
  }
  // Enables the channel (with no reading when `value` is left out).
  void enable(int channel) {
    std::lock_guard lock(mutex_);
    // operator[] makes an empty entry for a new channel and leaves the readings of an existing one
    // alone.
    readings_[channel];
  }
  // Enables the channel as well. Readings stay in call order and are not sorted by time, so add
  // the newest last.
  void addReading(int channel, double value, std::string unit, double time) {
    std::lock_guard lock(mutex_);
    readings_[channel].push_back({channel, value, std::move(unit), time});
  }

  std::atomic<int> passwordChecks{0};

 private:
  std::mutex mutex_;
  std::string identification_ = "Varnex,Test Bench,12345,4.0.0";
  bool remote_ = false;
  uint32_t calibrationCode_ = 0x3FF;
  std::string password_ = "probe-secret";
  std::map<int, std::vector<PanelReading>> readings_;
};

// Must equal the backend's initial password_; after setPassword with another text, login no longer
// succeeds.
inline constexpr const char* kPassword = "probe-secret";

// `reply` as JSON, or a discarded value when it is not JSON.
inline json bodyOf(const httplib::Result& reply) {
  return reply ? json::parse(reply->body, nullptr, false) : json(json::value_t::discarded);
}

class PanelFixture : public ::testing::Test {
 protected:
  void SetUp() override { startServer({}); }
  void TearDown() override {
    client.reset();
    // There is no server when a derived SetUp skipped the test before starting one.
    if (server) server->stop();
  }

  void startServer(FrontPanelOptions options) { startServer(options, store); }
  void startServer(FrontPanelOptions options, ProbeStore& probes) {
    client.reset();
    server.reset();
    // Port 0 lets the system choose a free port; the client is then built from server->port().
    options.port = 0;
    server = std::make_unique<FrontPanelServer>(backend, probes, options);
    std::string error;
    ASSERT_TRUE(server->start(error)) << error;
    ASSERT_GT(server->port(), 0);
    client = makeClient();
  }

  std::unique_ptr<httplib::Client> makeClient() const {
    auto made = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    made->set_connection_timeout(std::chrono::seconds(10));
    made->set_read_timeout(std::chrono::seconds(30));
    made->set_write_timeout(std::chrono::seconds(30));
    return made;
  }

  // A session token for the right password.
  std::string login(httplib::Client& with) {
    auto reply = with.Post("/api/session", json{{"password", kPassword}}.dump(), "application/json");
    EXPECT_TRUE(reply);
    // Failures here are non-fatal and give an empty token, as ASSERT macros cannot be used in a
    // function that returns a value.
    if (!reply) return {};
    EXPECT_EQ(reply->status, 200) << reply->body;
    json body = bodyOf(reply);
    return body.is_object() && body.contains("token") && body["token"].is_string() ? body["token"].get<std::string>()
                                                                                   : std::string();
  }
  std::string login() { return login(*client); }

  static httplib::Headers session(const std::string& token) { return {{"X-Varnex-Session", token}}; }

  httplib::Result postJson(const std::string& path, const json& body, const std::string& token) {
    return client->Post(path, session(token), body.dump(), "application/json");
  }
  httplib::Result putJson(const std::string& path, const json& body, const std::string& token) {
    return client->Put(path, session(token), body.dump(), "application/json");
  }

  // Each path answers OPTIONS with 204 and exactly these methods in Allow.
  void expectAllowed(const std::vector<std::pair<std::string, std::string>>& pathsAndMethods) {
    for (const auto& [path, allow] : pathsAndMethods) {
      auto reply = client->Options(path);
      ASSERT_TRUE(reply) << path;
      EXPECT_EQ(reply->status, 204) << path;
      EXPECT_EQ(reply->get_header_value("Allow"), allow) << path;
    }
  }

  int probeCount() {
    // Starts at -1 so that a failed count cannot pass for an empty store.
    int n = -1;
    EXPECT_TRUE(store.count(n).ok());
    return n;
  }

  // The server is declared after the backend and store it is given, so it is destroyed before
  // them.
  FakeBackend backend;
  MemoryProbeStore store;
  std::unique_ptr<FrontPanelServer> server;
  std::unique_ptr<httplib::Client> client;
};

}  // namespace varnex::host::web::testing
