// A stop request ends a channel's pause at once, however long the time
// scale makes it: this suite runs with a time scale that stretches every
// 50 ms pause of the server to 25 s of real time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "MeasurementSystem.h"
#include "core/ChannelControl.h"
#include "core/Instrument.h"
#include "platform/Socket.h"
#include "platform/Time.h"
#include "support/FactoryCardEnvironment.h"
#include "support/FreePort.h"
#include "support/PollUntil.h"
#include "support/ServerThread.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

using std::chrono::milliseconds;

// Well below one stretched pause, and generous for a loaded machine.
constexpr milliseconds kStopLimit{5000};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new test::FactoryCardEnvironment(test::FactoryCardEnvironment::BuildInstrument));

using test::serverThreadEnded;

TEST(ChannelPause, TheTimeScaleStretchesThePauseBeyondTheStopLimit) {
  EXPECT_GT(platform::scaledMicroseconds(50), std::chrono::microseconds(kStopLimit).count());
}

struct PauseCase {
  const char* name;
  bool silentClient;  // the server waits in its reception pause, not for a client
};

TEST(ChannelPause, StopEndsTheServersPauseAtOnce) {
  const PauseCase cases[] = {{"waiting for a client", false}, {"a silent client connected", true}};
  for (const PauseCase& c : cases) {
    ASSERT_TRUE(serverThreadEnded()) << c.name;
    const uint16_t port = test::freeTcpPort();
    ASSERT_EQ(StartEthernetProcessing(port), 1) << c.name;
    ASSERT_TRUE(test::eventually([] { return IsEthernetProcessingRunning() == 1; })) << c.name;
    platform::Socket client = platform::kInvalidSocket;
    if (c.silentClient) {
      ASSERT_TRUE(test::eventually([&] {
        client = platform::connectLoopback(port);
        return client != platform::kInvalidSocket;
      })) << c.name;
    }
    // Let the server settle into its pause.
    std::this_thread::sleep_for(milliseconds(100));
    StopEthernetProcessing();
    EXPECT_TRUE(test::eventually(serverThreadEnded, kStopLimit)) << c.name;
    platform::closeSocket(client);
    ASSERT_TRUE(test::eventually(serverThreadEnded)) << c.name;
  }
}

}  // namespace
}  // namespace varnex
