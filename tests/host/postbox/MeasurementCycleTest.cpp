// The host's measurement cycle on the fake instrument: its order, period,
// reports and recent readings, and how it gives way to remote clients.
#include "postbox/MeasurementCycle.h"

#include <gtest/gtest.h>

#include <mutex>

#include <condition_variable>
#include <thread>
#include <vector>

#include "host/postbox/FakeLibrary.h"
#include "probedb/MemoryProbeStore.h"

namespace varnex::host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::fake;
using testing::Report;
namespace cv = conversions;

// Generous for a loaded machine under sanitizers.
constexpr auto kLimit = 10s;

// Tests the condition before the clock, so one that already holds passes whatever the limit. False
// means that the limit ran out.
template <typename Done>
bool waitFor(Done done, std::chrono::milliseconds limit = kLimit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A Measurer whose junction voltage waits until it is let go.
class GateMeasurer final : public Measurer {
 public:
  std::string temperature(std::string_view, ProbeStore&) override { return "0"; }
  // Blocks the thread that serves a VOLTAGE_Q request, which keeps the server in its serving state
  // for as long as a test needs.
  std::string junctionVoltage(std::string_view, ProbeStore&) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
    return "0.0";
  }
  // open_ stays true, so a call that comes after the opening does not block, and opening twice
  // does no harm.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Sets up a bench with known answers for the default probes: 20 C on channel 1, 50 C on channel 2
// and 12 mA on channel 3. The store starts empty, so a probe given by database index fails.
class MeasurementCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake().reset();
    fake().setResistance(1, cv::cvdResistance(cv::CvdCoefficients{}, 20.0).value);
    fake().setJunction(2, 22.0);
    // A thermocouple gives the difference between its two ends. With the tip at 50 C and the
    // junction at 22 C the bench holds E(50) - E(22), and the host must add the junction's part
    // back to arrive at 50.
    fake().setVoltage(2, (cv::thermocoupleEmf(cv::Thermocouple::K, 50.0).value -
                          cv::thermocoupleEmf(cv::Thermocouple::K, 22.0).value) /
                             1000.0);
    fake().setCurrent(12.0);
  }

  // Without a server the cycle has no remote client to give way to; without a log its readings go
  // to the reports and recent readings alone.
  CycleContext context(const PostboxServer* server = nullptr, ReadingSink* log = nullptr) {
    return CycleContext{calls, setup, measurer, store, readings, server, log};
  }
  static std::vector<CycleChannel> defaults(std::initializer_list<int32_t> channels) {
    std::vector<CycleChannel> out;
    for (int32_t c : channels) out.push_back(defaultCycleChannel(c));
    return out;
  }

  // Members are built in the order declared, and setup and measurer take the ones above them, so
  // this order must stay.
  LibraryCalls calls = fake().calls();
  HostSetup setup{calls};
  ExportMeasurer measurer{calls, setup};
  MemoryProbeStore store;
  RecentReadings readings;
};

TEST(CycleChannels, ParsesChannelListsWithTheirProbes) {
  struct Good {
    const char* list;
    std::vector<std::pair<int32_t, std::string>> channels;
  };
  // An empty list is valid and gives no channels, spaces around entries are dropped, and the order
  // of the list is kept. A channel without "=" gets its default probe; after "=" comes a
  // designation or a database index, such as "7" for channel 1.
  const std::vector<Good> good = {
      {"", {}},
      {"1,2", {{1, "IEC60751(4-Wire)"}, {2, "Type K"}}},
      {" 3 , 1 ", {{3, "4-20mA"}, {1, "IEC60751(4-Wire)"}}},
      {"2=Type J,1=7,12", {{2, "Type J"}, {1, "7"}, {12, "IEC60751(4-Wire)"}}},
      {"1=IEC60751(3-Wire)", {{1, "IEC60751(3-Wire)"}}},
  };
  for (const Good& g : good) {
    std::string error;
    auto parsed = parseCycleChannels(g.list, error);
    ASSERT_TRUE(parsed) << g.list << ": " << error;
    std::vector<std::pair<int32_t, std::string>> got;
    for (const CycleChannel& c : *parsed) got.emplace_back(c.channel, c.probe);
    EXPECT_EQ(got, g.channels) << g.list;
  }
  // The error text is compared whole, so changing the parser's wording means changing it here.
  const std::vector<std::pair<const char*, const char*>> bad = {
      {"1,,2", "cycle channel '' is not a channel number"},
      {"0", "cycle channel '0' is not a channel number"},
      {"one", "cycle channel 'one' is not a channel number"},
      {"1,2,1", "cycle channel 1 named twice"},
      {"1=Type Q", "cycle probe 'Type Q' is neither a designation nor a database index"},
      {"1=128", "cycle probe '128' is neither a designation nor a database index"},
  };
  for (const auto& [list, says] : bad) {
    std::string error;
    EXPECT_FALSE(parseCycleChannels(list, error)) << list;
    EXPECT_EQ(error, says);
  }
}

// Two passes over three channels give at least 6 reports. Report i must come from channel i % 3 +
// 1, so index 4 belongs to channel 2; this holds even if the stop cuts a third pass short.
TEST_F(MeasurementCycleTest, MeasuresTheChannelsInTurnAndReportsEach) {
  MeasurementCycle cycle(context(), defaults({1, 2, 3}), 10ms);
  ASSERT_TRUE(cycle.start());
  ASSERT_TRUE(waitFor([&] { return cycle.passes() >= 2; }));
  cycle.stop();
  EXPECT_FALSE(cycle.running());

  const std::vector<Report> reports = fake().reports();
  ASSERT_GE(reports.size(), 6u);
  for (size_t i = 0; i < reports.size(); ++i) {
    const Report& r = reports[i];
    EXPECT_EQ(r.channel, i % 3 + 1) << i;
    const double value = std::stod(r.value);
    const double expected = r.channel == 1 ? 20.0 : r.channel == 2 ? 50.0 : 12.0;
    EXPECT_NEAR(value, expected, 2e-5) << r.channel;
    EXPECT_EQ(r.unit, r.channel == 3 ? "mA" : "C");
  }
  // The front panel's view: the same readings, per channel.
  EXPECT_EQ(readings.channels(), (std::vector<int32_t>{1, 2, 3}));
  for (int32_t channel : {1, 2, 3}) {
    std::vector<Reading> recent = readings.recentReadings(channel, 100);
    ASSERT_GE(recent.size(), 2u);
    for (const Reading& r : recent) EXPECT_TRUE(r.ok()) << r.error;
  }
  EXPECT_NEAR(readings.latest(1)->value, 20.0, 2e-6);
}

// Takes what the cycle logs.
struct CollectingSink final : ReadingSink {
  // The probe is copied into a string, as a view need not outlive the call. The lock lets a test
  // read the list while the cycle's thread adds to it.
  void take(const Reading& reading, std::string_view probe) noexcept override {
    std::lock_guard lock(mutex);
    taken.emplace_back(reading, std::string(probe));
  }
  std::vector<std::pair<Reading, std::string>> all() {
    std::lock_guard lock(mutex);
    return taken;
  }
  std::mutex mutex;
  std::vector<std::pair<Reading, std::string>> taken;
};

// A reading that fails is logged like the others, in its turn and with its probe's label: channel
// 1 asks for the absent probe 7, so its entries are "probe 7" and not ok.
TEST_F(MeasurementCycleTest, LogsEveryReadingWithTheProbeItUsed) {
  CollectingSink sink;
  std::vector<CycleChannel> channels = defaults({1, 2, 3});
  channels[0].probe = "7";  // a database probe that is not there
  MeasurementCycle cycle(context(nullptr, &sink), channels, 10ms);
  ASSERT_TRUE(cycle.start());
  ASSERT_TRUE(waitFor([&] { return cycle.passes() >= 2; }));
  cycle.stop();
  const auto taken = sink.all();
  ASSERT_GE(taken.size(), 6u);
  for (size_t i = 0; i < taken.size(); ++i) {
    const auto& [reading, probe] = taken[i];
    EXPECT_EQ(reading.channel, static_cast<int32_t>(i % 3 + 1));
    EXPECT_EQ(probe, reading.channel == 1 ? "probe 7" : reading.channel == 2 ? "Type K" : "4-20mA");
    EXPECT_EQ(reading.ok(), reading.channel != 1) << reading.error;
  }
  EXPECT_EQ(probeLabel("12"), "probe 12");
  EXPECT_EQ(probeLabel("Type J"), "Type J");
}

// Three passes give at least two gaps, each of which must reach 140 ms: the period less 10 ms of
// slack. There is no upper bound, since a busy machine may run late.
TEST_F(MeasurementCycleTest, KeepsItsPeriod) {
  const auto period = 150ms;
  MeasurementCycle cycle(context(), defaults({1}), period);
  ASSERT_TRUE(cycle.start());
  ASSERT_TRUE(waitFor([&] { return cycle.passes() >= 3; }));
  cycle.stop();
  std::vector<Reading> recent = readings.recentReadings(1, 100);
  ASSERT_GE(recent.size(), 3u);
  for (size_t i = 1; i < recent.size(); ++i) EXPECT_GE(recent[i].time - recent[i - 1].time, period - 10ms) << i;
}

// With 60 s between passes, a stop within 2 s shows that it interrupts the wait. The long period
// also keeps passes() at 1 while the test looks, and leaves exactly one report.
TEST_F(MeasurementCycleTest, StopsPromptlyInTheMiddleOfALongPeriod) {
  MeasurementCycle cycle(context(), defaults({1}), 60s);
  ASSERT_TRUE(cycle.start());
  // A cycle that is already running refuses a second start.
  EXPECT_FALSE(cycle.start());
  ASSERT_TRUE(waitFor([&] { return cycle.passes() == 1; }));
  const auto before = Clock::now();
  cycle.stop();
  EXPECT_LT(Clock::now() - before, 2s);
  EXPECT_EQ(fake().reports().size(), 1u);
}

TEST_F(MeasurementCycleTest, StartsOnlyWithChannels) {
  MeasurementCycle cycle(context(), {}, 10ms);
  EXPECT_FALSE(cycle.start());
  EXPECT_FALSE(cycle.running());
}

// Calls measureChannel directly on the test's thread, so the cycle needs neither channels nor a
// start. The error text takes the place of the value in the report, while the unit is still that
// of the probe.
TEST_F(MeasurementCycleTest, ReportsAReadingThatFailed) {
  MeasurementCycle cycle(context(), {}, 10ms);
  CycleChannel loopOnOne = defaultCycleChannel(1);
  loopOnOne.probe = std::string(kLoopCurrentProbe);
  CycleChannel missingProbe = defaultCycleChannel(2);
  missingProbe.probe = "4";
  EXPECT_EQ(cycle.measureChannel(loopOnOne).error, "Error: the loop current is measured on channel 3, not 1");
  EXPECT_EQ(cycle.measureChannel(missingProbe).error, "Error: probe 4 not in database");
  EXPECT_EQ(fake().reports(), (std::vector<Report>{{1, "Error: the loop current is measured on channel 3, not 1", "mA"},
                                                   {2, "Error: probe 4 not in database", "C"}}));
  EXPECT_FALSE(readings.latest(2)->ok());
}

// Three things must hold together for remoteMeasuring: a server to ask, remote mode on, and a
// measurement served within the hold time, here 200 ms. The test takes them away one by one.
TEST_F(MeasurementCycleTest, RemoteClientMeasuringByTheRule) {
  ProbeRequests requests(store, measurer);
  PostboxServer server(calls, requests);
  MeasurementCycle alone(context(), defaults({1}), 10ms, 200ms);
  MeasurementCycle cycle(context(&server), defaults({1}), 10ms, 200ms);

  EXPECT_FALSE(cycle.remoteMeasuring());  // nothing served yet
  fake().setRemote(true);
  fake().post("COUNT_Q", 0, "");
  ASSERT_TRUE(server.serveOnce());
  EXPECT_FALSE(cycle.remoteMeasuring());  // a database request is no measurement

  fake().post("VOLTAGE_Q", 0, "23.000,Type K");
  ASSERT_TRUE(server.serveOnce());
  const auto served = Clock::now();
  EXPECT_TRUE(cycle.remoteMeasuring());
  EXPECT_FALSE(alone.remoteMeasuring());  // no server to ask
  fake().setRemote(false);
  EXPECT_FALSE(cycle.remoteMeasuring());  // remote mode off
  // Turning remote mode off and on does not renew the hold, which still counts from the
  // measurement served.
  fake().setRemote(true);
  ASSERT_TRUE(waitFor([&] { return !cycle.remoteMeasuring(); }));
  EXPECT_GE(Clock::now() - served, 200ms);
}

TEST_F(MeasurementCycleTest, WaitsWhileARequestIsServed) {
  GateMeasurer gate;
  ProbeRequests requests(store, gate);
  PostboxServer server(calls, requests);
  // Opened on every way out, so that the server's thread can end.
  struct Opener {
    GateMeasurer& gate;
    // Declared after the server and so destroyed before it: the gate is open by the time the
    // server is torn down, even when an assertion leaves the test early.
    ~Opener() { gate.open(); }
  } opener{gate};
  ASSERT_TRUE(server.start());
  fake().post("VOLTAGE_Q", 0, "23.000,Type K");
  ASSERT_TRUE(waitFor([&] { return server.serving(); }));

  // The hold time of 0 ms and remote mode being off leave the request in progress as the one
  // reason to pause.
  MeasurementCycle cycle(context(&server), defaults({1}), 10ms, 0ms);
  ASSERT_TRUE(cycle.start());
  ASSERT_TRUE(waitFor([&] { return cycle.paused(); }));
  // Five periods long, enough for a cycle that did not wait to have measured something.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fake().measured().empty());

  gate.open();
  ASSERT_TRUE(fake().awaitResponse(kLimit));
  ASSERT_TRUE(waitFor([&] { return !fake().reports().empty(); }));
  cycle.stop();
  server.stop();
}

TEST_F(MeasurementCycleTest, GivesWayAfterARemoteMeasurementInRemoteMode) {
  ProbeRequests requests(store, measurer);
  PostboxServer server(calls, requests);
  fake().setRemote(true);
  fake().post("TEMPERATURE_Q", 0, "1,IEC60751(4-Wire),C,115R,Normal");
  ASSERT_TRUE(server.serveOnce());
  const auto served = Clock::now();
  // Serving the request may itself add reports, so the cycle's first one is recognised by growth
  // beyond this count.
  const size_t servedReports = fake().reports().size();

  MeasurementCycle cycle(context(&server), defaults({1}), 10ms, 300ms);
  ASSERT_TRUE(cycle.start());
  ASSERT_TRUE(waitFor([&] { return fake().reports().size() > servedReports; }));
  EXPECT_GE(Clock::now() - served, 300ms);
  cycle.stop();
}

// The capacity of 3 applies to each channel: after 1 to 5, channel 1 holds 3, 4 and 5, oldest
// first, and the reading on channel 3 pushes none of them out. Asking for 2 gives the newest two,
// 4 and 5.
TEST(RecentReadings, KeepsTheNewestOfEachChannel) {
  RecentReadings ring(3);
  for (int i = 1; i <= 5; ++i) ring.add(Reading{1, double(i), "C", std::chrono::system_clock::now(), ""});
  ring.add(Reading{3, 12.0, "mA", std::chrono::system_clock::now(), ""});
  auto values = [](const std::vector<Reading>& r) {
    std::vector<double> out;
    for (const Reading& x : r) out.push_back(x.value);
    return out;
  };
  EXPECT_EQ(values(ring.recentReadings(1, 10)), (std::vector<double>{3, 4, 5}));
  EXPECT_EQ(values(ring.recentReadings(1, 2)), (std::vector<double>{4, 5}));
  EXPECT_EQ(values(ring.recentReadings(1, 0)), (std::vector<double>{}));
  EXPECT_TRUE(ring.recentReadings(2, 10).empty());
  EXPECT_EQ(ring.latest(3)->unit, "mA");
  EXPECT_FALSE(ring.latest(2));
  EXPECT_EQ(ring.channels(), (std::vector<int32_t>{1, 3}));
  ring.clear();
  EXPECT_TRUE(ring.channels().empty());
}

// Each channel has one writer, so its 200 values must come back complete and in order; the
// capacity of 1000 rules out that any were dropped for room.
TEST(RecentReadings, TakesReadingsFromSeveralThreads) {
  RecentReadings ring(1000);
  std::vector<std::thread> writers;
  for (int32_t channel = 1; channel <= 4; ++channel)
    writers.emplace_back([&ring, channel] {
      for (int i = 0; i < 200; ++i) {
        ring.add(Reading{channel, double(i), "C", std::chrono::system_clock::now(), ""});
        // The result is not used; the call makes reads overlap with the other threads' writes.
        ring.recentReadings(channel, 5);
      }
    });
  for (std::thread& t : writers) t.join();
  for (int32_t channel = 1; channel <= 4; ++channel) {
    std::vector<Reading> all = ring.recentReadings(channel, 1000);
    ASSERT_EQ(all.size(), 200u);
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].value, double(i));
  }
}

}  // namespace
}  // namespace varnex::host
