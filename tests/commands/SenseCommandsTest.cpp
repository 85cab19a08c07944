// The SENSe commands on a channel's setup, through the dispatcher.
#include "commands/SenseCommands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/TestInstrument.h"

namespace varnex::commands::sense {
namespace {

// Replies are compared whole, so both the text and the closing carriage return have to match. A
// refused setting answers with one of these texts and leaves the stored value as it was, which the
// tables below check together.
const char* const kChannelError = "Error: Channel does not exist\r";
const char* const kRangeError = "Error: Invalid range\r";
const char* const kWiresError = "Error: Wires must be 3 or 4\r";

// Every test runs on a fresh instrument of its own.
using Sense = test::InstrumentTest;
using SenseChannel = test::InstrumentTest;
using SenseCurrent = test::InstrumentTest;
using SenseFunction = test::InstrumentTest;
using SenseProbe = test::InstrumentTest;
using SenseRange = test::InstrumentTest;
using SenseRjc = test::InstrumentTest;
using SenseUnits = test::InstrumentTest;
using SenseWires = test::InstrumentTest;

// Each case sets the function by one spelling and reads it back through both query headers,
// SENS:FUNC? and SENS:FUNC:ON?. The reply is the full upper-case word whatever short form or case
// was sent.
TEST_F(SenseFunction, SetsTheFunctionByAlternative) {
  const struct {
    const char* line;
    Function function;
    const char* reply;
  } cases[] = {
      {"SENS:FUNC VOLT", Function::Voltage, "VOLTAGE\r"},
      {"SENS:FUNC VOLT:DC", Function::Voltage, "VOLTAGE\r"},
      {"SENS:FUNC voltage", Function::Voltage, "VOLTAGE\r"},
      {"SENSE:FUNCTION:ON CURR", Function::Current, "CURRENT\r"},
      {"SENS:FUNC RES", Function::Resistance, "RESISTANCE\r"},
      {"SENS:FUNC:ON TEMPERATURE", Function::Temperature, "TEMPERATURE\r"},
  };
  for (const auto& c : cases) {
    MeasurementSetup setup;
    // Start from a value that is none of the enumerators. A new setup already measures resistance,
    // so without this the RES case would pass even if the command stored nothing.
    setup.setFunction(static_cast<Function>(99));
    EXPECT_EQ(Dispatch(c.line, setup), "") << c.line;
    EXPECT_EQ(setup.function(), c.function) << c.line;
    EXPECT_EQ(Dispatch("SENS:FUNC?", setup), c.reply) << c.line;
    EXPECT_EQ(Dispatch("SENS:FUNC:ON?", setup), c.reply) << c.line;
  }
  MeasurementSetup setup;
  // A stored value without a name is still answered, with UNDEFINED, rather than with an error or
  // an empty reply.
  setup.setFunction(static_cast<Function>(7));
  EXPECT_EQ(Dispatch("SENS:FUNC?", setup), "UNDEFINED\r");
  // FUNCT matches none of the alternatives and gives the type error; leaving the parameter out
  // altogether gives the count error instead.
  EXPECT_EQ(Dispatch("SENS:FUNC FUNCT", setup), test::kTypeError);
  EXPECT_EQ(Dispatch("SENS:FUNC", setup), test::kCountError);
}

TEST_F(SenseUnits, SetsAndRepliesTheTemperatureUnits) {
  MeasurementSetup setup;
  EXPECT_EQ(Dispatch("SENS:UNIT?", setup), "C\r");
  EXPECT_EQ(Dispatch("SENS:UNIT k;SENS:UNIT?", setup), "K\r");
  EXPECT_EQ(Dispatch("SENSE:UNITS F;SENSE:UNITS?", setup), "F\r");
  // A refused command does not stop the rest of its line: the error comes first, then the second
  // command answers F, still stored from the line before.
  EXPECT_EQ(Dispatch("SENS:UNIT KELVIN;SENS:UNIT?", setup), std::string(test::kTypeError) + "F\r");
  setup.setUnits(static_cast<Units>(3));
  EXPECT_EQ(Dispatch("SENS:UNIT?", setup), "UNDEFINED\r");
}

// Numbers are cut to whole channels, not rounded, so 2.9 selects 2. Whole numbers the instrument
// has no channel for (0, -2, 4, 10) answer with an error, whereas 3e9 and -3e9, beyond the signed
// 32-bit range, are passed over without a reply. Either way the channel stays.
TEST_F(SenseChannel, AcceptsOnlyChannelsTheInstrumentHas) {
  const struct {
    const char* line;
    const char* reply;
    int32_t channel;  // afterwards, starting from 1
  } cases[] = {
      {"SENS:CHAN 2", "", 2},
      {"SENS:CHAN 3", "", 3},
      {"SENS:CHAN 2.9", "", 2},
      {"SENS:CHAN 0", kChannelError, 1},
      {"SENS:CHAN -2", kChannelError, 1},
      {"SENS:CHAN 4", kChannelError, 1},
      {"SENS:CHAN 10", kChannelError, 1},
      {"SENS:CHAN 3e9", "", 1},
      {"SENS:CHAN -3e9", "", 1},
      {"SENS:CHAN #H2", "", 2},
  };
  for (const auto& c : cases) {
    // A new setup for each case keeps the starting channel at 1, so a refused line can't inherit
    // the channel of the case before.
    MeasurementSetup setup;
    EXPECT_EQ(Dispatch(c.line, setup), c.reply) << c.line;
    EXPECT_EQ(setup.channel(), c.channel) << c.line;
  }
  MeasurementSetup setup;
  EXPECT_EQ(Dispatch("SENS:CHAN 2;SENS:CHAN?", setup), "2\r");
}

TEST_F(SenseChannel, ScannerChannelsNeedAFoundScanner) {
  MeasurementSetup setup;
  EXPECT_EQ(Dispatch("SENS:CHAN 10", setup), kChannelError);  // no scanner found
  {
    // One scanner opens channels 10 to 17 at the ends tested here; 18 is past its last channel and
    // 20 would belong to a second scanner.
    ASSERT_TRUE(instrument->scanner.forceScanners(1));
    EXPECT_EQ(Dispatch("SENS:CHAN 10;SENS:CHAN?", setup), "10\r");
    EXPECT_EQ(Dispatch("SENS:CHAN 17;SENS:CHAN?", setup), "17\r");
    EXPECT_EQ(Dispatch("SENS:CHAN 18", setup), kChannelError);
    EXPECT_EQ(Dispatch("SENS:CHAN 20", setup), kChannelError);
  }
  {
    // With four scanners the last channel accepted is 47, again ending at a seven, and 48 is
    // refused.
    ASSERT_TRUE(instrument->scanner.forceScanners(4));
    EXPECT_EQ(Dispatch("SENS:CHAN 47;SENS:CHAN?", setup), "47\r");
    EXPECT_EQ(Dispatch("SENS:CHAN 48", setup), kChannelError);
  }
  ASSERT_TRUE(instrument->scanner.forceScanners(0));
  EXPECT_EQ(Dispatch("SENS:CHAN 10", setup), kChannelError);
  // The channel is checked when it is set, not afterwards: 47 stays stored although the scanners
  // are gone, and the refused 10 did not replace it.
  EXPECT_EQ(setup.channel(), 47);
}

// The limits are inclusive and the value is scaled by its suffix first: 0.46KOHM is 460 and still
// takes code 1, while 460.001 goes straight to code 5. No line here leads to codes 2, 3 or 4.
// 1MOHM is a million ohms and so lies above the 500000 limit, and a volt suffix is a units error,
// not a range error.
TEST_F(SenseRange, ChoosesOneOfThreeCodes) {
  const struct {
    const char* line;
    const char* reply;  // of the setting
    uint32_t range;     // afterwards, starting from 1
  } cases[] = {
      {"SENS:RANG 115", "", 0},
      {"SENS:RANG 100", "", 0},
      {"SENS:RANG 100R", "", 0},
      {"SENS:RANG 0.1 kohm", "", 0},
      {"SENS:RANG 1E2", "", 0},
      {"SENS:RANG 115.5", "", 1},
      {"SENS:RANG 0.46KOHM", "", 1},
      {"SENS:RANG 460", "", 1},
      {"SENS:RANG 460.001", "", 5},
      {"SENS:RANG 1700", "", 5},
      {"SENS:RANG 500000", "", 5},
      {"SENS:RANG 500001", kRangeError, 1},
      {"SENS:RANG 0", kRangeError, 1},
      {"SENS:RANG -5", kRangeError, 1},
      {"SENS:RANG 1MOHM", kRangeError, 1},
      {"SENS:RANG 1e-44", kRangeError, 1},
      {"SENS:RANG 5V", test::kUnitsError, 1},
      {"SENSE:RESISTANCE:RANGE:UPPER 115", "", 0},
      {"SENS:FRES:RANG:UPP 115", "", 0},
      {"SENS:RES:RANG 115", "", 0},
  };
  for (const auto& c : cases) {
    MeasurementSetup setup;
    EXPECT_EQ(Dispatch(c.line, setup), c.reply) << c.line;
    EXPECT_EQ(setup.range(), c.range) << c.line;
  }
}

// The query gives the upper value of the stored code, not the number that was sent: SENS:RANG 100
// stores code 0 and reads back as 115.
TEST_F(SenseRange, RepliesTheUpperValueOfTheCode) {
  const char* const replies[] = {"115\r", "460\r", "1700\r", "55000\r", "220000\r", "500000\r"};
  for (uint32_t code = 0; code < 6; ++code) {
    MeasurementSetup setup;
    // Set the code directly, since the command itself reaches only 0, 1 and 5 but the query has a
    // reply for all six.
    setup.setRange(code);
    EXPECT_EQ(Dispatch("SENS:RANG?", setup), replies[code]);
    EXPECT_EQ(Dispatch("SENSE:FRESISTANCE:RANGE:UPPER?", setup), replies[code]);
    EXPECT_EQ(Dispatch("SENS:RES:RANG:UPP?", setup), replies[code]);
  }
  MeasurementSetup setup;
  EXPECT_EQ(Dispatch("SENS:RANG 500000;SENS:RANG?", setup), "500000\r");
  setup.setRange(6);
  EXPECT_EQ(Dispatch("SENS:RANG?", setup), "UNDEFINED\r");
}

TEST_F(SenseRange, SelectionRefusesValuesOutsideTheLimits) {
  // 9 is not a range code, so finding it unchanged after the refusals proves that a refused
  // selection does not write its output.
  uint32_t code = 9;
  // NaN compares false with everything, so a check written only as "below the minimum or above the
  // maximum" would let it through.
  EXPECT_FALSE(sense::selectRange(std::numeric_limits<double>::quiet_NaN(), code));
  EXPECT_FALSE(sense::selectRange(std::numeric_limits<double>::infinity(), code));
  EXPECT_FALSE(sense::selectRange(500000.000000001, code));
  EXPECT_EQ(code, 9u);
  // The upper limit is exclusive: 500000.000000001 is refused, but the next double below it is
  // taken. Doubles of this size are about 6e-11 apart, so the two are distinct values.
  EXPECT_TRUE(sense::selectRange(std::nextafter(500000.000000001, 0.0), code));
  EXPECT_EQ(code, 5u);
  // The function takes 1e-300 although the command refuses 1e-44, so the two levels must not be
  // assumed to share a lower limit.
  EXPECT_TRUE(sense::selectRange(1e-300, code));
  EXPECT_EQ(code, 0u);
}

// The fraction is dropped before the check, so 3.9 counts as 3. Whole numbers other than 3 and 4
// are errors, but 3e9, too large for a signed 32-bit integer, leaves the setting alone without a
// reply.
TEST_F(SenseWires, SetsThreeOrFour) {
  const struct {
    const char* line;
    const char* reply;
    uint32_t wires;  // afterwards, starting from 4
  } cases[] = {
      {"SENS:FRES:WIR 3", "", 3},     {"SENS:RES:WIR 3", "", 3},       {"SENS:WIR 3", "", 3},
      {"SENS:WIR 3.9", "", 3},        {"SENS:WIR 4", "", 4},           {"SENS:WIR 2", kWiresError, 4},
      {"SENS:WIR 5", kWiresError, 4}, {"SENS:WIR -3", kWiresError, 4}, {"SENS:WIR 3e9", "", 4},
  };
  for (const auto& c : cases) {
    MeasurementSetup setup;
    EXPECT_EQ(Dispatch(c.line, setup), c.reply) << c.line;
    EXPECT_EQ(setup.wires(), c.wires) << c.line;
  }
  MeasurementSetup setup;
  EXPECT_EQ(Dispatch("SENS:WIR?", setup), "4\r");
  // The three headers share one setting: what SENS:WIR stores is read back through FRES and RES.
  EXPECT_EQ(Dispatch("SENS:WIR 3;SENS:FRES:WIR?;SENS:RES:WIR?", setup), "3\r3\r");
}

TEST_F(SenseCurrent, NormalAndRoot2SetTheCurrentThermistorChangesNothing) {
  MeasurementSetup setup;
  EXPECT_EQ(Dispatch("SENS:CURR ROOT2", setup), "");
  EXPECT_TRUE(setup.root2Current());
  EXPECT_EQ(Dispatch("SENS:CURR THER", setup), "");
  // THERMISTOR is accepted without an error yet must keep the current choice. It is tried once
  // with root 2 on and once with it off, as a command that always set one state would pass a
  // single check.
  EXPECT_TRUE(setup.root2Current());
  EXPECT_EQ(Dispatch("SENS:CURR NORMAL", setup), "");
  EXPECT_FALSE(setup.root2Current());
  EXPECT_EQ(Dispatch("SENS:CURR THERMISTOR", setup), "");
  EXPECT_FALSE(setup.root2Current());
  EXPECT_EQ(Dispatch("SENS:CURR ROOT", setup), test::kTypeError);
}

// Codes 0 to 2 run at 1 mA, or 1.428 mA with root 2; codes 3 to 5 run at 2 microamperes, where
// root 2 makes no difference.
TEST_F(SenseCurrent, RepliesTheExcitationCurrentOfTheRange) {
  const struct {
    uint32_t range;
    bool root2;
    const char* reply;
  } cases[] = {
      {0, false, "1.00000E-03\r"}, {1, false, "1.00000E-03\r"}, {2, false, "1.00000E-03\r"}, {1, true, "1.42800E-03\r"},
      {3, false, "2.00000E-06\r"}, {4, true, "2.00000E-06\r"},  {5, false, "2.00000E-06\r"}, {5, true, "2.00000E-06\r"},
  };
  for (const auto& c : cases) {
    MeasurementSetup setup;
    setup.setRange(c.range);
    setup.setRoot2Current(c.root2);
    EXPECT_EQ(Dispatch("SENS:CURR?", setup), c.reply) << c.range << " " << c.root2;
  }
  MeasurementSetup setup;
  EXPECT_EQ(Dispatch("SENS:CURR ROOT2;SENS:CURR?", setup), "1.42800E-03\r");
  // Root 2 is still set from the line before; code 5 merely doesn't show it.
  EXPECT_EQ(Dispatch("SENS:RANG 500000;SENS:CURR?", setup), "2.00000E-06\r");
}

TEST_F(SenseCurrent, HalfCurrentModelRunsTheMilliampereFamilyAtHalf) {
  MeasurementSetup setup;
  {
    // The query goes by the record's model text at that moment; no publish() is needed for it to
    // take effect. 1 mA becomes 0.5 mA and 1.428 mA becomes 0.714 mA, while 1000 ohms selects code
    // 5, whose 2 microamperes are not halved.
    instrument->calibration.record().setModel("Varnex(0.5)");
    EXPECT_EQ(Dispatch("SENS:CURR?", setup), "5.00000E-04\r");
    EXPECT_EQ(Dispatch("SENS:CURR ROOT2;SENS:CURR?", setup), "7.14000E-04\r");
    EXPECT_EQ(Dispatch("SENS:RANG 1000;SENS:CURR?", setup), "2.00000E-06\r");
  }
  {
    // One trailing space is enough to lose the match, so the full current returns. Root 2 is still
    // on from above, hence 1.428 mA and not 1 mA.
    instrument->calibration.record().setModel("Varnex(0.5) ");
    EXPECT_EQ(Dispatch("SENS:RANG 100;SENS:CURR?", setup), "1.42800E-03\r");
  }
}

// A designation is matched without regard to case and stored in its own fixed spelling, so
// iec60751(4-wire) reads back as IEC60751(4-Wire). A number becomes a database index without sign
// or fraction (-7.9 gives 7), up to 4294967295, the largest unsigned 32-bit value.
TEST_F(SenseProbe, StoresTheDesignationOrTheDatabaseIndex) {
  const struct {
    const char* line;
    const char* name;
    ProbeKind kind;
  } cases[] = {
      {"SENS:PROB NONE", "None", ProbeKind::None},
      {"SENS:PROB NON", "None", ProbeKind::None},
      {"SENS:PROB IEC60751(3-WIRE)", "IEC60751(3-Wire)", ProbeKind::Iec60751},
      {"SENS:PROB iec60751(4-wire)", "IEC60751(4-Wire)", ProbeKind::Iec60751},
      {"SENS:PROB TYPE B", "Type B", ProbeKind::Thermocouple},
      {"SENS:PROB TYP E", "Type E", ProbeKind::Thermocouple},
      {"SENS:PROB TYPE J", "Type J", ProbeKind::Thermocouple},
      {"SENS:PROB TYPE K", "Type K", ProbeKind::Thermocouple},
      {"SENS:PROB TYPE L", "Type L", ProbeKind::Thermocouple},
      {"SENS:PROB TYPE N", "Type N", ProbeKind::Thermocouple},
      {"SENS:PROB TYPE R", "Type R", ProbeKind::Thermocouple},
      {"SENS:PROB TYPE S", "Type S", ProbeKind::Thermocouple},
      {"SENS:PROB TYPE T", "Type T", ProbeKind::Thermocouple},
      {"SENS:PROB TYPE AU-PT", "Type Au-Pt", ProbeKind::Thermocouple},
      {"SENS:PROB TYP PT-PD", "Type Pt-Pd", ProbeKind::Thermocouple},
      {"SENS:PROB 12", "12", ProbeKind::Database},
      {"SENS:PROB -7.9", "7", ProbeKind::Database},
      {"SENS:PROB 4294967295", "4294967295", ProbeKind::Database},
  };
  for (const auto& c : cases) {
    MeasurementSetup setup;
    // No case expects Transmitter, so a kind the command failed to store shows up, even for NONE.
    setup.setProbeKind(ProbeKind::Transmitter);
    EXPECT_EQ(Dispatch(c.line, setup), "") << c.line;
    EXPECT_EQ(setup.probeKind(), c.kind) << c.line;
    EXPECT_EQ(Dispatch("SENS:PROB?", setup), std::string(c.name) + "\r") << c.line;
  }
}

TEST_F(SenseProbe, ANumberTooLargeChangesNothing) {
  MeasurementSetup setup;
  EXPECT_EQ(Dispatch("SENS:PROB TYPE K", setup), "");
  // 1e10 is beyond the unsigned 32-bit range and is dropped without an error, so only the query
  // answers. An unknown type or a unit suffix does give an error, and in all three cases both name
  // and kind have to survive.
  EXPECT_EQ(Dispatch("SENS:PROB 1e10;SENS:PROB?", setup), "Type K\r");
  EXPECT_EQ(setup.probeKind(), ProbeKind::Thermocouple);
  EXPECT_EQ(Dispatch("SENS:PROB TYPE X", setup), test::kTypeError);
  EXPECT_EQ(Dispatch("SENS:PROB 5V", setup), test::kUnitsError);
  EXPECT_EQ(Dispatch("SENS:PROB?", setup), "Type K\r");
}

TEST_F(SenseRjc, SetsAndRepliesTheCompensation) {
  MeasurementSetup setup;
  EXPECT_EQ(Dispatch("SENS:RJC?", setup), "None\r");
  EXPECT_EQ(Dispatch("SENS:RJC INT;SENS:RJC?", setup), "Internal\r");
  EXPECT_EQ(setup.rjc(), Rjc::Internal);
  EXPECT_EQ(Dispatch("SENS:RJC NONE;SENS:RJC?", setup), "None\r");
  // A value outside the two known ones reads back as "Undefined", in mixed case like the other
  // replies here and unlike the UNDEFINED of the function, units and range queries.
  setup.setRjc(static_cast<Rjc>(2));
  EXPECT_EQ(Dispatch("SENS:RJC?", setup), "Undefined\r");
}

// A channel's setup starts as a fresh connection finds it (resistance in
// degrees Celsius on channel 1, 4 wires, the 460 ohm range at its normal
// current, no probe, no compensation), and settings made on one channel's
// setup are invisible on another's.
TEST_F(Sense, SettingsStayOnTheirChannel) {
  MeasurementSetup a;
  MeasurementSetup b;
  // The empty reply shows that all eight settings were accepted, since a refusal would have left
  // its error text here.
  EXPECT_EQ(Dispatch("SENS:UNIT K;SENS:FUNC VOLT;SENS:WIR 3;SENS:PROB TYPE K;SENS:RJC INT;SENS:RANG 100;"
                     "SENS:CHAN 2;SENS:CURR ROOT2",
                     a),
            "");
  const char* const queries = "SENS:UNIT?;SENS:FUNC?;SENS:WIR?;SENS:PROB?;SENS:RJC?;SENS:RANG?;SENS:CHAN?;SENS:CURR?";
  // Read the untouched setup after the other was changed, so that anything kept outside the setups
  // would show. In the replies for a, 115 is the upper value of the range chosen by 100.
  EXPECT_EQ(Dispatch(queries, b), "C\rRESISTANCE\r4\rNone\rNone\r460\r1\r1.00000E-03\r");
  EXPECT_EQ(Dispatch(queries, a), "K\rVOLTAGE\r3\rType K\rInternal\r115\r2\r1.42800E-03\r");
}

}  // namespace
}  // namespace varnex::commands::sense
