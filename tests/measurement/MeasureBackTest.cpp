// The library's sequences against the simulated front-end's physical model:
// what the bench connects is what the instrument measures, within one
// converter count, on every range and current, with 3 and 4 wires, for
// voltages, the 4-20 mA input and the junction sensor.
#include <gtest/gtest.h>

#include <cmath>

#include "MeasurementRig.h"

namespace varnex::test {
namespace {

constexpr double kTwoTo29 = 536870912.0;

class MeasureBack : public MeasurementRig {
 protected:
  void SetUp() override {
    MeasurementRig::SetUp();
    scanners.port = false;  // internal inputs only
  }
};

// One converter count of the resistance reading on `range`, in ohms.
double resistanceCount(uint32_t range, bool halfMilliamp) {
  return FrontEnd::rangeFactor(range, halfMilliamp) / kTwoTo29;
}

TEST_F(MeasureBack, ResistanceOnEveryRangeAndCurrentWithThreeAndFourWires) {
  struct Case {
    uint32_t range;
    double ohm;
    bool root2;
    uint32_t wires;
    double lead;
  };
  const Case cases[] = {
      {0, 100.0, false, 4, 0.0},    {0, 100.0, true, 4, 0.0},     {0, 100.0, false, 3, 0.25},
      {0, 100.0, true, 3, 0.4},     {0, 18.5, false, 4, 1.5},     {1, 250.0, false, 4, 0.0},
      {1, 400.0, true, 3, 0.3},     {2, 1500.0, false, 4, 0.0},   {2, 1000.0, true, 3, 0.1},
      {3, 25000.0, false, 4, 0.0},  {3, 50000.0, false, 3, 2.0},  {4, 200000.0, false, 4, 0.0},
      {5, 450000.0, false, 4, 0.0}, {5, 100000.0, false, 3, 5.0},
  };
  for (const Case& c : cases) {
    fresh();
    scanners.port = false;
    ASSERT_TRUE(sim::setResistance(1, c.ohm));
    ASSERT_TRUE(sim::setWires(1, static_cast<int>(c.wires)));
    ASSERT_TRUE(sim::setLead(1, c.lead));
    MeasurementSetup setup = setupOn(1, Function::Resistance, c.range, c.wires, c.root2);
    ASSERT_EQ(sequence().measure(setup), Measured::Reading);
    // A 4-wire result is one difference of readings; a 3-wire one is twice the
    // first leg less the second, so up to three counts of rounding add up.
    const double counts = c.wires == 3 ? 3.0 : 1.0;
    EXPECT_NEAR(setup.result(), c.ohm, counts * resistanceCount(c.range, false))
        << "range " << c.range << " root2 " << c.root2 << " wires " << c.wires;
  }
}

TEST_F(MeasureBack, HalfMilliampVariantMeasuresRightWithItsModelText) {
  ASSERT_TRUE(sim::setExcitation(0.5));
  calibration.setModel("Varnex(0.5)");
  ASSERT_TRUE(sim::setResistance(1, 100.0));
  MeasurementSetup setup = setupOn(1, Function::Resistance, 0);
  ASSERT_EQ(sequence().measure(setup), Measured::Reading);
  EXPECT_NEAR(setup.result(), 100.0, resistanceCount(0, true));
}

TEST_F(MeasureBack, VoltageOnBothInputsAndCurrentOnChannelThree) {
  const double voltCount = 0.5 * 0.23333333333333334 / kTwoTo29;
  for (const auto& [channel, volt] : {std::pair{1, 0.0041}, std::pair{2, -0.02}, std::pair{2, 0.1}}) {
    ASSERT_TRUE(sim::setVoltage(channel, volt));
    MeasurementSetup setup = setupOn(channel, Function::Voltage);
    ASSERT_EQ(sequence().measure(setup), Measured::Reading);
    EXPECT_NEAR(setup.result(), volt, voltCount) << channel;
  }
  for (const double mA : {4.0, 12.0, 20.0}) {
    ASSERT_TRUE(sim::setCurrent(mA));
    MeasurementSetup setup = setupOn(3, Function::Current);
    ASSERT_EQ(sequence().measure(setup), Measured::Reading);
    EXPECT_NEAR(setup.result(), mA, 0.0004673004150390625) << mA;
  }
}

TEST_F(MeasureBack, JunctionSensorFilteredAndSingle) {
  sim::setJunction(23.0);
  double value = 0.0;
  ASSERT_TRUE(sequence().measureRjc(1, value));
  EXPECT_NEAR(value, 23.0, 0.03125);
  overrides.setRjcFiltered(false);
  sim::setJunction(-5.5);
  ASSERT_TRUE(sequence().measureRjc(2, value));
  EXPECT_NEAR(value, -5.5, 0.03125);
}

}  // namespace
}  // namespace varnex::test
