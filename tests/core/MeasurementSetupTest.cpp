/*
 * Checks the limits a measurement setup keeps and the exported functions that set and read the
 * host application's setup. A refused wire count or channel leaves the earlier value in force.
 * Channel 10 is accepted only while the library's shared instrument object has a scanner for it,
 * so the channel test forces that object's scanner count and ends by putting it back to 0.
 */
#include "measurement/MeasurementSetup.h"

#include <gtest/gtest.h>

#include "MeasurementSystem.h"
#include "core/Instrument.h"

namespace varnex {
namespace {

TEST(MeasurementSetup, WiresOtherThanThreeOrFourAreRefused) {
  MeasurementSetup s;
  EXPECT_TRUE(s.setWires(3));
  for (uint32_t wires : {0u, 2u, 5u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(s.setWires(wires)) << wires;
    EXPECT_EQ(s.wires(), 3u);
  }
}

TEST(MeasurementSetup, ProbeNameIsCutAt127Characters) {
  MeasurementSetup s;
  s.setProbeName(std::string(300, 'p'));
  EXPECT_EQ(s.probeName(), std::string(127, 'p'));
}

// The exports act on the host application's own setup.
TEST(SettingsExports, ActOnTheHostSetup) {
  EXPECT_EQ(SetWires(2), 0);
  EXPECT_EQ(SetWires(5), 0);
  EXPECT_EQ(GetWires(), 4u);
  EXPECT_EQ(SetWires(3), 1);
  EXPECT_EQ(GetWires(), 3u);

  SetRange(9);
  EXPECT_EQ(GetRange(), 9u);

  SetUnits(3);  // carries the function code, not the temperature units
  EXPECT_EQ(GetUnits(), 3u);
  EXPECT_EQ(hostSetup().function(), Function::Temperature);
  EXPECT_EQ(hostSetup().units(), Units::Celsius);

  // A nonzero argument counts as on and reads back as 1.
  SetRoot2Current(7);
  EXPECT_EQ(GetRoot2Current(), 1);
  SetRoot2Current(0);
  EXPECT_EQ(GetRoot2Current(), 0);
}

TEST(SettingsExports, ChannelRefusalsLeaveTheChannel) {
  ASSERT_EQ(SetChannel(2), 1);
  for (int32_t channel : {0, 4, 9, 18, 48, -1}) {
    EXPECT_EQ(SetChannel(channel), 0) << channel;
    EXPECT_EQ(GetChannel(), 2);
  }
  // Scanner channels follow the library's instrument object.
  ScannerLink& scanners = MeasurementSystem::instance().scanner;
  EXPECT_EQ(SetChannel(10), 0);
  ASSERT_TRUE(scanners.forceScanners(1));
  EXPECT_EQ(SetChannel(10), 1);
  EXPECT_EQ(GetChannel(), 10);
  ASSERT_TRUE(scanners.forceScanners(0));
  EXPECT_EQ(SetChannel(11), 0);
}

}  // namespace
}  // namespace varnex
