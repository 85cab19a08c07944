// The readings log's routes on the front panel server: queries, statistics,
// export, stability, the event stream with many clients and one that never
// reads, the metrics, and the answers to bad input.
#include "web/ReadingsRoutes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "PanelFixture.h"
#include "TempFolder.h"
#include "readings/ReadingTime.h"
#include "support/PollUntil.h"

namespace varnex::host::web::testing {
namespace {

using namespace std::chrono_literals;
using readings::LoggedReading;
using readings::Micros;

// Log times are in microseconds, while `from` and `to` in a query may be whole seconds, so this
// factor serves both to space the readings and to convert `now`.
constexpr Micros kSecond = 1000000;

// A real log, hub and criteria file behind a running server. Members are built in the order they
// are declared and destroyed in reverse: `folder` comes first because the log and the criteria
// take file paths from it, and `routes` comes after the objects it is given.
class ReadingsRoutesTest : public PanelFixture {
 protected:
  // The log is open before the server starts, so no request can meet a closed one. If opening
  // fails, the ASSERT leaves SetUp, and GoogleTest skips the test body but still runs TearDown.
  void SetUp() override {
    std::string problem;
    ASSERT_TRUE(log.open(problem)) << problem;
    FrontPanelOptions options;
    options.routes = &routes;
    // Every client of these tests comes from 127.0.0.1, a hundred stream
    // followers among them.
    options.connections.maxPerAddress = 256;
    startServer(options);
  }
  // The hub closes before the base class tears down. The log, hub and routes themselves are
  // destroyed later, with the fixture object.
  void TearDown() override {
    hub.close();
    PanelFixture::TearDown();
  }
  // A reading a second of channel 1 (22 C, one failed) and channel 3 over
  // the last `count` seconds.
  void fill(int count) {
    for (int i = 0; i < count; ++i) {
      // Times count back from `now`: with `count` 10 they run from 10 s before it to 1 s before
      // it, so no reading lies in the future.
      const Micros t = now - (count - i) * kSecond;
      // Even `i` gives 22.000 and odd `i` 22.002, so the mean is near 22.001 and the standard
      // deviation near 0.001. The failure at `i` 5 needs a `count` of at least 6.
      log.record(LoggedReading{t, 1, 22.0 + (i % 2) * 0.002, "C", "IEC60751(4-Wire)",
                               i == 5 ? "Error: open circuit, channel 1" : ""});
      log.record(LoggedReading{t + 1000, 3, 12.0, "mA", "4-20mA", ""});
    }
    // Flushed so that the queries that follow find the readings. A failure here returns from
    // `fill` alone; the calling test is marked failed but runs on.
    ASSERT_TRUE(log.flush());
  }

  host::testing::TempFolder folder;
  readings::ReadingsLog log{folder.file("readings.db")};
  // Queues of 256 events: more than the many clients' test sends, fewer than
  // the never-reading client's.
  readings::ReadingsHub hub{150, 256};
  readings::StabilityCriteria criteria{folder.file("stability.json")};
  // The first metrics source returns a fixed 7, which the metrics test looks for by value.
  ReadingsRoutes routes{&log,
                        "",
                        hub,
                        criteria,
                        readings::MetricsSources{[] { return uint64_t{7}; }, {}, {}},
                        ReadingsRoutesOptions{.heartbeat = 100ms}};
  // Taken once for each test, so the times of readings and the ranges built from them agree
  // however long the test runs.
  const Micros now = readings::microsNow();
};

TEST_F(ReadingsRoutesTest, BadInputIsRefusedWithAClearJsonAnswer) {
  // Gives the log channels 1 and 3, so that 7 and 9 are refused for having no readings, while 0,
  // 100 and `x` are refused as channel numbers.
  fill(10);
  struct Case {
    const char* query;
    int status;
    const char* error;
  };
  // `error` is only a part of the expected message. Among the edges: equal `from` and `to` make an
  // empty range, not a reversed one, and the twenty-digit `points` is larger than a 64-bit integer
  // can hold.
  const Case cases[] = {
      {"/api/log/readings?from=2026-13-40", 400, "from: '2026-13-40' is not a time"},
      {"/api/log/readings?to=soon", 400, "to: 'soon' is not a time"},
      {"/api/log/readings?from=now&to=-1h", 400, "the range is reversed"},
      {"/api/log/readings?from=1798232400&to=1798232400", 400, "the range is empty"},
      {"/api/log/readings?from=2000-01-01&to=2026-01-01", 400, "the range is too wide: at most 400 days"},
      {"/api/log/readings?channel=7", 400, "channel 7 has no readings in the log"},
      {"/api/log/readings?channel=1,x", 400, "channel must be a channel number"},
      {"/api/log/readings?channel=100", 400, "channel must be a channel number"},
      {"/api/log/readings?points=0", 400, "points must be a whole number from 1 to 10000"},
      {"/api/log/readings?points=99999999999999999999", 400, "points must be a whole number"},
      {"/api/log/readings?limit=1000000", 400, "limit must be a whole number from 1 to 100000"},
      {"/api/log/statistics?from=-1x", 400, "is not a time"},
      {"/api/log/export?channel=9", 400, "channel 9 has no readings in the log"},
      {"/api/log/stream?channel=0", 400, "channel must be a channel number"},
      {"/api/log/stability?channel=1", 404, "channel 1 has no stability criterion"},
      {"/api/log/nothing", 404, "no such page"},
  };
  for (const Case& c : cases) {
    auto reply = client->Get(c.query);
    ASSERT_TRUE(reply) << c.query;
    EXPECT_EQ(reply->status, c.status) << c.query;
    const json body = bodyOf(reply);
    // Has to stop the test on failure: reading a missing key from a const json object is
    // undefined, so the next line needs "error" to be there.
    ASSERT_TRUE(body.is_object() && body.contains("error")) << c.query << ": " << reply->body;
    EXPECT_NE(body["error"].get<std::string>().find(c.error), std::string::npos) << c.query << ": " << reply->body;
  }
  auto post = client->Post("/api/log/readings", "{}", "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
}

// OPTIONS names the methods of each path; the event stream is GET only.
TEST_F(ReadingsRoutesTest, EachPathAnswersOptionsWithItsMethods) {
  expectAllowed({
      {"/api/log/readings", "GET, HEAD"},
      {"/api/log/statistics", "GET, HEAD"},
      {"/api/log/export", "GET, HEAD"},
      {"/api/log/stream", "GET"},
      {"/api/log/stability", "GET, HEAD, PUT, DELETE"},
      {"/metrics", "GET, HEAD"},
  });
  // The other paths accept HEAD, but the stream has no end and refuses it, naming GET as its one
  // method.
  auto head = client->Head("/api/log/stream");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 405);
  EXPECT_EQ(head->get_header_value("Allow"), "GET");
}

TEST_F(ReadingsRoutesTest, ReadingsPointsAndStatisticsOfARange) {
  fill(100);
  // The division rounds down, so one second is added to put the end after `now`: 1000.4 s becomes
  // 1001. The 200 s before that end then hold the whole 100 s of readings.
  const Micros to = now / kSecond + 1;
  const std::string range = "from=" + std::to_string(to - 200) + "&to=" + std::to_string(to);
  auto raw = client->Get("/api/log/readings?channel=1&limit=10&" + range);
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->status, 200) << raw->body;
  json body = bodyOf(raw);
  ASSERT_EQ(body["channels"].size(), 1u);
  json channel = body["channels"][0];
  EXPECT_EQ(channel["channel"], 1);
  EXPECT_EQ(channel["unit"], "C");
  EXPECT_EQ(channel["probe"], "IEC60751(4-Wire)");
  ASSERT_EQ(channel["readings"].size(), 10u);
  EXPECT_TRUE(channel["truncated"].get<bool>());
  EXPECT_TRUE(channel["next"].is_string());
  EXPECT_EQ(channel["readings"][0]["value"], 22.0);
  // Index 5 is the reading `fill` marks as failed. Its number, 22.002, is left out and the error
  // text is given instead.
  EXPECT_TRUE(channel["readings"][5]["value"].is_null());
  EXPECT_EQ(channel["readings"][5]["error"], "Error: open circuit, channel 1");
  // Statistics cover the whole range and not just the ten readings returned: 100 recorded, less
  // the failed one, which is counted under `errors`.
  EXPECT_EQ(channel["statistics"]["count"], 99);
  EXPECT_EQ(channel["statistics"]["errors"], 1);

  // Ten points over 200 s make buckets of 20 s. The readings span about 99 s and so touch five or
  // six buckets, well inside the limits of 4 and 10 checked below.
  auto points = client->Get("/api/log/readings?points=10&" + range);
  ASSERT_TRUE(points);
  ASSERT_EQ(points->status, 200) << points->body;
  body = bodyOf(points);
  ASSERT_EQ(body["channels"].size(), 2u);  // every channel of the log
  for (const json& c : body["channels"]) {
    EXPECT_LE(c["points"].size(), 10u);
    EXPECT_GE(c["points"].size(), 4u);
    EXPECT_EQ(c["bucketSeconds"], 20.0);
  }
  EXPECT_EQ(body["channels"][1]["unit"], "mA");
  EXPECT_DOUBLE_EQ(body["channels"][0]["statistics"]["maximum"].get<double>(), 22.002);

  auto statistics = client->Get("/api/log/statistics?channel=1,3&" + range);
  ASSERT_TRUE(statistics);
  ASSERT_EQ(statistics->status, 200) << statistics->body;
  body = bodyOf(statistics);
  ASSERT_EQ(body["channels"].size(), 2u);
  const json one = body["channels"][0];
  EXPECT_EQ(one["count"], 99);
  // Fifty readings of 22.000 and forty-nine of 22.002 give a mean of 22.00099, not quite 22.001,
  // hence the tolerance.
  EXPECT_NEAR(one["mean"].get<double>(), 22.001, 1e-4);
  EXPECT_NEAR(one["stddev"].get<double>(), 0.001, 1e-4);
  EXPECT_EQ(one["minimum"], 22.0);
  EXPECT_TRUE(one["driftPerMinute"].is_number());
  // Null because no criterion has been set for the channel in this test.
  EXPECT_TRUE(one["stability"].is_null());
  EXPECT_EQ(body["channels"][1]["stddev"], 0.0);

  auto status = client->Get("/api/status");
  ASSERT_TRUE(status);
  const json logStatus = bodyOf(status)["readingsLog"];
  EXPECT_EQ(logStatus["state"], "ok");
  EXPECT_TRUE(logStatus["problem"].is_null());
  // Two channels with 100 readings each; the failed reading is written too.
  EXPECT_EQ(logStatus["written"], 200);
  EXPECT_EQ(logStatus["dropped"], 0);
}

TEST_F(ReadingsRoutesTest, ExportIsCsvWithItsHeaderAndOneRowPerReading) {
  fill(50);
  auto reply = client->Get("/api/log/export?channel=1&from=-10m");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_NE(reply->get_header_value("Content-Disposition").find("readings.csv"), std::string::npos);
  // `rfind` from position 0 can match only at the start, which makes this a test for a prefix.
  EXPECT_EQ(reply->body.rfind("time,channel,value,unit,probe,error\r\n", 0), 0u);
  size_t rows = 0;
  // Counts line ends, stepping two characters past each CRLF. The total of 51 is the header and 50
  // readings, the failed one included.
  for (size_t at = 0; (at = reply->body.find("\r\n", at)) != std::string::npos; at += 2) ++rows;
  EXPECT_EQ(rows, 51u);
  // The failed row has an empty value between its commas, and its error text is quoted because it
  // holds a comma itself.
  EXPECT_NE(reply->body.find(",,C,IEC60751(4-Wire),\"Error: open circuit, channel 1\"\r\n"), std::string::npos);
}

TEST_F(ReadingsRoutesTest, StabilityCriterionIsSetWithTheSessionAndKept) {
  // More than the 600 s window of the criterion. The failed reading, 695 s before `now`, falls
  // outside it, and the deviation of about 0.001 is under the limit of 0.005.
  fill(700);
  const json criterion = {{"channel", 1}, {"maxStddev", 0.005}, {"maxDriftPerMinute", 0.002}, {"windowSeconds", 600}};
  // Sent before any login, hence 401. The next request also has no session, but its foreign Origin
  // gets 403 instead.
  auto refused = client->Put("/api/log/stability", criterion.dump(), "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  auto foreign =
      client->Put("/api/log/stability", {{"Origin", "http://elsewhere.example"}}, criterion.dump(), "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  const std::string token = login();
  json bad = criterion;
  bad["windowSeconds"] = 5;
  auto badReply = putJson("/api/log/stability", bad, token);
  ASSERT_TRUE(badReply);
  EXPECT_EQ(badReply->status, 400);
  auto set = putJson("/api/log/stability", criterion, token);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 200) << set->body;

  auto state = client->Get("/api/log/stability");
  ASSERT_TRUE(state);
  ASSERT_EQ(state->status, 200) << state->body;
  json body = bodyOf(state);
  ASSERT_EQ(body["channels"].size(), 1u);
  EXPECT_EQ(body["channels"][0]["channel"], 1);
  EXPECT_TRUE(body["channels"][0]["stable"].get<bool>()) << state->body;
  EXPECT_TRUE(body["channels"][0]["since"].is_string());
  auto statistics = client->Get("/api/log/statistics?channel=1&from=-10m");
  ASSERT_TRUE(statistics);
  EXPECT_TRUE(bodyOf(statistics)["channels"][0]["stability"]["stable"].get<bool>());

  // A second object loads the same file, which shows that the criterion reached the disk and not
  // just the memory of `criteria`.
  readings::StabilityCriteria reread(folder.file("stability.json"));
  std::string problem;
  ASSERT_TRUE(reread.load(problem)) << problem;
  EXPECT_TRUE(reread.of(1).has_value());

  auto removed = client->Delete("/api/log/stability?channel=1", session(token));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->status, 204);
  EXPECT_FALSE(criteria.of(1).has_value());
}

// A client of the stream that never reads: a small receive buffer, and
// nothing taken from it.
int connectWithoutReading(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  // Set before `connect`, because TCP agrees its window scaling during the handshake.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  const std::string request = "GET /api/log/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it, SIGPIPE
  // would end the whole test program.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return -1;
  return fd;
}

// Follows the stream on a connection of its own until `count` reading events
// have come; the number that came.
int followStream(std::unique_ptr<httplib::Client> client, int count) {
  // Data arrives in pieces that need not match events: one piece may hold half an event or
  // several, so the unfinished rest waits here for the next.
  std::string pending;
  int events = 0;
  client->Get("/api/log/stream?channel=1", [&](const char* data, size_t length) {
    pending.append(data, length);
    // A blank line ends an event, and each finished event is erased with its two newlines. In the
    // search for the event line, a match past `end` belongs to a later event, and `npos` is larger
    // than any `end`, so neither is counted.
    for (size_t end; (end = pending.find("\n\n")) != std::string::npos; pending.erase(0, end + 2))
      if (pending.compare(0, end, "event: reading", 0, 14) == 0 || pending.find("\nevent: reading\n") < end) ++events;
    // Returning false makes httplib end the request, which is how a follower leaves a stream that
    // has no end. If the stream breaks off earlier, the count returned is smaller.
    return events < count;
  });
  return events;
}

TEST_F(ReadingsRoutesTest, ManyStreamClientsGetEveryReading) {
  constexpr int kClients = 100;
  constexpr int kReadings = 200;
  // Sized before the threads start and never resized. Each thread writes its own element, and the
  // elements are read after the joins, so no lock is needed.
  std::vector<int> received(kClients, 0);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] { received[i] = followStream(makeClient(), kReadings); });
  // Publishing waits until every client follows, so that none misses the first readings.
  ASSERT_TRUE(varnex::test::eventually([&] { return hub.followers() == kClients; }, 60s)) << hub.followers();
  for (int i = 0; i < kReadings; ++i) {
    hub.publish(LoggedReading{now + i, 1, 22.0 + i, "C", "IEC60751(4-Wire)", ""});
    hub.publish(LoggedReading{now + i, 2, 1.0, "C", "Type K", ""});  // not followed
    // A pause after every 16 readings of each channel gives the hundred clients time to take their
    // events.
    if (i % 16 == 15) std::this_thread::sleep_for(2ms);
  }
  for (std::thread& t : clients) t.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(received[i], kReadings) << "client " << i;
  EXPECT_TRUE(varnex::test::eventually([&] { return hub.followers() == 0; }, 30s));
}

TEST_F(ReadingsRoutesTest, AStreamClientThatNeverReadsIsDroppedAndTheOthersGoOn) {
  constexpr int kReadings = 600;
  int received = 0;
  std::thread reader([&] { received = followStream(makeClient(), kReadings); });
  const int sleeper = connectWithoutReading(server->port());
  ASSERT_GE(sleeper, 0);
  // Both must follow before the first event, or the counts of received readings and dropped
  // followers would depend on timing.
  ASSERT_TRUE(varnex::test::eventually([&] { return hub.followers() == 2; }, 30s)) << hub.followers();
  // Big events (16 kB each, 10 MB in all), so that the sleeper's buffers fill.
  const std::string probe(16000, 'p');
  for (int i = 0; i < kReadings; ++i) {
    hub.publish(LoggedReading{now + i, 1, 22.0 + i, "C", probe, ""});
    // The pause after every 8 events lets the reading client keep its queue short; 600 events at
    // once could overrun its 256 places as well.
    if (i % 8 == 7) std::this_thread::sleep_for(10ms);
  }
  reader.join();
  EXPECT_EQ(received, kReadings);
  // Checked before the sleeper's socket is closed, so the drop comes from its not reading and not
  // from its hanging up. The count of exactly one shows that the reading client was kept.
  EXPECT_TRUE(varnex::test::eventually([&] { return hub.droppedFollowers() == 1; }, 30s));
  close(sleeper);
  EXPECT_TRUE(varnex::test::eventually([&] { return hub.followers() == 0; }, 30s));
}

TEST_F(ReadingsRoutesTest, MetricsAreInThePrometheusTextFormat) {
  // These readings go to the hub alone and `fill` is not called, so the values below do not come
  // from the log.
  hub.publish(LoggedReading{now - kSecond, 1, 22.5, "C", "IEC60751(4-Wire)", ""});
  hub.publish(LoggedReading{now, 2, 0.0, "C", "Type \"K\"", "Error: open circuit"});
  auto reply = client->Get("/metrics");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string& text = reply->body;
  EXPECT_NE(text.find("# TYPE varnex_reading gauge\n"), std::string::npos);
  EXPECT_NE(text.find("varnex_reading{channel=\"1\",unit=\"C\",probe=\"IEC60751(4-Wire)\"} 22.5\n"), std::string::npos);
  // The brace in the searched text matters: without it, `varnex_reading_ok` for channel 2 could
  // not be told apart from the value that must be absent.
  EXPECT_EQ(text.find("varnex_reading{channel=\"2\""), std::string::npos);  // its newest failed
  EXPECT_NE(text.find("varnex_reading_ok{channel=\"2\"} 0\n"), std::string::npos);
  EXPECT_NE(text.find("varnex_reading_errors_total{channel=\"2\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("varnex_readings_total{channel=\"1\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("varnex_postbox_exchanges_total 7\n"), std::string::npos);
  EXPECT_NE(text.find("# TYPE varnex_reading_age_seconds gauge\n"), std::string::npos);
  EXPECT_NE(text.find("varnex_readings_log_ok 1\n"), std::string::npos);
  // The Prometheus text format requires the last line to end with a newline.
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace varnex::host::web::testing
