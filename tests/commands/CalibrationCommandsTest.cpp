// The CALibrate commands and the scanner RJC-offset commands through the
// dispatcher, each test on a fresh instrument with a card of its own.
#include "calibration/CalibrationCommands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/Replies.h"
#include "calibration/Adjustments.h"
#include "calibration/BuildSettings.h"
#include "calibration/HistoryFile.h"
#include "support/TestInstrument.h"

namespace varnex::calibration {
namespace {

using test::LineCase;
namespace field = test::field;

const char* const kLocked = "Calibration Locked\r";
const char* const kGainRefused = "Error: Adjustment failed, check gain is in limits\r";
const char* const kOffsetRefused = "Error: Adjustment offset is not in limits\r";
const char* const kRjcRefused = "Error: Adjustment failed, check offset is in limits\r";
const char* const kInvalidPassword = "Error: Invalid Password\r";
const char* const kScannerRefused = "Error: channel not found or offset out of limits\r";
const char* const kChannelNotFound = "Error: channel not found\r";

// The calibration password of these tests, set in the record without a
// history line (and published, as a change made through record() is).
const char* const kPassword = "bench-7";

class CalibrationCommands : public test::InstrumentTest {
 protected:
  void SetUp() override {
    record().setPassword(kPassword, 1);
    instrument->calibration.publish();
  }

  CalibrationRecord& record() { return instrument->calibration.record(); }
  void Unlock() { ASSERT_EQ(Dispatch(std::string("CAL:UNL ") + kPassword), ""); }
  std::vector<test::Fields> Lines() { return test::recordLines(instrument.cardRoot()); }
};

TEST_F(CalibrationCommands, GuardedCommandsAnswerLockedAndChangeNothingUntilUnlocked) {
  struct Case {
    const char* line;
    const char* unlockedReply;
  };
  const Case guarded[] = {
      {"CAL:MOD Varnex(0.5)", ""},
      {"CAL:SER SN-1", ""},
      {"CAL:RES:GAIN 100,NORM,1.001", ""},
      {"CAL:FRES:GAIN 100,ROOT2,1.002", ""},
      {"CAL:VOLT:OFFS2 0.001", ""},
      {"CAL:VOLT:GAIN 1.003", ""},
      {"CAL:CURR:GAIN 1.004", ""},
      {"CAL:RJC:OFFS 0.5", ""},
      {"ORVA:RJC:OFFS12 0.5", kScannerRefused},  // no scanner was found
  };
  for (const Case& c : guarded) EXPECT_EQ(Dispatch(c.line), kLocked) << c.line;
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(record().calibrationStatus(), 0u);
  EXPECT_EQ(record().model(), "Varnex");
  EXPECT_EQ(record().serialNumber(), "Not Specified");

  Unlock();
  for (const Case& c : guarded) EXPECT_EQ(Dispatch(c.line), c.unlockedReply) << c.line;
  EXPECT_EQ(Lines().size(), 8u);
  EXPECT_EQ(record().model(), "Varnex(0.5)");
  EXPECT_EQ(record().calibrationStatus(), 0x001u | 0x002u | 0x080u | 0x020u | 0x100u | 0x200u);

  EXPECT_EQ(Dispatch("CAL:LOCK"), "");
  EXPECT_EQ(Dispatch("CAL:CURR:GAIN 1.0"), kLocked);
  EXPECT_EQ(Lines().size(), 8u);
}

// One lock for the instrument: an unlock on one channel lets the guarded
// commands of another channel through, and a lock on either locks both.
TEST_F(CalibrationCommands, UnlockOnOneChannelLetsAnotherChannelThrough) {
  MeasurementSetup serialA;
  MeasurementSetup ethernet;
  EXPECT_EQ(Dispatch("CAL:UNL wrong", serialA), kInvalidPassword);
  EXPECT_EQ(Dispatch("CAL:CURR:GAIN 1.001", ethernet), kLocked);
  EXPECT_EQ(Dispatch(std::string("CAL:UNL ") + kPassword, serialA), "");
  EXPECT_EQ(Dispatch("CAL:CURR:GAIN 1.001", ethernet), "");
  EXPECT_EQ(Dispatch("CAL:LOCK", ethernet), "");
  EXPECT_EQ(Dispatch("CAL:CURR:GAIN 1.002", serialA), kLocked);
  double gain = 0.0;
  instrument->calibration.getCurrentGain(gain);
  EXPECT_DOUBLE_EQ(gain, 1.001);
}

// The recovery password of the slot's recovery key opens it too; a text that
// is neither stays locked.
TEST_F(CalibrationCommands, UnlockTakesThePasswordOrTheRecoveryPasswordOfItsKey) {
  char key[9] = "";
  instrument->calibration.passwordRecoveryKey(key, sizeof key, 1);
  char recovery[9] = "";
  std::snprintf(recovery, sizeof recovery, "%x", static_cast<unsigned>(CalibrationRecord::passwordHash(key)));
  struct Case {
    std::string password;
    const char* reply;
    bool unlocked;
  };
  const Case cases[] = {
      {"bench-", kInvalidPassword, false},
      {key, kInvalidPassword, false},  // the key itself is not a password
      {recovery, "", true},
      {kPassword, "", true},
      {std::string(kPassword) + std::string(200, 'x'), kInvalidPassword, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Dispatch("CAL:LOCK"), "");
    EXPECT_EQ(Dispatch("CAL:UNL " + c.password), c.reply);
    EXPECT_EQ(instrument->calibration.isCalibrationLocked(), !c.unlocked);
  }
}

// The literal texts a technician types, read by the number reader (one
// multiplication by 0.1 per decimal place). Where that product falls just
// outside a typed bound, the bound is refused: 1.01 reads as
// 1.0100000000000002, 1.02 as 1.0200000000000002 and 0.01 mV as
// 1.0000000000000004e-05 V. The lower gain bounds read just inside, and the
// RJC bounds exactly.
TEST_F(CalibrationCommands, TypedBoundsAndJustPastThemThroughTheNumberReader) {
  Unlock();
  const LineCase cases[] = {
      {"CAL:RES:GAIN 100,NORM,0.99", ""},
      {"CAL:RES:GAIN 100,NORM,1.0099", ""},
      {"CAL:RES:GAIN 100,NORM,1.01", kGainRefused},  // reads just above 1.01
      {"CAL:RES:GAIN 100,NORM,0.9899", kGainRefused},
      {"CAL:RES:GAIN 100,NORM,1.0101", kGainRefused},
      {"CAL:RES:GAIN 100,NORM,1.02", kGainRefused},
      {"CAL:VOLT:GAIN 0.98", ""},
      {"CAL:VOLT:GAIN 1.0199", ""},
      {"CAL:VOLT:GAIN 1.02", kGainRefused},  // reads just above 1.02
      {"CAL:VOLT:GAIN 0.9799", kGainRefused},
      {"CAL:VOLT:GAIN 1.0201", kGainRefused},
      {"CAL:CURR:GAIN 0.98", ""},
      {"CAL:CURR:GAIN 1.0199", ""},
      {"CAL:CURR:GAIN 1.02", kGainRefused},  // reads just above 1.02
      {"CAL:CURR:GAIN 0.9799", kGainRefused},
      {"CAL:CURR:GAIN 1.0201", kGainRefused},
      {"CAL:VOLT:OFFS1 0.0099", ""},  // millivolts
      {"CAL:VOLT:OFFS2 -0.0099", ""},
      {"CAL:VOLT:OFFS2 9.9UV", ""},
      {"CAL:VOLT:OFFS1 0.01", kOffsetRefused},  // 10 uV reads just above 1e-5 V
      {"CAL:VOLT:OFFS1 -0.01", kOffsetRefused},
      {"CAL:VOLT:OFFS2 10UV", kOffsetRefused},
      {"CAL:VOLT:OFFS1 0.011", kOffsetRefused},
      {"CAL:VOLT:OFFS2 0.02", kOffsetRefused},
      {"CAL:VOLT:OFFS3 5UV", kOffsetRefused},      // no channel 3
      {"CAL:VOLT:OFFS256 0.001", kOffsetRefused},  // the suffix's low 8 bits: channel 0
      {"CAL:VOLT:OFFS0 0.001", "Error: INVALID SUFFIX IN PARAMETER!\r"},
      {"CAL:RJC:OFFS 10", ""},
      {"CAL:RJC:OFFS -10.0", ""},
      {"CAL:RJC:OFFS 10.01", kRjcRefused},
      {"CAL:RJC:OFFS -10.01", kRjcRefused},
  };
  size_t stored = 0;
  for (const LineCase& c : cases) {
    const bool storedLine = *c.reply == '\0';
    const uint32_t status = record().calibrationStatus();
    EXPECT_EQ(Dispatch(c.line), c.reply) << c.line;
    if (storedLine) ++stored;
    EXPECT_EQ(Lines().size(), stored) << c.line;
    if (!storedLine) {
      EXPECT_EQ(record().calibrationStatus(), status) << c.line;
    }
  }
  ExpectReplies({
      {"CAL:RES:GAIN? 100,NORM", "1.0099000E+00\r"},
      {"CAL:VOLT:GAIN?", "1.0199000E+00\r"},
      {"CAL:CURR:GAIN?", "1.0199000E+00\r"},
      {"CAL:VOLT:OFFS1?", "0.00000990\r"},
      {"CAL:VOLT:OFFS2?", "0.00000990\r"},
      {"CAL:RJC:OFFS?", "-10.00000000\r"},
  });
}

TEST_F(CalibrationCommands, QueriesAnswerInTheirFormats) {
  ExpectReplies({
      {"CAL:VOLT:GAIN?", "1.0000000E+00\r"},
      {"CAL:CURR:GAIN?", "1.0000000E+00\r"},
      {"CAL:RES:GAIN? 25000,THER", "1.0000000E+00\r"},
      {"CAL:VOLT:OFFS?", "0.00000000\r"},
      {"CAL:VOLT:OFFS3?", "0.00000000\r"},
      {"CAL:RJC:OFFS?", "0.00000000\r"},
      {"ORVA:RJC:OFFS2?", "0.000\r"},
      {"CAL:VAL?", "Error: NOT Calibrated (error code 0)\r"},
  });
  Unlock();
  ExpectReplies({
      {"CAL:VOLT:OFFS 0.005", ""},  // no digits: channel 1; millivolts
      {"CAL:VOLT:GAIN 1.0123", ""},
      {"CAL:RJC:OFFS -2.5", ""},
      {"CAL:VOLT:OFFS?", "0.00000500\r"},
      {"CAL:VOLT:OFFS1?", "0.00000500\r"},
      {"CAL:VOLT:OFFS2?", "0.00000000\r"},
      {"CAL:VOLT:GAIN?", "1.0123000E+00\r"},
      {"CAL:RJC:OFFS?", "-2.50000000\r"},
      {"ORVA:RJC:OFFS3?", "-2.500\r"},
      {"CAL:VAL?", "Error: NOT Calibrated (error code 260)\r"},
  });
}

// Nominal values up to 115 ohm select range 0, up to 460 ohm range 1, above
// that range 5 with normal current; ROOT2 selects the root-2 current.
TEST_F(CalibrationCommands, ResistanceGainRangeAndCurrentFollowTheNominalValueAndTheChoice) {
  Unlock();
  struct Case {
    const char* nominal;
    const char* choice;
    uint32_t range;
    uint32_t current;
    uint32_t bit;
  };
  const Case cases[] = {
      {"100", "NORM", 0, 0, 0x001},      {"100", "ROOT2", 0, 1, 0x002},   {"115", "THER", 0, 0, 0x001},
      {"0.1KOHM", "ROOT2", 0, 1, 0x002}, {"116", "ROOT2", 1, 1, 0x008},   {"460", "NORM", 1, 0, 0x004},
      {"461", "ROOT2", 5, 0, 0x010},     {"25000", "ROOT2", 5, 0, 0x010}, {"2MOHM", "NORM", 5, 0, 0x010},
  };
  double gain = 1.0;
  for (const Case& c : cases) {
    gain += 0.0005;
    char value[16];
    std::snprintf(value, sizeof value, "%.4f", gain);
    const std::string which = std::string(c.nominal) + "," + c.choice;
    EXPECT_EQ(Dispatch("CAL:RES:GAIN " + which + "," + value), "") << which;
    EXPECT_NEAR(record().resistanceGain(c.range, c.current), gain, 1e-12) << which;
    EXPECT_NE(record().calibrationStatus() & c.bit, 0u) << which;
    char expected[32];
    std::snprintf(expected, sizeof expected, "%.7E\r", record().resistanceGain(c.range, c.current));
    EXPECT_EQ(Dispatch("CAL:FRES:GAIN? " + which), expected) << which;
    EXPECT_EQ(Dispatch("CAL:RES:GAIN? " + which), expected) << which;
  }
  for (uint32_t range : {2u, 3u, 4u}) {
    for (uint32_t current : {0u, 1u}) EXPECT_EQ(record().resistanceGain(range, current), 1.0) << range;
  }
  EXPECT_EQ(record().resistanceGain(5, 1), 1.0);  // range 5 has its one gain in the normal slot
  EXPECT_EQ(Dispatch("CAL:RES:GAIN 100,NORM,1.02"), kGainRefused);
}

// CALibrate:PASSword checks the old password, then that the new ones agree,
// then the minimum length; it is not guarded and changes slot 1 only.
TEST_F(CalibrationCommands, PasswordChangeChecksInOrder) {
  const uint32_t probeDigest = record().passwordDigest(0);
  const std::string old200(200, 'p');
  const std::string old127(127, 'p');
  struct Case {
    std::string line;
    const char* reply;
    std::string opensSlot1;  // the password of slot 1 afterwards
  };
  const Case cases[] = {
      {"CAL:PASS wrong,ab,cd", "Error: password not valid\r", kPassword},
      {std::string("CAL:PASS ") + kPassword + ",abcd,abce", "Error: new passwords not identical\r", kPassword},
      {std::string("CAL:PASS ") + kPassword + ",ab,ab", "Error: new password too short (minimum length = 4)\r",
       kPassword},
      {std::string("CAL:PASS ") + kPassword + ",abc,abc", "Error: new password too short (minimum length = 4)\r",
       kPassword},
      {std::string("CAL:PASS ") + kPassword + ",abcd,abcd", "", "abcd"},
      {"CAL:PASS abcd,Wxyz,wxyz", "Error: new passwords not identical\r", "abcd"},
      {"CAL:PASS abcd,wxyz,wxyz", "", "wxyz"},
  };
  size_t stored = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(Dispatch(c.line), c.reply) << c.reply;
    if (*c.reply == '\0') ++stored;
    EXPECT_EQ(Lines().size(), stored) << c.reply;
    EXPECT_TRUE(record().checkPassword(c.opensSlot1, 1)) << c.reply;
  }
  // The old text is cut to 127 characters before it is checked.
  record().setPassword(old127, 1);
  instrument->calibration.publish();
  EXPECT_EQ(Dispatch("CAL:PASS " + old200 + ",q1234,q1234"), "");
  EXPECT_TRUE(record().checkPassword("q1234", 1));
  EXPECT_EQ(record().passwordDigest(0), probeDigest);
  EXPECT_EQ(Lines().size(), stored + 1);
  EXPECT_EQ(Lines().back()[field::kDigest1], std::to_string(CalibrationRecord::passwordHash("q1234")));
  EXPECT_TRUE(instrument->calibration.isCalibrationLocked());  // not guarded, and no unlock either
}

TEST_F(CalibrationCommands, InitialiseResetsOnlyWithTheInitialisationTextAndKeepsTheLock) {
  const std::string init = initialisationPassword;
  for (bool locked : {true, false}) {
    if (!locked) Unlock();
    record().setCalibrationStatus(0x3FF);
    record().setModel("Varnex(0.5)");
    record().setCalIdentification("Lab", "Co", "Room", "21C");
    instrument->calibration.publish();
    for (const std::string& wrong : {init + "0", init.substr(1), "\"" + init + "\"", std::string("x") + init}) {
      EXPECT_EQ(Dispatch("CAL:INIT " + wrong), kInvalidPassword);
    }
    EXPECT_EQ(record().calibrationStatus(), 0x3FFu);
    const size_t before = Lines().size();
    EXPECT_EQ(Dispatch("CAL:INIT " + init), "instrument initialised to factory defaults\r");
    EXPECT_EQ(Lines().size(), before + 1);
    EXPECT_EQ(record().calibrationStatus(), 0u);
    EXPECT_EQ(record().model(), "Varnex");
    EXPECT_TRUE(record().passwordDigest(0) == factoryDigest && record().passwordDigest(1) == factoryDigest);
    EXPECT_EQ(instrument->calibration.isCalibrationLocked(), locked);
    ExpectReplies({
        {"CAL:IDEN?", "Not Specified,Not Specified,Not Specified,Not Specified\r"},
        {"CAL:IDEN:LAST?", "Not Specified,Not Specified,Not Specified,Not Specified\r"},
        {"CAL:VAL?", "Error: NOT Calibrated (error code 0)\r"},
    });
    record().setPassword(kPassword, 1);
    instrument->calibration.publish();
  }
}

// Five wrong initialisation texts, then every text is refused, the right one
// too and with the same reply, until the instrument restarts; a refused text
// changes nothing.
TEST_F(CalibrationCommands, InitialiseRefusesEveryTextAfterFiveWrongOnesUntilARestart) {
  const std::string init = initialisationPassword;
  const std::string wrong = init == "0000" ? "0001" : "0000";
  record().setCalibrationStatus(0x3FF);
  for (uint32_t k = 0; k < kInitialisationTries; ++k) EXPECT_EQ(Dispatch("CAL:INIT " + wrong), kInvalidPassword);
  const size_t stored = Lines().size();
  EXPECT_EQ(Dispatch("CAL:INIT " + init), kInvalidPassword);
  EXPECT_EQ(Dispatch("CAL:INIT " + init), kInvalidPassword);
  EXPECT_EQ(Lines().size(), stored);
  EXPECT_EQ(record().calibrationStatus(), 0x3FFu);
  EXPECT_EQ(record().passwordDigest(1), CalibrationRecord::passwordHash(kPassword));

  test::TestInstrument restarted;
  EXPECT_EQ(test::Dispatch(*restarted, "CAL:INIT " + init), "instrument initialised to factory defaults\r");
}

TEST_F(CalibrationCommands, ValidOnceEveryConstantIsAdjusted) {
  Unlock();
  const char* const adjustments[] = {
      "CAL:RES:GAIN 100,NORM,1.0",  "CAL:RES:GAIN 100,ROOT2,1.0",  "CAL:RES:GAIN 200,NORM,1.0",
      "CAL:RES:GAIN 200,ROOT2,1.0", "CAL:RES:GAIN 10000,NORM,1.0", "CAL:VOLT:OFFS1 0",
      "CAL:VOLT:OFFS2 0",           "CAL:CURR:GAIN 1.0",           "CAL:RJC:OFFS 0"};
  for (const char* line : adjustments) EXPECT_EQ(Dispatch(line), "") << line;
  EXPECT_EQ(Dispatch("CAL:VAL?"), "Error: NOT Calibrated (error code 3df)\r");
  EXPECT_EQ(Dispatch("CAL:VOLT:GAIN 1.0"), "");
  EXPECT_EQ(Dispatch("CAL:VAL?"), "Calibration Okay\r");

  // A record line that cannot be read: not calibrated, code ffff, after a restart.
  std::ofstream(test::historyPath(instrument.cardRoot()), std::ios::app) << "2,Varnex,SN,1023,1,2\n";
  MeasurementSystem restarted(instrument.cardRoot());
  EXPECT_EQ(test::Dispatch(restarted, "CAL:VAL?"), "Error: NOT Calibrated (error code ffff)\r");
}

// Texts are cut to 127 characters; in the file an empty text is a single
// space and a comma a space; the identification becomes the last one only
// with the next stored line.
TEST_F(CalibrationCommands, TextsAreCutAndStoredAsTheFileHoldsThem) {
  const std::string text200(200, 'n');
  const std::string text127(127, 'n');
  Unlock();
  ExpectReplies({
      {"CAL:IDEN Lab,Co,Room,23C", ""},
      {"CAL:IDEN?", "Lab,Co,Room,23C\r"},
      {"CAL:IDEN:LAST?", "Not Known,Not Known,Not Known,Not Known\r"},
      {"CAL:NAM QA", ""},
      {"CAL:NAM?", "QA\r"},
      {"CAL:IDEN:LAST?", "Not Known,Not Known,Not Known,Not Known\r"},
  });
  EXPECT_EQ(Dispatch("CAL:COMP " + text200), "");
  EXPECT_EQ(Dispatch("CAL:COMP?"), text127 + "\r");
  EXPECT_EQ(Dispatch("CAL:COMP Co"), "");
  EXPECT_EQ(Dispatch("CAL:MOD " + text200), "");
  EXPECT_EQ(record().model(), text127);
  EXPECT_EQ(Dispatch("CAL:CURR:GAIN 1.0"), "");  // no note: an empty one
  EXPECT_EQ(Dispatch("CAL:VOLT:GAIN 1.0,\"a,b\","), "");
  EXPECT_EQ(Dispatch("CAL:RES:GAIN 100,NORM,1.0," + text200), "");
  EXPECT_EQ(Dispatch("CAL:IDEN:LAST?"), "QA,Co,Room,23C\r");

  const std::vector<test::Fields> lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  for (const test::Fields& line : lines) ASSERT_EQ(line.size(), field::kCount);
  EXPECT_EQ(lines[0][field::kModel], text127);
  EXPECT_EQ(lines[0][field::kCalName], "QA");
  EXPECT_EQ(lines[1][field::kCurrentNote], " ");
  EXPECT_EQ(lines[2][field::kVoltageNote1], "\"a b\"");
  EXPECT_EQ(lines[2][field::kVoltageNote2], " ");
  EXPECT_EQ(lines[3][field::kResistanceNote], text127);
  EXPECT_EQ(lines[3][field::kCalTemperature], "23C");
}

// A sequence of commands: one line per stored change, none for the rest;
// a restart loads the last line back, locked, with its identification as
// the last one.
TEST_F(CalibrationCommands, HistoryHoldsOneLinePerStoredChangeAndARestartLoadsTheLast) {
  const char* const sequence[] = {"CAL:UNL bench-7",
                                  "CAL:IDEN Ann,Lab Co,Room 4,20.1C",
                                  "CAL:RES:GAIN 100,NORM,1.0021,r0",
                                  "CAL:VOLT:GAIN 0.9987,v1,v2",
                                  "CAL:NAM? ;CAL:VAL?",
                                  "CAL:SER SN-42",
                                  "CAL:NAM Bob",
                                  "CAL:RJC:OFFS -0.125,a,b,c",
                                  "CAL:CURR:GAIN 1.03",
                                  "CAL:VOLT:OFFS2 -0.004",
                                  "CAL:LOCK",
                                  "CAL:VOLT:GAIN 1.0"};
  for (const char* line : sequence) (void)Dispatch(line);
  const std::vector<test::Fields> lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0][field::kCalName], "Ann");
  EXPECT_EQ(lines[2][field::kSerialNumber], "SN-42");
  EXPECT_EQ(lines[3][field::kCalName], "Bob");
  EXPECT_EQ(lines[4][field::kVoltageOffset2], "-4.000000000E-06");
  EXPECT_EQ(lines[4][field::kStatus], std::to_string(0x001 | 0x020 | 0x200 | 0x080));

  MeasurementSystem restarted(instrument.cardRoot());
  test::ExpectReplies(restarted, {
                                     {"CAL:IDEN:LAST?", "Bob,Lab Co,Room 4,20.1C\r"},
                                     {"CAL:IDEN?", "Not Specified,Not Specified,Not Specified,Not Specified\r"},
                                     {"CAL:RES:GAIN? 100,NORM", "1.0021000E+00\r"},
                                     {"CAL:VOLT:GAIN?", "9.9870000E-01\r"},
                                     {"CAL:RJC:OFFS?", "-0.12500000\r"},
                                     {"CAL:VOLT:OFFS2?", "-0.00000400\r"},
                                     {"CAL:CURR:GAIN?", "1.0000000E+00\r"},
                                     {"CAL:VAL?", "Error: NOT Calibrated (error code 2a1)\r"},
                                     {"*IDN?", "Ostrovan,Varnex,SN-42,4.0.0\r"},
                                     {"CAL:CURR:GAIN 1.0", kLocked},
                                 });
  EXPECT_TRUE(restarted.calibration.isPasswordValid(kPassword, 1));  // the digest is part of the line
}

// A card taken out mid-session: the commands answer as usual, the change is
// in force, the file keeps only whole lines and the next store carries it.
TEST_F(CalibrationCommands, CardTakenOutKeepsTheChangeInForceAndTheFileWhole) {
  Unlock();
  ASSERT_EQ(Dispatch("CAL:CURR:GAIN 1.001"), "");
  {
    const test::CardOut out(instrument.cardRoot());
    EXPECT_EQ(Dispatch("CAL:VOLT:GAIN 1.002;CAL:VOLT:GAIN?"), "1.0020000E+00\r");
    EXPECT_EQ(Dispatch("CAL:SER SN-out"), "");
  }
  ASSERT_EQ(Lines().size(), 1u);
  ASSERT_EQ(Dispatch("CAL:RJC:OFFS 0.25"), "");
  const std::vector<std::string> history = test::historyLines(instrument.cardRoot());
  ASSERT_EQ(history.size(), 4u);
  for (size_t i = 2; i < history.size(); ++i) EXPECT_EQ(test::splitFields(history[i]).size(), field::kCount);
  const test::Fields last = test::splitFields(history.back());
  EXPECT_EQ(last[field::kVoltageGain], "1.002000000E+00");
  EXPECT_EQ(last[field::kSerialNumber], "SN-out");
  MeasurementSystem restarted(instrument.cardRoot());
  EXPECT_EQ(test::Dispatch(restarted, "CAL:VOLT:GAIN?"), "1.0020000E+00\r");
}

// Without a scanner link: channels below 10 are left alone, channels of no
// found scanner are refused, and a refused query's text follows the replies
// of the commands before it on the line.
TEST_F(CalibrationCommands, ScannerRjcOffsetCommandsWithoutAScannerLine) {
  Unlock();
  ASSERT_EQ(Dispatch("CAL:RJC:OFFS 1.5"), "");
  ExpectReplies({
      {"ORVA:RJC:OFFS5 1.0", "\r"},
      {"ORVA:RJC:OFFS1 2.0", "\r"},
      {"ORVA:RJC:OFFS12 1.0", kScannerRefused},
      {"ORVA:RJC:OFFS12?", kChannelNotFound},
      {"ORVA:RJC:OFFS5?", kChannelNotFound},
      {"CAL:NAM?;ORVA:RJC:OFFS31?", "Not Specified\rError: channel not found\r"},
      {"ORVA:RJC:OFFS1?", "1.500\r"},
      {"TEST:FORC:SCAN 2", ""},  // scanners 1 and 2 without a scanner line
      {"ORVA:RJC:OFFS12 1.0", ""},
      {"ORVA:RJC:OFFS27 -10", ""},
      {"ORVA:RJC:OFFS12 10.5", kScannerRefused},
      {"ORVA:RJC:OFFS31 1.0", kScannerRefused},
      {"ORVA:RJC:OFFS12?", "0.000\r"},
      {"ORVA:RJC:OFFS18?", kChannelNotFound},
  });
  EXPECT_EQ(Lines().size(), 1u);
  double internal = 0.0;
  EXPECT_TRUE(instrument->calibration.readRjcOffset(1, internal));
  EXPECT_EQ(internal, 1.5);
}

// A handler that finds a parameter of another type than its slot's ends
// without a reply and changes nothing (CALibrate:PASSword says so).
TEST_F(CalibrationCommands, WrongParameterTypesEndTheHandlerWithoutAReply) {
  Unlock();
  scpi::ParamValue number;
  number.type = scpi::ParamType::Numeric;
  number.mantissa = 1;
  scpi::ParamValue text;
  text.type = scpi::ParamType::Text;
  text.text = "x";
  text.length = 1;
  scpi::ParamValue choice;
  choice.type = scpi::ParamType::Choice;
  using P = std::vector<scpi::ParamValue>;
  struct Case {
    const char* name;
    scpi::CommandHandler handler;
    P params;
    const char* reply;
  };
  const Case cases[] = {
      {"model", changeModel, {number}, ""},
      {"serial number", changeSerialNumber, {choice}, ""},
      {"unlock", unlockCalibration, {number}, ""},
      {"initialise", initialiseCalibration, {number}, ""},
      {"resistance gain nominal", setResistanceGain, {text, choice, number, text}, ""},
      {"resistance gain choice", setResistanceGain, {number, number, number, text}, ""},
      {"resistance gain note", setResistanceGain, {number, choice, number, number}, ""},
      {"resistance query", resistanceGainQuery, {number, text}, ""},
      {"voltage offset", setVoltageOffset, {text}, ""},
      {"voltage gain", setVoltageGain, {number, text, number}, ""},
      {"current gain", setCurrentGain, {text, text}, ""},
      {"rjc offset", setRjcOffset, {number, text, text, choice}, ""},
      {"name", setText, {number}, ""},
      {"identification", setIdentification, {text, text, text, number}, ""},
      {"scanner rjc offset", setScannerRjcOffset, {text}, ""},
      {"password", changePassword, {text, number, number}, "Error: passwords not in correct format\r"},
      {"password repeat", changePassword, {text, text, choice}, "Error: passwords not in correct format\r"},
  };
  const std::string identification = Dispatch("CAL:IDEN?");
  for (const Case& c : cases) {
    scpi::ParamValue params[scpi::kParamSlots];
    for (size_t k = 0; k < c.params.size(); ++k) params[k] = c.params[k];
    char reply[256] = "";
    TextBuffer out(reply, sizeof reply);
    MeasurementSetup setup;
    const uint32_t suffixes[1] = {12};
    scpi::CommandLock lock(scpi::GetCommandLock());
    scpi::CommandContext context{lock, *instrument, setup, out, params, suffixes, 1, 12, TextName};
    c.handler(context);
    EXPECT_STREQ(reply, c.reply) << c.name;
  }
  EXPECT_TRUE(Lines().empty());
  EXPECT_FALSE(instrument->calibration.isCalibrationLocked());
  EXPECT_EQ(record().model(), "Varnex");
  EXPECT_EQ(record().calibrationStatus(), 0u);
  EXPECT_EQ(Dispatch("CAL:IDEN?"), identification);
}

}  // namespace
}  // namespace varnex::calibration
