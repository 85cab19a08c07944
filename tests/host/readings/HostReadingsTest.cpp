// varnex-host's readings log as a user meets it: readings of the cycle kept
// across a restart and read back over HTTP and with "readings export", and
// a Prometheus server collecting the readings from /metrics.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/FreePort.h"
#include "support/HostProcess.h"
#include "support/PollUntil.h"
#include "support/RecoveryPassword.h"
#include "support/ScpiClient.h"
#include "support/TestCard.h"

// Starts the built host program as a child process and checks its readings log from outside: over
// HTTP, through the export command, over SCPI and through a real Prometheus server. Each test
// makes its StateFolder before the MeasuringHost that uses it, so the host is destroyed first. The
// host measures at its own pace, so tests poll with test::eventually rather than expect a reading
// at once. They assert up before anything else and expect 0 from stop() at the end.
extern char** environ;

namespace varnex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Hosts started one after the other on the same StateFolder find the same readings.db; this is how
// a restart is played.
struct StateFolder : test::TempFolder {
  StateFolder() : TempFolder("varnex-host-readings") {}
};

// varnex-host measuring channel 1 every 50 ms, with its page on a free port.
struct MeasuringHost {
  MeasuringHost(const std::string& state, std::vector<std::string> more = {})
      : process(state, test::HostOptions()
                           .withPage()
                           .withArguments({"--cycle", "1", "--cycle-period", "0.05"})
                           .withArguments(more)),
        scpiPort(static_cast<uint16_t>(process.port())),
        webPort(static_cast<uint16_t>(process.webPort())),
        up(process.up()) {
    // Making the client opens no connection yet, so this works even if the host did not come up.
    client = std::make_unique<httplib::Client>("127.0.0.1", webPort);
    client->set_read_timeout(30s);
  }
  // Gives null without a reply or with a status other than 200, and a discarded value for a body
  // that is not JSON. Neither is an object, and no exception is thrown here.
  json get(const std::string& path) {
    auto reply = client->Get(path);
    return reply && reply->status == 200 ? json::parse(reply->body, nullptr, false) : json();
  }
  // The readings of channel 1 in the log over the last hour.
  json readings() {
    json body = get("/api/log/readings?channel=1&from=-1h");
    // On a json that is not const, operator[] puts a null where a key or element is absent. A log
    // without channels thus gives null, whose size is 0 and which a loop passes over.
    return body.is_object() ? body["channels"][0]["readings"] : json::array();
  }
  int stop() { return process.stop(); }

  // Must stay the first member: members are initialised in the order of declaration, and the ports
  // and up are asked of it.
  test::RunningHost process;
  const uint16_t scpiPort;
  const uint16_t webPort;
  const bool up;
  std::unique_ptr<httplib::Client> client;
};

// Runs a program, its standard output into `output`; the exit status.
int runProgram(std::vector<std::string> args, std::string& output) {
  // The result is -1 if there is no pipe, if the program cannot be started or if a signal ends it;
  // otherwise it is the program's own status, 0 to 255.
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which is this function's own copy and outlives the
  // spawn. The list has to end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go before the loop below: read reports the end only when no
  // process holds a write end, so the loop would never finish.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return -1;
  }
  char buffer[4096];
  // Reads to the end before waitpid, because a program that fills the pipe blocks until someone
  // empties it and would never exit.
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Compares two counts of the same readings: `before` is the rows exported while no host runs,
// `old` the readings a second host returns from before stoppedAt. If they are equal, the restart
// neither lost nor doubled one.
TEST(HostReadings, TheReadingsFromBeforeARestartAreReadBackAndExported) {
  const StateFolder state;
  size_t before = 0;
  double stoppedAt = 0.0;  // seconds since 1970
  {
    MeasuringHost host(state.path);
    ASSERT_TRUE(host.up) << host.process.output();
    EXPECT_NE(
        host.process.output().find("readings log " + state.path + "/readings.db (kept 365 days, at most 4096 MB)"),
        std::string::npos)
        << host.process.output();
    ASSERT_TRUE(test::eventually([&] { return host.readings().size() >= 5; }, 30s));
    const json status = host.get("/api/status");
    EXPECT_EQ(status["readingsLog"]["state"], "ok") << status.dump();
    ASSERT_EQ(host.stop(), 0) << host.process.output();
    // Taken after stop() has returned and before the second host starts, so it divides the
    // readings of the two runs. It is in seconds, like "time" in the JSON.
    stoppedAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  {
    // Read without the host: the log holds every reading it made.
    std::string csv;
    ASSERT_EQ(runProgram({VARNEX_HOST_PROGRAM, "readings", "export", "--state", state.path, "--channel", "1", "--from",
                          "-1h", "--to", "now"},
                         csv),
              0);
    ASSERT_EQ(csv.rfind("time,channel,value,unit,probe,error\r\n", 0), 0u) << csv;
    std::istringstream lines(csv);
    std::string line;
    // Drops the header, so that `before` counts readings only.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      ++before;
      EXPECT_NE(line.find(",1,22."), std::string::npos) << line;
      // getline removes the \n but leaves the \r, so ",\r" means an empty error field at the end
      // of the row. A failed reading would have its text there.
      EXPECT_NE(line.find(",C,IEC60751(4-Wire),\r"), std::string::npos) << line;
    }
    EXPECT_GE(before, 5u);
    std::string refused;
    // A range that ends before it starts is refused with status 2.
    EXPECT_EQ(
        runProgram({VARNEX_HOST_PROGRAM, "readings", "export", "--state", state.path, "--from", "now", "--to", "-1h"},
                   refused),
        2);
  }
  MeasuringHost again(state.path);
  ASSERT_TRUE(again.up) << again.process.output();
  // The restarted host answers with every reading of the first run.
  size_t old = 0;
  for (const json& r : again.readings()) old += r["time"].get<double>() < stoppedAt ? 1 : 0;
  EXPECT_EQ(old, before);
  EXPECT_EQ(again.stop(), 0) << again.process.output();
}

TEST(HostReadings, TemperaturesServedToARemoteClientAreLoggedWithTheirProbe) {
  const StateFolder state;
  MeasuringHost host(state.path);
  ASSERT_TRUE(host.up) << host.process.output();
  test::ScpiClient client(host.scpiPort);
  ASSERT_TRUE(client.connected());
  for (const std::string& line :
       std::vector<std::string>{"REM", "PROB:UNL " + test::factoryRecoveryPassword(), "PROB:CRE bath"})
    EXPECT_EQ(client.ask(line), "") << line;
  const std::string reply = client.ask("MEAS:TEMP1? 1,C,200,NORM");
  // strtod gives 0 for text that is no number, so an error message in place of the temperature
  // fails here.
  EXPECT_NE(std::strtod(reply.c_str(), nullptr), 0.0) << reply;
  // Beside the cycle's readings (IEC60751(4-Wire)), the served one.
  EXPECT_TRUE(test::eventually([&] {
    for (const json& r : host.readings())
      if (r["probe"] == "probe 1" && r["unit"] == "C" && r["value"].is_number()) return true;
    return false;
  }));
  EXPECT_EQ(host.stop(), 0) << host.process.output();
}

TEST(HostReadings, ADamagedLogIsSaidOnceAndTheInstrumentMeasuresOn) {
  const StateFolder state;
  const std::string path = state.path + "/readings.db";
  // The temporary stream is closed at the end of the statement, so all 8192 bytes are in the file
  // before the host starts.
  std::ofstream(path) << std::string(8192, 'x');
  MeasuringHost host(state.path);
  ASSERT_TRUE(host.up) << host.process.output();
  const std::string said = "varnex-host: the readings log " + path + " is damaged or not a readings log";
  // An ASSERT, because the check for "said once" further down compares find with rfind, and both
  // would be npos if the message were absent.
  ASSERT_NE(host.process.output().find(said), std::string::npos) << host.process.output();
  const json status = host.get("/api/status");
  EXPECT_EQ(status["readingsLog"]["state"], "off") << status.dump();
  EXPECT_NE(status["readingsLog"]["problem"].get<std::string>().find("is damaged"), std::string::npos);
  // The cycle measures, the stream and the metrics go on; the log's queries say why not.
  EXPECT_TRUE(test::eventually([&] {
    auto reply = host.client->Get("/metrics");
    return reply && reply->body.find("varnex_reading{channel=\"1\"") != std::string::npos;
  }));
  // Asks the client directly, since get() turns every status but 200 into null and would hide the
  // 503.
  auto query = host.client->Get("/api/log/readings");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->status, 503);
  EXPECT_EQ(host.stop(), 0) << host.process.output();
  EXPECT_EQ(host.process.output().find(said), host.process.output().rfind(said)) << "said once";
  std::ifstream kept(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), std::string(8192, 'x'));
}

// Debian's Prometheus server, on loopback, scraping the host every 200 ms.
TEST(HostReadings, PrometheusScrapesTheReadingsFromMetrics) {
  const char* prometheus = "/usr/bin/prometheus";
  if (access(prometheus, X_OK) != 0) GTEST_SKIP() << "no Prometheus server installed (Debian package prometheus)";
  const StateFolder state;
  MeasuringHost host(state.path);
  ASSERT_TRUE(host.up) << host.process.output();
  const std::string config = state.path + "/prometheus.yml";
  // The timeout is set along with the interval because Prometheus refuses a configuration whose
  // scrape timeout is longer than its interval, and its default of 10 s would be.
  std::ofstream(config) << "global:\n  scrape_interval: 200ms\n  scrape_timeout: 200ms\n"
                           "scrape_configs:\n  - job_name: varnex\n    static_configs:\n"
                           "      - targets: ['127.0.0.1:"
                        << host.webPort << "']\n";
  const uint16_t port = test::freeTcpPort();
  std::vector<std::string> args{prometheus, "--config.file=" + config, "--storage.tsdb.path=" + state.path + "/tsdb",
                                "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=error"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (state.path + "/prometheus.log").c_str(),
                                   O_WRONLY | O_CREAT, 0644);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, prometheus, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  httplib::Client query("127.0.0.1", port);
  query.set_read_timeout(10s);
  json answer;
  const bool scraped = test::eventually(
      [&] {
        // The query is varnex_reading{channel="1"}, percent-encoded for the URL.
        auto reply = query.Get("/api/v1/query?query=varnex_reading%7Bchannel%3D%221%22%7D");
        if (!reply || reply->status != 200) return false;
        answer = json::parse(reply->body, nullptr, false);
        // Before the first scrape Prometheus answers "success" with an empty result, so the status
        // alone does not show that a reading has arrived.
        return answer.is_object() && answer["status"] == "success" && !answer["data"]["result"].empty();
      },
      60s);
  // Ended and reaped before the ASSERT below, which leaves the test on failure and would otherwise
  // leave the server running.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(scraped) << answer.dump();
  const json sample = answer["data"]["result"][0];
  EXPECT_EQ(sample["metric"]["unit"], "C");
  EXPECT_EQ(sample["metric"]["probe"], "IEC60751(4-Wire)");
  EXPECT_EQ(sample["metric"]["job"], "varnex");
  // Prometheus gives a sample as a pair of time and value, the value as a string.
  EXPECT_NEAR(std::stod(sample["value"][1].get<std::string>()), 22.0, 0.01);
  EXPECT_EQ(host.stop(), 0) << host.process.output();
}

}  // namespace
}  // namespace varnex
