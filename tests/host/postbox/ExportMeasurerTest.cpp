// TEMPERATURE_Q and VOLTAGE_Q answered by measuring on the fake instrument
// and converting with the host's conversions.
#include "postbox/ExportMeasurer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include <cstdlib>
#include <functional>
#include <vector>

#include "host/postbox/FakeLibrary.h"
#include "postbox/ProbeRequests.h"
#include "probedb/MemoryProbeStore.h"

namespace varnex::host {
namespace {

namespace cv = conversions;
using testing::fake;
using testing::Measured;
using testing::Report;

// Resistance of a platinum probe at a temperature, by the host's own conversion; r0 is replaced
// and the other coefficients keep their defaults. Since the expected values come from the same
// library, these tests check the measuring, the choice of conversion and the messages, while the
// accuracy of the conversions is tested elsewhere.
double ohmAt(double celsius, double r0 = 100.0) {
  cv::CvdCoefficients c;
  c.r0 = r0;
  return cv::cvdResistance(c, celsius).value;
}
// The result is in mV. Callers divide by 1000 because the fake instrument is set in volts.
double millivoltAt(cv::Thermocouple type, double celsius) { return cv::thermocoupleEmf(type, celsius).value; }

// Google Test builds a new fixture for each test, so the store and the counter start afresh. The
// fake instrument is reached through fake() and outlives the fixture, which is why SetUp has to
// reset it.
class ExportMeasurerTest : public ::testing::Test {
 protected:
  void SetUp() override { fake().reset(); }

  // A database probe made by `edit` from a new one; its index.
  int addProbe(const std::function<void(Probe&)>& edit) {
    // The counter goes up with each call and is not lowered when a probe is removed, so names do
    // not repeat within a test. The index returned is the one the store assigned, and that is what
    // a measurement description refers to.
    int index = 0;
    EXPECT_TRUE(store.create("probe" + std::to_string(++made), index).ok());
    EXPECT_TRUE(store
                    .update(index,
                            [&](Probe& p) {
                              // The edit itself returns nothing, so the wrapper supplies the
                              // result that the update expects.
                              edit(p);
                              return StoreResult::success();
                            })
                    .ok());
    return index;
  }

  // The answer as a number; fails the test for a message.
  double number(const std::string& answer) {
    // The whole text must be a number: a message leaves end at the start, and trailing text leaves
    // it before the terminator. The check does not stop the test, so a message is returned as 0
    // after the failure has been recorded.
    char* end = nullptr;
    double value = std::strtod(answer.c_str(), &end);
    EXPECT_TRUE(end != answer.c_str() && *end == '\0') << "not a number: " << answer;
    return value;
  }

  // The order of these members matters. They are initialised in the order of declaration, and
  // setup takes calls while measurer takes both.
  LibraryCalls calls = fake().calls();
  HostSetup setup{calls};
  ExportMeasurer measurer{calls, setup};
  MemoryProbeStore store;
  int made = 0;
};

// One measurement. The bench sets the instrument and, if needed, the probe; expected is in the
// unit that the description asks for; measured and junctions list what the instrument must have
// been asked to do, so an unneeded reading fails the test too.
struct Case {
  const char* name;
  std::function<void()> bench;  // may add probes through the fixture
  std::string description;
  double expected;
  std::vector<Measured> measured;
  std::vector<int32_t> junctions;
};

// A description has five fields: channel, designation, unit, range or compensation, and current.
// In the expected measurements the third number follows the range text, 0 for 115R and 1 for 460R,
// the flag follows Root2 and the last number is the wire count of the designation. The lower-case
// designation shows that case does not matter.
TEST_F(ExportMeasurerTest, MeasuresAndConvertsDesignations) {
  const std::vector<Case> cases = {
      {"Pt100 4-wire, 115R",
       [] { fake().setResistance(1, ohmAt(25.0)); },
       "1,IEC60751(4-Wire),C,115R,Normal",
       25.0,
       {{1, 2, 0, false, 4}},
       {}},
      {"Pt100 3-wire, root 2, kelvin",
       [] { fake().setResistance(2, ohmAt(100.0)); },
       "2,IEC60751(3-Wire),K,460R,Root2",
       373.15,
       {{2, 2, 1, true, 3}},
       {}},
      {"Pt100 in Fahrenheit",
       [] { fake().setResistance(1, ohmAt(-40.0)); },
       "1,iec60751(4-wire),F,115R,Normal",
       -40.0,
       {{1, 2, 0, false, 4}},
       {}},
      {"type K with internal compensation",
       [] {
         fake().setJunction(2, 23.0);
         // The terminals see the emf at 100 degC less that of the junction at 23 degC, about 4.096
         // - 0.919 = 3.177 mV. The measurer has to add the junction's emf back before it inverts;
         // adding 23 degC to a converted temperature would be wrong because the curve is not
         // straight.
         fake().setVoltage(2,
                           (millivoltAt(cv::Thermocouple::K, 100.0) - millivoltAt(cv::Thermocouple::K, 23.0)) / 1000.0);
       },
       "2,Type K,C,Internal,N/A",
       100.0,
       {{2, 0, 1, false, 4}},
       {2}},
      {"type T without compensation",
       [] { fake().setVoltage(1, millivoltAt(cv::Thermocouple::T, -50.0) / 1000.0); },
       "1,Type T,C,None,N/A",
       -50.0,
       {{1, 0, 1, false, 4}},
       {}},
  };
  for (const Case& c : cases) {
    // The reset has to come before the bench: it clears the recorded measurements of the previous
    // case, and after the bench it would wipe the values just set.
    fake().reset();
    c.bench();
    const std::string answer = measurer.temperature(c.description, store);
    // The answer is text with six decimals, so rounding alone can move it by 5e-7; 2e-6 leaves
    // room for that and for the inverse.
    EXPECT_NEAR(number(answer), c.expected, 2e-6) << c.name << ": " << answer;
    EXPECT_EQ(fake().measured(), c.measured) << c.name;
    EXPECT_EQ(fake().junctionsRead(), c.junctions) << c.name;
  }
}

// The descriptions give a probe index in place of a designation, and the conversion, wire count
// and limits come from the stored probe. The IEC 60751 case at 850 C sits on the upper end of the
// range: 390.481125 ohm is accepted here, and 390.481126 ohm is refused in the next test.
TEST_F(ExportMeasurerTest, MeasuresDatabaseProbesWithTheirConversions) {
  const double a = 1.129148e-3, b = 2.34125e-4, c = 8.76741e-8;  // a 10k thermistor
  const std::vector<Case> cases = {
      {"Pt1000 by Callendar-Van Dusen, 3 wires",
       [&] {
         // Coefficients are keyed from 1, and for this conversion 1 is the resistance at 0 C. The
         // others keep the values of a new probe. The three wires must reach the instrument as the
         // last number of the measurement.
         int i = addProbe([](Probe& p) {
           p.conversion = "Callendar-Van Dusen";
           p.coefficients[1] = 1000.0;
           p.wires = 3;
         });
         EXPECT_EQ(i, 1);
         fake().setResistance(1, ohmAt(37.5, 1000.0));
       },
       "1,1,C,460R,Normal",
       37.5,
       {{1, 2, 1, false, 3}},
       {}},
      {"thermistor by Steinhart-Hart on the 500k range",
       [&] {
         // Keys 1, 2 and 3 hold a, b and c. The resistance is solved for 25 C with the same three
         // numbers, so the answer comes back to 25 if each one is read from its own key.
         addProbe([&](Probe& p) {
           p.type = ProbeType::Thermistor;
           p.conversion = "Steinhart-Hart";
           p.coefficients = {{1, a}, {2, b}, {3, c}};
         });
         fake().setResistance(2, cv::steinhartHartResistance(a, b, c, 25.0).value);
       },
       "2,1,C,500k,N/A",
       25.0,
       {{2, 2, 5, false, 4}},
       {}},
      {"4-20 mA scaled between minimum and maximum",
       [&] {
         // 12 mA is halfway between 4 and 20, so the result is halfway between the limits: 0 + 0.5
         // * 200 = 100. No coefficients are involved.
         addProbe([](Probe& p) {
           p.type = ProbeType::Current4To20;
           p.minimum = 0.0;
           p.maximum = 200.0;
         });
         fake().setCurrent(12.0);
       },
       "3,1,C,N/A,N/A",
       100.0,
       {{3, 1, 1, false, 4}},
       {}},
      {"4-20 mA with conversion None, scaled between minimum and maximum",
       [&] {
         // With "None" a current probe is still scaled by its limits: (8 - 4) / 16 * 200 - 50 = 0.
         // A PRT with the same conversion is refused.
         addProbe([](Probe& p) {
           p.type = ProbeType::Current4To20;
           p.conversion = "None";
           p.minimum = -50.0;
           p.maximum = 150.0;
         });
         fake().setCurrent(8.0);
       },
       "3,1,C,N/A,N/A",
       0.0,
       {{3, 1, 1, false, 4}},
       {}},
      {"IEC 60751 at exactly 850 C",
       [] { fake().setResistance(1, 390.481125); },
       "1,IEC60751(4-Wire),C,460R,Normal",
       850.0,
       {{1, 2, 1, false, 4}},
       {}},
      {"a probe's maximum reached a hair beyond it",
       [&] {
         // The factor raises the resistance by a few units in the last place, well under 1e-12 C.
         // Such rounding noise must not push a reading over the limit, whereas 100.00001 C is
         // refused in the next test.
         addProbe([](Probe& p) { p.maximum = 100.0; });
         fake().setResistance(1, ohmAt(100.0) * (1.0 + 1e-15));
       },
       "1,1,C,460R,Normal",
       100.0,
       {{1, 2, 1, false, 4}},
       {}},
      {"4-20 mA by a linear conversion of the milliamperes",
       [&] {
         // Here the milliamperes go straight into the line, offset first and slope second: -50 +
         // 10 * 10 = 50 C, or 323.15 K. The 4 to 20 scaling is not applied, so no limits are
         // needed.
         addProbe([](Probe& p) {
           p.type = ProbeType::Current4To20;
           p.conversion = "Linear";
           p.coefficients = {{1, -50.0}, {2, 10.0}};
         });
         fake().setCurrent(10.0);
       },
       "3,1,K,N/A,N/A",
       323.15,
       {{3, 1, 1, false, 4}},
       {}},
      {"type J probe with compensation, within its limits",
       [&] {
         // The limits are in Celsius and apply before the unit is changed: the answer of 482 F is
         // above the number 400, but the 250 C behind it is within the limits.
         addProbe([](Probe& p) {
           p.type = ProbeType::Thermocouple;
           p.conversion = "Type J";
           p.minimum = -100.0;
           p.maximum = 400.0;
         });
         fake().setJunction(1, 20.0);
         fake().setVoltage(1,
                           (millivoltAt(cv::Thermocouple::J, 250.0) - millivoltAt(cv::Thermocouple::J, 20.0)) / 1000.0);
       },
       "1,1,F,Internal,N/A",
       482.0,
       {{1, 0, 1, false, 4}},
       {1}},
  };
  for (const Case& k : cases) {
    fake().reset();
    // The descriptions name probe 1, so the probe of the previous case has to go before the bench
    // adds the next one. Where there is none, the failed removal is of no concern and its result
    // is ignored.
    store.remove(1);
    k.bench();
    const std::string answer = measurer.temperature(k.description, store);
    EXPECT_NEAR(number(answer), k.expected, 2e-6) << k.name << ": " << answer;
    EXPECT_EQ(fake().measured(), k.measured) << k.name;
    EXPECT_EQ(fake().junctionsRead(), k.junctions) << k.name;
  }
}

TEST_F(ExportMeasurerTest, SaysWhyThereIsNoTemperature) {
  struct Refusal {
    std::function<void()> bench;
    const char* description;
    std::string answer;  // the whole answer, or its start when it ends in '*'
  };
  // Turns an edit into a bench that adds the probe later, once the store has been emptied. The
  // edit is captured by copy because the argument is a temporary that is gone by the time the
  // bench runs.
  auto probe = [this](const std::function<void(Probe&)>& edit) { return [this, edit] { addProbe(edit); }; };
  const std::vector<Refusal> refusals = {
      {[] {}, "1,9,C,460R,Normal", "Error: probe 9 not in database"},
      {probe([](Probe& p) { p.conversion = "None"; }), "1,1,C,460R,Normal", "Error: probe 1 has no conversion"},
      {probe([](Probe& p) { p.conversion = "Type K"; }), "1,1,C,460R,Normal",
       "Error: probe 1: conversion Type K does not apply to a PRT"},
      {probe([](Probe& p) { p.type = ProbeType::Thermocouple; }), "1,1,C,460R,Normal",
       "Error: probe 1 is a Thermocouple, not a PRT"},
      {probe([](Probe& p) {
         // A new probe already carries coefficients, so they are cleared to reach the message,
         // which lists each key that is not set.
         p.type = ProbeType::Thermistor;
         p.conversion = "Steinhart-Hart";
         p.coefficients.clear();
       }),
       "1,1,C,500k,N/A", "Error: probe 1: coefficients missing for Steinhart-Hart (coefficients 1, 2, 3 not set)"},
      {[this] {
         addProbe([](Probe& p) {
           p.minimum = -50.0;
           p.maximum = 50.0;
         });
         fake().setResistance(1, ohmAt(60.0));
       },
       "1,1,C,460R,Normal", "Error: 60 C outside the range of probe 1 (-50 to 50 C)"},
      {[this] {
         // A single limit is enough to refuse a reading. The limit that is not set is printed as
         // "-".
         addProbe([](Probe& p) { p.minimum = 0.0; });
         fake().setResistance(1, ohmAt(-10.0));
       },
       "1,1,C,460R,Normal", "Error: -10 C outside the range of probe 1 (0 to - C)"},
      {[] { fake().setResistance(1, 10000.0); }, "1,IEC60751(4-Wire),C,460R,Normal",
       "Error: IEC60751(4-Wire): 10000 ohm outside the range of IEC60751 (2008)"},
      {[] { fake().setResistance(1, 390.481126); }, "1,IEC60751(4-Wire),C,460R,Normal",
       "Error: IEC60751(4-Wire): 390.481126 ohm outside the range of IEC60751 (2008)"},
      {[this] {
         // The counterpart of the reading a hair beyond the maximum: 0.00001 C over is a real
         // excess, and the message prints enough digits to show it.
         addProbe([](Probe& p) { p.maximum = 100.0; });
         fake().setResistance(1, ohmAt(100.00001));
       },
       "1,1,C,460R,Normal", "Error: 100.00001 C outside the range of probe 1 (- to 100 C)"},
      // The converter at full scale in both current directions, as with an
      // open input: twice the range factor, on either range.
      {[] { fake().setResistance(1, (1073741823.0 / 536870912.0) * 466.6666666666667); },
       "1,IEC60751(4-Wire),C,460R,Normal",
       "Error: IEC60751(4-Wire): open circuit or over range (933.3333325 ohm on channel 1)"},
      {[] { fake().setResistance(1, (1073741823.0 / 536870912.0) * 116.66666666666667 * 1.005); },
       "1,IEC60751(4-Wire),C,115R,Normal",
       "Error: IEC60751(4-Wire): open circuit or over range (234.4999998 ohm on channel 1)"},
      {[] { fake().setResistance(1, (1073741823.0 / 536870912.0) * 933.3333333333334); },
       "1,IEC60751(4-Wire),C,460R,Normal",
       "Error: IEC60751(4-Wire): open circuit or over range (1866.666665 ohm on channel 1)"},
      {[this] {
         // 1.999999998 * 866000 gives the 1731999.998 ohm of the message. The over-range check
         // must precede the conversion, because Steinhart-Hart would turn this resistance into a
         // plausible temperature of about -63 C.
         addProbe([](Probe& p) {
           p.type = ProbeType::Thermistor;
           p.conversion = "Steinhart-Hart";
           p.coefficients = {{1, 1.129148e-3}, {2, 2.34125e-4}, {3, 8.76741e-8}};
         });
         fake().setResistance(1, (1073741823.0 / 536870912.0) * 866000.0);
       },
       "1,1,C,500k,N/A", "Error: probe 1: open circuit or over range (1731999.998 ohm on channel 1)"},
      {[this] {
         // The line gives -300 + 0.1 = -299.9 C. The probe's own minimum would allow it, but it
         // lies below absolute zero, so the conversion refuses it and the message names Linear,
         // not the probe's limits.
         addProbe([](Probe& p) {
           p.minimum = -300.0;
           p.conversion = "Linear";
           p.coefficients = {{1, -300.0}, {2, 1.0}};
         });
         fake().setResistance(1, 0.1);
       },
       "1,1,C,460R,Normal", "Error: probe 1: 0.1 ohm outside the range of Linear"},
      {[] { fake().setVoltage(1, 0.001); }, "1,Type L,C,None,N/A", "Error: no conversion for Type L on this host"},
      {[] {}, "12,Type K,C,None,N/A", "Error: channel 12 does not exist"},
      {[] {
         // The case before this one has no channel 12 at all. Here the channel exists and its
         // scanner stays silent, and the two must be told apart in the message.
         fake().addChannel(12);
         fake().setScannerSilent(12);
       },
       "12,Type K,C,None,N/A", "Error: scanner of channel 12 did not answer"},
      {[] {}, "3,IEC60751(4-Wire),C,460R,Normal", "Error: cannot measure resistance on channel 3"},
      {[] {}, "2,Type K,C,Internal,N/A", "Error: reference junction of channel 2 not readable"},
      {[] { fake().setJunction(2, 1500.0); }, "2,Type T,C,Internal,N/A",
       "Error: Type T: junction at 1500 C outside the range of Type T"},
      {probe([](Probe& p) { p.type = ProbeType::Current4To20; }), "1,1,C,N/A,N/A",
       "Error: a 4-20 mA probe is measured on channel 3, not 1"},
      {probe([](Probe& p) {
         // One limit is not enough for scaling, which needs both ends of the span.
         p.type = ProbeType::Current4To20;
         p.maximum = 100.0;
       }),
       "3,1,C,N/A,N/A", "Error: probe 1: minimum and maximum needed to scale 4-20 mA"},
      {[this] {
         // 25 mA would scale to 131.25 C on these limits, but it is refused for the current
         // itself, before the probe's range comes into question.
         addProbe([](Probe& p) {
           p.type = ProbeType::Current4To20;
           p.minimum = 0.0;
           p.maximum = 100.0;
         });
         fake().setCurrent(25.0);
       },
       "3,1,C,N/A,N/A", "Error: probe 1: 25 mA outside the 3.8 to 20.5 mA band"},
      {[] {}, "1,Type K,C", "Error: malformed measurement description (expected 5 fields, found 3)*"},
  };
  for (const Refusal& r : refusals) {
    fake().reset();
    // Probes behind a removed one move up, so removing the first until that fails empties the
    // store, and the next probe added gets index 1 again.
    while (store.remove(1).ok()) {
    }
    r.bench();
    const std::string answer = measurer.temperature(r.description, store);
    // Searching backwards from position 0 can match at the start alone, so this compares the
    // beginning of the answer with the text before the '*'.
    if (!r.answer.empty() && r.answer.back() == '*')
      EXPECT_EQ(answer.rfind(r.answer.substr(0, r.answer.size() - 1), 0), 0u) << r.description << " -> " << answer;
    else
      EXPECT_EQ(answer, r.answer) << r.description;
  }
  EXPECT_TRUE(fake().reports().empty());
}

TEST_F(ExportMeasurerTest, AZeroTemperatureHasNoMinusSign) {
  addProbe([](Probe& p) {
    // The result is -1e-9 + 0 * 100 = -1e-9 C, which plain formatting to six decimals would print
    // as "-0.000000". A slope of 0 is accepted in this direction, although such a line cannot be
    // inverted.
    p.conversion = "Linear";
    p.coefficients = {{1, -1e-9}, {2, 0.0}};
  });
  fake().setResistance(1, 100.0);
  EXPECT_EQ(measurer.temperature("1,1,C,460R,Normal", store), "0.000000");
}

TEST_F(ExportMeasurerTest, AnswersTheJunctionVoltageInVolts) {
  struct Voltage {
    const char* request;
    cv::Thermocouple type;
    double celsius;
  };
  // A request is a junction temperature in C and a type, with the type matched regardless of case,
  // as the upper-case Pt-Pd entry shows.
  const std::vector<Voltage> voltages = {
      {"23.000,Type K", cv::Thermocouple::K, 23.0},
      {"0.000,Type T", cv::Thermocouple::T, 0.0},
      {"-10.500,Type J", cv::Thermocouple::J, -10.5},
      {"31.125,TYPE PT-PD", cv::Thermocouple::PtPd, 31.125},
  };
  for (const Voltage& v : voltages) {
    char expected[32];
    // The library gives mV and the answer is in volts with nine decimals, so its last digit is
    // worth 0.000001 mV. The text is compared whole, which fixes the format as well as the value.
    std::snprintf(expected, sizeof expected, "%.9f", millivoltAt(v.type, v.celsius) / 1000.0);
    EXPECT_EQ(measurer.junctionVoltage(v.request, store), expected) << v.request;
  }
  // Type K at 23 degC is close to 0.919 mV.
  EXPECT_NEAR(number(measurer.junctionVoltage("23.000,Type K", store)), 0.000919, 0.000002);

  // Type X is not a known name, whereas Type L is known but has no conversion, so they get
  // different messages. A resistance designation is refused here because it has no junction
  // voltage.
  const std::vector<std::pair<const char*, const char*>> refusals = {
      {"23.000", "Error: malformed junction voltage request '23.000'"},
      {"warm,Type K", "Error: malformed junction voltage request 'warm,Type K'"},
      {",Type K", "Error: malformed junction voltage request ',Type K'"},
      {"23.000,Type X", "Error: no thermocouple type 'Type X'"},
      {"23.000,IEC60751(4-Wire)", "Error: no thermocouple type 'IEC60751(4-Wire)'"},
      {"23.000,Type L", "Error: no conversion for Type L on this host"},
      {"-300.000,Type K", "Error: Type K: junction at -300 C outside the range of Type K"},
  };
  for (const auto& [request, answer] : refusals) EXPECT_EQ(measurer.junctionVoltage(request, store), answer);
  // The temperature comes with the request, so the answer must be computed without touching the
  // instrument.
  EXPECT_TRUE(fake().measured().empty());
}

TEST_F(ExportMeasurerTest, ReportsServedTemperaturesUnlessSwitchedOff) {
  fake().setResistance(1, ohmAt(21.5));
  const std::string celsius = measurer.temperature("1,IEC60751(4-Wire),C,115R,Normal", store);
  const std::string kelvin = measurer.temperature("1,IEC60751(4-Wire),K,115R,Normal", store);
  EXPECT_NEAR(number(celsius), 21.5, 2e-6);
  EXPECT_NEAR(number(kelvin), 294.65, 2e-6);
  EXPECT_EQ(measurer.temperature("2,Type K,C,Internal,N/A", store).rfind("Error: ", 0), 0u);  // not reported
  // A report carries the same text that was answered, with its channel and unit, so the display
  // and the remote user see the same digits. The failed type K reading between these checks adds
  // nothing.
  EXPECT_EQ(fake().reports(), (std::vector<Report>{{1, celsius, "C"}, {1, kelvin, "K"}}));

  // Switching the reports off must not alter the answer; the count stays at the two made before.
  measurer.setReportServedReadings(false);
  EXPECT_EQ(measurer.temperature("1,IEC60751(4-Wire),C,115R,Normal", store), celsius);
  EXPECT_EQ(fake().reports().size(), 2u);
}

// A probe set up through the Postbox requests as a remote user sets it up: a
// new probe, then its type, conversion and coefficients. Coefficients belong
// to the conversion they were set for; a conversion that needs one never set
// says which.
TEST_F(ExportMeasurerTest, CoefficientsOfAnotherConversionAreNeverUsed) {
  // The stores are sent in the order given, which matters because a coefficient belongs to the
  // conversion in force when it is set. In the last reading, 7 is stored for Linear and must have
  // no effect once the conversion is IEC 60751 again.
  struct Reading {
    const char* name;
    std::vector<std::pair<const char*, std::string>> stores;  // to probe 1, after its create
    std::function<void()> bench;
    const char* description;
    std::string answer;  // "Error: ..." or empty to expect `celsius`
    double celsius = 0.0;
  };
  const double a = 1.129148e-3, b = 2.34125e-4;
  // A coefficient set to 0 differs from one that was not set: with c = 0 the thermistor gives
  // about 31.2 C at 10 kohm, while without c it is refused. In the ITS-90 reading, 25.0 ohm
  // against 25.5 ohm is a ratio below 1, which selects the range below the triple point, where b
  // is needed.
  const std::vector<Reading> readings = {
      {"Steinhart-Hart with a and b only",
       {{"TYPE", "Thermistor"},
        {"CONVERSION", "Steinhart-Hart"},
        {"COEFFICIENT", "1,0.001129148"},
        {"COEFFICIENT", "2,0.000234125"}},
       [] { fake().setResistance(1, 10000.0); },
       "1,1,C,500k,N/A",
       "Error: probe 1: coefficients missing for Steinhart-Hart (coefficient 3 not set)"},
      {"Steinhart-Hart with c = 0",
       {{"TYPE", "Thermistor"},
        {"CONVERSION", "Steinhart-Hart"},
        {"COEFFICIENT", "1,0.001129148"},
        {"COEFFICIENT", "2,0.000234125"},
        {"COEFFICIENT", "3,0"}},
       [] { fake().setResistance(1, 10000.0); },
       "1,1,C,500k,N/A",
       "",
       1.0 / (a + b * std::log(10000.0)) - 273.15},
      {"polynomial c0 = 0, c1 = 1",
       {{"CONVERSION", "Polynomial"}, {"COEFFICIENT", "1,0"}, {"COEFFICIENT", "2,1"}},
       [] { fake().setResistance(1, 100.0); },
       "1,1,C,115R,Normal",
       "",
       100.0},
      {"linear with the offset only",
       {{"CONVERSION", "Linear"}, {"COEFFICIENT", "1,5"}},
       [] { fake().setResistance(1, 100.0); },
       "1,1,C,115R,Normal",
       "Error: probe 1: coefficients missing for Linear (coefficient 2 not set)"},
      {"4-20 mA with a linear conversion and no coefficients",
       {{"TYPE", "4-20mA"}, {"CONVERSION", "Linear"}},
       [] { fake().setCurrent(12.0); },
       "3,1,C,N/A,N/A",
       "Error: probe 1: coefficients missing for Linear (coefficients 1, 2 not set)"},
      {"ITS-90 below the water triple point without b",
       {{"CONVERSION", "ITS90"}, {"COEFFICIENT", "1,25.5"}, {"COEFFICIENT", "2,-0.0001"}},
       [] { fake().setResistance(1, 25.0); },
       "1,1,C,115R,Normal",
       "Error: probe 1: coefficients missing for ITS90 (coefficient 3 not set)"},
      {"back to IEC 60751: its own values again",
       {{"CONVERSION", "Linear"}, {"COEFFICIENT", "2,7"}, {"CONVERSION", "IEC60751 (2008)"}},
       [] { fake().setResistance(1, ohmAt(25.0)); },
       "1,1,C,115R,Normal",
       "",
       25.0},
  };
  for (const Reading& r : readings) {
    fake().reset();
    // Each reading gets its own store, so its new probe has index 1. The measurer is shared and is
    // handed the store with each call.
    MemoryProbeStore probes;
    ProbeRequests requests{probes, measurer};
    // An answer of a bare carriage return means success; a message here would make the readings
    // that follow meaningless.
    EXPECT_EQ(requests.answer("CREATE_PROBE", 0, "P").parameter, "\r") << r.name;
    for (const auto& [command, parameter] : r.stores)
      EXPECT_EQ(requests.answer(command, 1, parameter).parameter, "\r") << r.name << ": " << command;
    r.bench();
    const std::string answer = measurer.temperature(r.description, probes);
    if (r.answer.empty())
      EXPECT_NEAR(number(answer), r.celsius, 2e-6) << r.name << ": " << answer;
    else
      EXPECT_EQ(answer, r.answer) << r.name;
  }
}

// Takes what the measuring side logs.
struct CollectingSink final : ReadingSink {
  // The name arrives as a view that does not own its text, so it is copied into a string to be
  // read after the call has returned.
  void take(const Reading& reading, std::string_view probe) noexcept override {
    std::lock_guard lock(mutex);
    taken.emplace_back(reading, std::string(probe));
  }
  std::mutex mutex;
  std::vector<std::pair<Reading, std::string>> taken;
};

// The log differs from the reports: it also receives failures, and switching the reports off does
// not stop it.
TEST_F(ExportMeasurerTest, LogsEveryServedTemperatureGoodOrFailedWithItsProbe) {
  CollectingSink sink;
  measurer.setReadingSink(&sink);
  measurer.setReportServedReadings(false);  // logged all the same
  fake().setResistance(1, ohmAt(21.5));
  const std::string celsius = measurer.temperature("1,IEC60751(4-Wire),C,115R,Normal", store);
  const std::string failed = measurer.temperature("2,Type K,C,Internal,N/A", store);
  const std::string missing = measurer.temperature("1,5,C,115R,Normal", store);
  EXPECT_EQ(measurer.temperature("garbage", store).rfind("Error: ", 0), 0u);  // no reading: nothing logged
  // This has to stop the test on a mismatch, since the lines below index the three entries. They
  // are in the order of the calls.
  ASSERT_EQ(sink.taken.size(), 3u);
  EXPECT_EQ(sink.taken[0].second, "IEC60751(4-Wire)");
  EXPECT_EQ(sink.taken[0].first.channel, 1);
  EXPECT_EQ(sink.taken[0].first.unit, "C");
  // The answer is rounded to six decimals, so the logged number is compared with a tolerance.
  EXPECT_NEAR(sink.taken[0].first.value, number(celsius), 1e-6);
  EXPECT_EQ(sink.taken[1].second, "Type K");
  // A failed reading is logged with the same message that was answered. A probe missing from the
  // database is still logged, under the name "probe 5" made from the index asked for.
  EXPECT_EQ(sink.taken[1].first.error, failed);
  EXPECT_EQ(sink.taken[2].second, "probe 5");
  EXPECT_EQ(sink.taken[2].first.error, missing);
  EXPECT_TRUE(fake().reports().empty());
}

}  // namespace
}  // namespace varnex::host
