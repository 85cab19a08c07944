// The host-link exports on the library's own instrument: a host application
// on a thread of its own that serves the Postbox only through the C exports,
// and reports through ReportMeasurement.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "MeasurementSystem.h"
#include "base/Replies.h"
#include "hostlink/LineOnThread.h"
#include "support/FactoryCardEnvironment.h"
#include "support/PollUntil.h"

namespace varnex::hostlink {
namespace {

using test::LineOnThread;
using varnex::test::eventually;

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new varnex::test::FactoryCardEnvironment(varnex::test::FactoryCardEnvironment::BuildInstrument));

MeasurementSystem& library() { return MeasurementSystem::instance(); }

std::string Dispatch(const std::string& line) { return varnex::test::Dispatch(library(), line); }

// Serves one request through the exports, answering `text`; returns what it
// fetched as "NAME probe 'parameter'".
std::string serveOne(const std::string& text) {
  EXPECT_TRUE(eventually([] { return PollForCommand() == 1; }));
  char command[64];
  char probe = 0;
  char parameter[64];
  EXPECT_EQ(GetCommandStrings(command, &probe, parameter), 0);
  const std::string fetched =
      std::string(command) + " " + std::to_string(static_cast<signed char>(probe)) + " '" + parameter + "'";
  SetResponseStrings(command, &probe, text.c_str());
  return fetched;
}

class HostLinkExports : public ::testing::Test {
 protected:
  void TearDown() override { SetLocal(); }
};

TEST_F(HostLinkExports, RemoteStatusFollowsRemoteLocalAndSetLocal) {
  struct Step {
    const char* action;  // a line, or nullptr for SetLocal
    VarnexBool remote;
  };
  const std::vector<Step> steps = {{"REM\r", 1}, {"LOC\r", 0},    {"VARN:REM\r", 1},
                                   {nullptr, 0}, {"REMOTE\r", 1}, {"VARNEX:LOCAL\r", 0}};
  EXPECT_EQ(GetRemoteStatus(), 0);
  for (const Step& s : steps) {
    if (s.action != nullptr) {
      EXPECT_EQ(Dispatch(s.action), "") << s.action;
    } else {
      SetLocal();
    }
    EXPECT_EQ(GetRemoteStatus(), s.remote) << (s.action != nullptr ? s.action : "SetLocal");
    EXPECT_EQ(PollForCommand(), 0);
  }
}

TEST_F(HostLinkExports, HostServesRequestsThroughTheExports) {
  EXPECT_EQ(Dispatch("PROB:COUN?\r"), std::string(replies::kNotInRemoteMode));
  EXPECT_EQ(PollForCommand(), 0);

  ASSERT_EQ(Dispatch("REM\r"), "");
  {
    LineOnThread client(library(), "PROB:COUN?\r");
    EXPECT_EQ(serveOne("12\r"), "COUNT_Q 0 ''");
    EXPECT_EQ(client.reply(), "12\r");
  }
  EXPECT_EQ(PollForCommand(), 0);
  {
    LineOnThread client(library(), "PROB:NAM5?\r");
    EXPECT_EQ(serveOne("12\r"), "COUNT_Q 0 ''");
    EXPECT_EQ(serveOne("PT100\r"), "NAME_Q 5 ''");
    EXPECT_EQ(client.reply(), "PT100\r");
  }
  // SetResponseStrings with a name that is not a request code.
  {
    LineOnThread client(library(), "PROB:CVD:FORM?\r");
    EXPECT_TRUE(eventually([] { return PollForCommand() == 1; }));
    const char probe = 0;
    SetResponseStrings("CVD FORM?", &probe, "abc\r");
    EXPECT_EQ(client.reply(), "Error: application returned wrong command string('NONE' returned)\r");
  }
  EXPECT_EQ(PollForCommand(), 0);
}

// A host that waits with WaitForCommand instead of polling is served alike;
// CancelWaitForCommand ends a wait that has no time-out.
TEST_F(HostLinkExports, HostWaitsForRequestsThroughTheExtension) {
  EXPECT_EQ(WaitForCommand(0), 0);
  ASSERT_EQ(Dispatch("REM\r"), "");
  {
    LineOnThread client(library(), "PROB:NAM2?\r");
    for (const char* text : {"3\r", "Bath\r"}) {
      ASSERT_EQ(WaitForCommand(0xFFFFFFFFu), 1);
      char command[64];
      char probe = 0;
      char parameter[64];
      (void)GetCommandStrings(command, &probe, parameter);
      SetResponseStrings(command, &probe, text);
    }
    EXPECT_EQ(client.reply(), "Bath\r");
  }
  std::atomic<VarnexBool> result{1};
  std::atomic<bool> done{false};
  std::thread waiting([&] {
    result.store(WaitForCommand(0xFFFFFFFFu));
    done.store(true);
  });
  EXPECT_TRUE(eventually([&] {
    CancelWaitForCommand();
    return done.load();
  }));
  waiting.join();
  EXPECT_EQ(result.load(), 0);
  (void)WaitForCommand(0);  // takes a cancellation left over by the loop above
}

TEST_F(HostLinkExports, GetCommandStringsSaysWhenTheParameterWasCut) {
  ASSERT_EQ(Dispatch("REM\r"), "");
  const std::string hundred(100, 'p');
  LineOnThread client(library(), "PROB:FIND? " + hundred + "\r");
  ASSERT_TRUE(eventually([] { return PollForCommand() == 1; }));
  char command[64];
  char probe = 1;
  char parameter[64];
  EXPECT_NE(GetCommandStrings(command, &probe, parameter), 0);
  EXPECT_STREQ(command, "FIND_PROBE_Q");
  EXPECT_EQ(probe, 0);
  EXPECT_EQ(std::string(parameter), std::string(63, 'p'));
  SetResponseStrings(command, &probe, "0\r");
  EXPECT_EQ(client.reply(), "0\r");
}

TEST_F(HostLinkExports, ReportMeasurementReachesAWaitingMonitor) {
  MonitorCapture& capture = library().hostLink.monitorCapture;
  LineOnThread client(library(), "MON12? 60\r");
  ASSERT_TRUE(eventually([&] { return capture.isWaiting(12u); }));
  const uint32_t last = capture.lastReported();
  ReportMeasurement(0, "1.0", "DEG");  // ignored, even as the last channel
  EXPECT_EQ(capture.lastReported(), last);
  ReportMeasurement(12, "21.5", "DEG");
  EXPECT_EQ(client.reply(), "21.5,DEG\r");
  EXPECT_EQ(capture.lastReported(), 12u);
}

}  // namespace
}  // namespace varnex::hostlink
