// A command that waits long on the Ethernet server (MONitor with no report
// coming, READ? with many slow readings) gives up its wait when its client
// goes away, so the next client is served, and on a stop request, so the
// server ends. This suite runs with a time scale that makes each forced
// reading take 3 s and a MONitor pause 1 s of real time: a wait that did not
// give up would hold the server far beyond the limits below.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "MeasurementSystem.h"
#include "core/ChannelControl.h"
#include "core/Instrument.h"
#include "platform/Socket.h"
#include "support/FactoryCardEnvironment.h"
#include "support/FreePort.h"
#include "support/PollUntil.h"
#include "support/ScpiClient.h"
#include "support/ServerThread.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

using std::chrono::milliseconds;

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new test::FactoryCardEnvironment(test::FactoryCardEnvironment::BuildInstrument));

using test::serverThreadEnded;

// How the client of the waiting command goes away.
enum class Leaving { Closes, Resets, ServerStops };

struct WaitCase {
  const char* what;
  const char* setupLine;  // sent and answered before the waiting line
  const char* waitingLine;
  Leaving leaving;
};

// Sends `text` whole on a connected socket.
bool sendAll(platform::Socket s, const std::string& text) {
  return ::send(s, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// The command of the waiting line has started: a MONitor has taken its
// slot, a READ? holds the command lock for its first reading.
bool commandIsWaiting(const WaitCase& c) {
  if (std::string(c.waitingLine).rfind("MON", 0) == 0) {
    return MeasurementSystem::instance().hostLink.monitorCapture.waiterCount() == 1;
  }
  return true;
}

TEST(CommandWait, EndsWhenTheClientGoesOrTheServerStops) {
  const WaitCase cases[] = {
      {"MONitor, client closes", "", "MON1? 4294967295\r", Leaving::Closes},
      {"MONitor, client resets", "", "MON1? 4294967295\r", Leaving::Resets},
      {"MONitor, stop request", "", "MON1? 4294967295\r", Leaving::ServerStops},
      {"READ?, client closes", "TEST:FORC 1.5\r", "READ? 20\r", Leaving::Closes},
      {"READ?, stop request", "TEST:FORC 1.5\r", "READ? 20\r", Leaving::ServerStops},
  };
  for (const WaitCase& c : cases) {
    ASSERT_TRUE(serverThreadEnded()) << c.what;
    const uint16_t port = test::freeTcpPort();
    ASSERT_EQ(StartEthernetProcessing(port), 1) << c.what;
    {
      test::ScpiClient first(port);
      ASSERT_TRUE(first.connected()) << c.what;
      if (*c.setupLine != '\0') {
        ASSERT_EQ(first.ask(std::string(c.setupLine, std::strlen(c.setupLine) - 1)), "") << c.what;
      }
    }
    platform::Socket waiting = platform::kInvalidSocket;
    ASSERT_TRUE(test::eventually([&] {
      waiting = platform::connectLoopback(port);
      return waiting != platform::kInvalidSocket;
    })) << c.what;
    ASSERT_TRUE(sendAll(waiting, c.waitingLine)) << c.what;
    ASSERT_TRUE(test::eventually([&] { return commandIsWaiting(c); })) << c.what;
    std::this_thread::sleep_for(milliseconds(200));  // well inside the wait

    if (c.leaving == Leaving::ServerStops) {
      StopEthernetProcessing();
      EXPECT_TRUE(test::eventually(serverThreadEnded, milliseconds(8000))) << c.what;
      platform::closeSocket(waiting);
    } else {
      if (c.leaving == Leaving::Resets) {
        const linger reset{1, 0};
        ::setsockopt(waiting, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
      }
      platform::closeSocket(waiting);
      test::ScpiClient next(port);
      ASSERT_TRUE(next.connected()) << c.what;
      const std::string reply = next.askRaw("*IDN?\r", milliseconds(8000));
      EXPECT_EQ(reply.rfind("Ostrovan,", 0), 0u) << c.what << ": " << reply;
      StopEthernetProcessing();
      EXPECT_TRUE(test::eventually(serverThreadEnded)) << c.what;
    }
    EXPECT_EQ(MeasurementSystem::instance().hostLink.monitorCapture.waiterCount(), 0u) << c.what;
    MeasurementSystem::instance().testOverrides.clearResult();
  }
}

}  // namespace
}  // namespace varnex
