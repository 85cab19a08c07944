// Start-up of the instrument object on a factory-fresh card. The library's
// object is built once per process, so every test here sees the same one:
// the first test builds it from several threads at once and the others
// inspect it; the last builds test instruments on cards of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Replies.h"
#include "core/Instrument.h"
#include "platform/Settings.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "sim/board/SimBoard.h"
#include "support/Dispatch.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

// GoogleTest runs SetUp before the first test, so the card is in place and the board log is on
// before any test can ask for the object. Its construction happens once per process, and recording
// started later would miss it.
class StartupEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    test::useFactoryCard();
    sim::reset();
    sim::recordCalls(true);
  }
};
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new StartupEnvironment);

TEST(InstrumentStartup, ConcurrentFirstCallsBuildOneObject) {
  // Holds only while nothing earlier in the process has asked for the object, so this test has to
  // stay first.
  ASSERT_EQ(MeasurementSystem::constructionCount(), 0);
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<MeasurementSystem*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // A thread counts itself in and spins until all 8 have arrived, so that the first calls to
      // instance() fall as close together as possible. Without the wait the first thread could
      // finish the construction before the last one starts.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // Each thread writes its own element of a vector that no longer grows, so no lock is needed;
      // the joins below come before the reads.
      seen[i] = &MeasurementSystem::instance();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(MeasurementSystem::constructionCount(), 1);
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(InstrumentStartup, ConstructionOpensTheBusThenSetsUpTheLinesInOrder) {
  MeasurementSystem::instance();
  using K = sim::BoardCall;
  struct Expected {
    K::Kind kind;
    uint32_t line;
    uint32_t value;
  };
  const Expected expected[] = {
      {K::SpiOpen, 0, 0},
      {K::GpioOpen, 0, 0},
      {K::GpioSetup, 3, GpioOutput},
      {K::GpioSetup, 4, GpioOutput},
      {K::GpioSetup, 5, GpioOutput},
      {K::GpioSetup, 6, GpioOutput},
      {K::GpioSetup, 8, GpioInput},
      {K::GpioSet, 3, 1},
      {K::GpioSet, 4, 1},
      {K::GpioSet, 5, 1},
      {K::GpioSet, 6, 0},
  };
  const auto calls = sim::calls();
  // Must stop the test on a mismatch, because the loop indexes expected with the number of
  // recorded calls. The log still has to hold the construction calls, so this test belongs before
  // the one that clears it.
  ASSERT_EQ(calls.size(), std::size(expected));
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].kind, expected[i].kind) << "call " << i;
    if (calls[i].kind == K::GpioSetup || calls[i].kind == K::GpioSet) {
      EXPECT_EQ(calls[i].port, 1u) << "call " << i;
      EXPECT_EQ(calls[i].line, expected[i].line) << "call " << i;
      EXPECT_EQ(calls[i].value, expected[i].value) << "call " << i;
    }
  }
  EXPECT_EQ(calls[0].name, u"SPI1:");
}

TEST(InstrumentStartup, BusConfigurationHasItsInitialValues) {
  auto& instrument = MeasurementSystem::instance();
  const platform::MutexGuard guard(instrument.measurementLock());
  const BusConfig& live = instrument.frontEnd.spiBus().liveConfig();
  EXPECT_EQ(live.enable, 1);
  EXPECT_EQ(live.clockHz, 100000u);
  EXPECT_EQ(live.bitsPerWord, 8);
  EXPECT_EQ(live.word12, 0u);
  EXPECT_EQ(live.word16, 0u);
  EXPECT_EQ(live.word20, 0u);
  EXPECT_EQ(live.word24, 0u);
  EXPECT_EQ(live.byte28, 0);
  EXPECT_EQ(live.word32, 0u);
  EXPECT_EQ(live.word36, 1u);
  EXPECT_EQ(offsetof(BusConfig, clockHz), 4u);
  EXPECT_EQ(offsetof(BusConfig, word20), 20u);
  EXPECT_EQ(offsetof(BusConfig, word36), 36u);
}

TEST(InstrumentStartup, ExchangeSendsTheLiveConfigurationAndReturnsQueuedBytes) {
  auto& instrument = MeasurementSystem::instance();
  // Drops the construction calls, so that the single entry expected below is the exchange;
  // applying a configuration twice adds no entry.
  sim::clearCalls();
  sim::queueReceive({0x11, 0x22, 0x33, 0x44, 0x55});
  const uint8_t tx[5] = {1, 2, 3, 4, 5};
  uint8_t rx[5] = {};
  const platform::MutexGuard guard(instrument.measurementLock());
  instrument.frontEnd.spiBus().preparedConfig().word20 = 1;
  instrument.frontEnd.spiBus().applyConfig();
  EXPECT_EQ(instrument.frontEnd.spiBus().exchange(tx, rx, 5), platform::WaitResult::Signalled);
  // Goes back to 0 before the first ASSERT, since later tests share this bus and a failed one
  // would leave the test early. The recorded call still shows 1: it carries the configuration of
  // the moment of the exchange.
  instrument.frontEnd.spiBus().preparedConfig().word20 = 0;
  instrument.frontEnd.spiBus().applyConfig();
  const auto calls = sim::calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, sim::BoardCall::SpiExchange);
  EXPECT_EQ(calls[0].transmit, std::vector<uint8_t>(tx, tx + 5));
  EXPECT_EQ(calls[0].config.word20, 1u);
  EXPECT_EQ(std::vector<uint8_t>(rx, rx + 5), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55}));
}

// What the object built on a factory-fresh card answers before anyone set
// anything: the card's identification, not in remote mode, the calibration
// and the probe database locked, and no scanner line (the count query answers
// -2 after its wait).
TEST(InstrumentStartup, FreshObjectAnswersAsAFactoryFreshInstrument) {
  const char* const notRemote = replies::kNotInRemoteMode.data();
  // The REM and LOC around the probe command enter and leave remote mode within one line, which
  // lets the command get as far as the database lock; the final count query shows that the mode is
  // off again.
  test::ExpectReplies(MeasurementSystem::instance(),
                      {
                          {"*IDN?", "Ostrovan,Varnex,Not Specified,4.0.0\r"},
                          {"PROB:COUN?", notRemote},
                          {"CAL:RJC:OFFS 0", replies::kCalibrationLocked.data()},
                          {"ORVA:COUN?", "-2\r"},
                          {"REM;PROB:CVD:FORM ABC;LOC", replies::kProbeDatabaseLocked.data()},
                          {"PROB:COUN?", notRemote},
                      });
}

TEST(InstrumentStartup, TestOverridesSetAndClearKeepingTheValue) {
  TestOverrides& overrides = MeasurementSystem::instance().testOverrides;
  overrides.forceResult(12.5);
  EXPECT_TRUE(overrides.isResultForced());
  overrides.clearResult();
  EXPECT_FALSE(overrides.isResultForced());
  EXPECT_EQ(overrides.forcedResult(), 12.5);
  overrides.forceRjc(-3.0);
  EXPECT_TRUE(overrides.isRjcForced());
  overrides.clearRjc();
  EXPECT_FALSE(overrides.isRjcForced());
  EXPECT_EQ(overrides.forcedRjc(), -3.0);
}

// Channels 1 to 3 belong to the instrument itself, owner 0, even with a scanner count of -1.
// Scanner n owns channels 10n to 10n+7 when n is within the count: with 2 scanners, 27 gives 2,
// while 18 lies past the last channel of scanner 1 and 30 would need a third scanner, so both give
// -1.
TEST(ValidateChannel, ByScannerCount) {
  struct Case {
    int32_t scanners;
    int32_t channel;
    int32_t expected;
  };
  const Case cases[] = {
      {0, 1, 0},
      {0, 2, 0},
      {0, 3, 0},
      {0, 0, -1},
      {0, 4, -1},
      {0, 9, -1},
      {0, 18, -1},
      {0, 19, -1},
      {0, 48, -1},
      {0, -1, -1},
      {0, 10, -1},
      {0, 2147483647, -1},
      {0, -2147483647 - 1, -1},
      {2, 10, 1},
      {2, 17, 1},
      {2, 18, -1},
      {2, 20, 2},
      {2, 27, 2},
      {2, 30, -1},
      {2, 31, -1},
      {4, 40, 4},
      {4, 47, 4},
      {4, 48, -1},
      {4, 39, -1},
      {-1, 10, -1},
      {-1, 27, -1},
      {-1, 47, -1},
      {-1, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scanner::channelOwner(c.channel, c.scanners), c.expected)
        << "scanners " << c.scanners << " channel " << c.channel;
  }
}

// The instrument asks its scanner link: forced scanners make their channels
// valid.
TEST(ValidateChannel, FollowsTheInstrumentsScanners) {
  auto& instrument = MeasurementSystem::instance();
  struct Case {
    int32_t scanners;
    int32_t channel;
    std::optional<ChannelOwner> expected;
  };
  const Case cases[] = {{0, 2, ChannelOwner{}}, {0, 10, std::nullopt},    {2, 27, ChannelOwner{2}},
                        {2, 30, std::nullopt},  {4, 47, ChannelOwner{4}}, {0, 47, std::nullopt}};
  for (const Case& c : cases) {
    // The count is forced on the shared object, so the last case, with 0, also puts it back to no
    // scanners for the tests that follow.
    ASSERT_TRUE(instrument.scanner.forceScanners(c.scanners));
    EXPECT_EQ(instrument.validateChannel(c.channel), c.expected)
        << "scanners " << c.scanners << " channel " << c.channel;
  }
}

// A test instrument is built on the card it is given: a card with the
// factory file loads its record at once, a card without it waits the 7 s
// and reports the card missing.
TEST(InstrumentOnItsOwnCard, LoadsTheCardItIsGiven) {
  const int before = MeasurementSystem::constructionCount();
  const std::string factory = test::makeTempFolder();
  test::writeFactoryCard(factory);
  const std::string empty = test::makeTempFolder();
  struct Case {
    const std::string* root;
    const char* serial;
    bool waits;
  };
  const Case cases[] = {{&factory, "Not Specified", false}, {&empty, "SD-Card Missing", true}};
  for (const Case& c : cases) {
    const uint32_t start = platform::tickCount();
    // Lives for one pass of the loop, so the first instrument is gone before the second is built,
    // and both are gone before their folders are removed.
    MeasurementSystem instrument(*c.root);
    const uint32_t waited = platform::elapsedSince(start);
    EXPECT_EQ(instrument.calibration.record().serialNumber(), c.serial) << *c.root;
    EXPECT_EQ(platform::cardRoot(), *c.root);
    if (c.waits) {
      EXPECT_GE(waited, 7000u);
    } else {
      EXPECT_LT(waited, 7000u);
    }
  }
  EXPECT_EQ(MeasurementSystem::constructionCount(), before + 2);
  std::filesystem::remove_all(factory);
  std::filesystem::remove_all(empty);
}

}  // namespace
}  // namespace varnex
