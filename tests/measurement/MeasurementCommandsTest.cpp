// The measurement commands through the dispatcher on a fresh instrument whose
// simulated board measures a bench of known inputs: each check and error text
// in its order, the reply formats, READ? counts, the RJC queries, the test
// overrides and the excitation test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "measurement/BoardTrace.h"
#include "measurement/FrontEnd.h"
#include "platform/CommandWait.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "sim/board/SimBoard.h"
#include "support/PollUntil.h"
#include "support/TestInstrument.h"

namespace varnex::test {
namespace {

// Sends command lines through Dispatch to an instrument backed by the simulated board, then
// compares the whole reply and often the recorded board calls. SetUp lays out the same known
// inputs for each test. Settings and the last result live in a MeasurementSetup: the fixture's own
// carries them from one line to the next, as in a measurement followed by FETC?, while tables of
// refusals use a new one per line. Tests clear the call record just before the step they observe,
// because frame counts and the proof that nothing was measured both rest on it.
constexpr double kTwoTo29 = 536870912.0;
constexpr double kOhmCount = 466.6666666666667 / kTwoTo29;  // range 1
// One converter count in volts, about 2.2e-10. A voltage is the difference of two readings divided
// by 2^29, times half of the 0.2333 factor, so a tolerance of one count allows only for rounding
// in the converter.
constexpr double kVoltCount = 0.5 * 0.23333333333333334 / kTwoTo29;

const char* const kNotRemote = "Error: Command not available (Varnex not in REMote mode)\r";
const char* const kNotValid = "Error: Measurement not valid on this channel\r";
const char* const kNoChannel = "Error: Channel does not exist\r";
const char* const kNotFound = "Error: channel not found\r";

// Replies split at their CRs (each piece without it).
std::vector<std::string> lines(const std::string& reply) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t cr = reply.find('\r'); cr != std::string::npos; cr = reply.find('\r', start)) {
    out.push_back(reply.substr(start, cr - start));
    start = cr + 1;
  }
  // After the last CR, start must stand at the end of the reply; "a\rb\r" gives two pieces and
  // start 4. Text after the last CR is left out of the result and fails here. An empty reply
  // passes and gives no pieces.
  EXPECT_EQ(start, reply.size()) << "reply does not end in CR: " << reply;
  return out;
}

double number(const std::string& reply) {
  const std::vector<std::string> pieces = lines(reply);
  EXPECT_EQ(pieces.size(), 1u) << reply;
  // std::stod throws on an error text, which GoogleTest reports as a failed test. The check for no
  // pieces only keeps an empty reply from being indexed.
  return pieces.empty() ? 0.0 : std::stod(pieces[0]);
}

// The settings the front-end was last switched to, read as a measurement
// would: under the measurement lock.
AppliedState appliedState(MeasurementSystem& instrument) {
  const platform::MutexGuard guard(instrument.measurementLock());
  return instrument.frontEnd.applied();
}

class MeasurementCommands : public InstrumentTest {
 protected:
  void SetUp() override {
    sim::reset();
    // Channel 1 carries both a resistance and a voltage, so the selected function decides which is
    // read. Channel 2 has a negative voltage, which also exercises the sign in the conversion and
    // in the reply.
    ASSERT_TRUE(sim::setResistance(1, 100.0));
    ASSERT_TRUE(sim::setVoltage(1, 0.0041));
    ASSERT_TRUE(sim::setVoltage(2, -0.0125));
    ASSERT_TRUE(sim::setCurrent(12.0));
    sim::setJunction(22.5);
    // Drops calls already recorded, so a test that checks for silence sees only its own traffic.
    sim::clearCalls();
  }

  MeasurementSetup setup;  // the calling channel's, kept across lines
};

TEST_F(MeasurementCommands, FetchFormatsTheResultByFunction) {
  struct Case {
    Function function;
    double result;
    const char* reply;
  };
  // Voltage has eight decimals and temperature five, so -12.345678 is rounded to -12.34568;
  // current and resistance use exponents with five and eight decimals. Code 4 lies outside the
  // named functions and still gets a reply, the bare CR.
  const Case cases[] = {
      {Function::Voltage, 0.0041, "0.00410000\r"},
      {Function::Current, 12.0, "1.20000E+01\r"},
      {Function::Resistance, 100.0, "1.00000000E+02\r"},
      {Function::Temperature, -12.345678, "-12.34568\r"},
      {static_cast<Function>(4), 1.0, "\r"},
  };
  for (const Case& c : cases) {
    setup.setFunction(c.function);
    setup.setResult(c.result);
    EXPECT_EQ(Dispatch("FETC?", setup), c.reply) << codeOf(c.function);
  }
  EXPECT_TRUE(sim::calls().empty()) << "FETCh? measures nothing";
}

TEST_F(MeasurementCommands, InitiateTakesItsPathByFunction) {
  struct Case {
    const char* what;
    int32_t channel;
    Function function;
    Rjc rjc;
    ProbeKind probeKind;
    bool remote;
    const char* reply;
    bool measures;
  };
  // Both rows without a probe give the same error in local and in remote mode, so the probe is
  // checked before the mode. Plain voltage, resistance and current run in local mode; compensated
  // voltage and temperature with a probe are refused there.
  const Case cases[] = {
      {"resistance", 1, Function::Resistance, Rjc::None, ProbeKind::None, false, "", true},
      {"voltage without compensation", 1, Function::Voltage, Rjc::None, ProbeKind::None, false, "", true},
      {"current on channel 3", 3, Function::Current, Rjc::None, ProbeKind::None, false, "", true},
      {"current off channel 3", 1, Function::Current, Rjc::None, ProbeKind::None, false, kNotValid, false},
      {"voltage on channel 3", 3, Function::Voltage, Rjc::None, ProbeKind::None, false, kNotValid, false},
      {"compensated voltage, local", 1, Function::Voltage, Rjc::Internal, ProbeKind::None, false, kNotRemote, false},
      {"temperature without a probe, remote", 1, Function::Temperature, Rjc::None, ProbeKind::None, true,
       "Error: No probe selected for conversion\r", false},
      {"temperature without a probe, local", 1, Function::Temperature, Rjc::None, ProbeKind::None, false,
       "Error: No probe selected for conversion\r", false},
      {"temperature of a PRT, local", 1, Function::Temperature, Rjc::None, ProbeKind::Iec60751, false, kNotRemote,
       false},
  };
  for (const Case& c : cases) {
    MeasurementSetup s;
    ASSERT_TRUE(s.setChannel(c.channel, *instrument));
    s.setFunction(c.function);
    s.setRjc(c.rjc);
    s.setProbeKind(c.probeKind);
    // A value the bench cannot produce: if it is still there after INIT, no result was stored.
    // This is checked beside the board traffic, since a refused INIT must change neither.
    s.setResult(-1.0);
    instrument->hostLink.setRemoteMode(c.remote);
    sim::clearCalls();
    EXPECT_EQ(Dispatch("INIT", s), c.reply) << c.what;
    EXPECT_EQ(!exchanges().empty(), c.measures) << c.what;
    EXPECT_EQ(s.result() != -1.0, c.measures) << c.what;
  }
}

TEST_F(MeasurementCommands, ReadRepeatsItsCountAndStopsWhenTheReplyIsFull) {
  // With a forced result the replies are exact text, so they can be compared whole and repeated by
  // count.
  instrument->testOverrides.forceResult(1.5);
  setup.setFunction(Function::Resistance);
  struct Case {
    const char* line;
    size_t readings;
  };
  // A count of 0 is accepted and replies nothing, without even a CR. Two READ? on one line append
  // to the same reply, so 1 and 2 readings give three.
  for (const Case& c : {Case{"READ?", 1}, Case{"READ? 3", 3}, Case{"READ? 0", 0}, Case{"READ?;READ? 2", 3}}) {
    std::string expected;
    for (size_t i = 0; i < c.readings; ++i) expected += "1.50000000E+00\r";
    EXPECT_EQ(Dispatch(c.line, setup), expected) << c.line;
  }
  instrument->testOverrides.clearResult();

  // 63 characters hold four readings of 15 and three more: the fifth is
  // measured but would not fit whole, so the reply ends after the fourth's CR
  // and no sixth is measured.
  sim::clearCalls();
  // The board measures from here on, so the number of exchanges shows how many readings were
  // really made, which the reply alone cannot tell.
  const std::string reply = Dispatch("READ? 1000", setup, 64);
  EXPECT_EQ(reply.size(), 60u);
  EXPECT_EQ(exchanges().size(), 5u * 5u) << "five 4-wire measurements of five frames";
  const std::vector<std::string> readings = lines(reply);
  ASSERT_EQ(readings.size(), 4u);
  for (const std::string& r : readings) EXPECT_NEAR(std::stod(r), 100.0, kOhmCount) << r;
}

// A channel's 1023 characters hold as many whole readings as fit, each
// ending in CR: 68 resistances, 85 currents, 85 negative voltages.
TEST_F(MeasurementCommands, ReadRepliesOnlyWholeReadings) {
  struct Case {
    Function function;
    double forced;
    const char* reading;
    size_t count;
  };
  // Resistance takes 15 characters with its CR, and 68 x 15 = 1020; a 69th would need 1035.
  // Current and negative voltage take 12, and 85 x 12 = 1020. The three characters left over must
  // stay unused rather than hold the start of another reading.
  const Case cases[] = {
      {Function::Resistance, 1.5, "1.50000000E+00\r", 68},
      {Function::Current, 1.5, "1.50000E+00\r", 85},
      {Function::Voltage, -1.5, "-1.50000000\r", 85},
  };
  for (const Case& c : cases) {
    instrument->testOverrides.forceResult(c.forced);
    setup.setFunction(c.function);
    std::string expected;
    for (size_t i = 0; i < c.count; ++i) expected += c.reading;
    EXPECT_EQ(Dispatch("READ? 100", setup), expected) << c.reading;
  }
  instrument->testOverrides.clearResult();
}

// Gives up after it has been asked `patience` times, as a channel's wait
// does once its client has gone.
class GivingUpWait final : public platform::CommandWait {
 public:
  explicit GivingUpWait(int patience) : patience_(patience) {}
  bool pause(int64_t) override { return !abandoned(); }
  // Each call counts as one question, including those made through pause(), and the answer turns
  // true on the call after the last permitted one. With patience 2 the first two calls return
  // false and the third true.
  bool abandoned() override { return ++asked_ > patience_; }

 private:
  int patience_;
  int asked_ = 0;
};

// READ? asks the channel's wait before each reading after the first and
// stops when it gives up; the readings made so far are replied whole.
TEST_F(MeasurementCommands, ReadStopsBeforeTheNextReadingWhenTheWaitGivesUp) {
  instrument->testOverrides.forceResult(1.5);
  setup.setFunction(Function::Resistance);
  struct Case {
    int patience;
    size_t readings;
  };
  // With patience 2, two questions are answered no and the third ends the command, which leaves
  // three readings. Patience 0 still gives one, because the first reading is made without asking.
  // Patience 100 outlasts the nine questions between ten readings.
  for (const Case& c : {Case{0, 1}, Case{2, 3}, Case{100, 10}}) {
    GivingUpWait wait(c.patience);
    // Declared after the wait it refers to, so it is destroyed first and never outlives it.
    const platform::CommandWaitScope scope(wait);
    std::string expected;
    for (size_t i = 0; i < c.readings; ++i) expected += "1.50000000E+00\r";
    EXPECT_EQ(Dispatch("READ? 10", setup), expected) << c.patience;
  }
  instrument->testOverrides.clearResult();
}

TEST_F(MeasurementCommands, MeasureVoltageChecksInOrderAndKeepsItsSettings) {
  // The lines pair faults to fix the order of checks: VOLT5 with INT,NON names the missing channel
  // and not the thermocouple type, so the channel comes first. The type error shows only on an
  // existing channel, and the remote-mode refusal only when everything else is valid.
  const LineCase cases[] = {
      {"MEAS:VOLT5? INT,NON", kNoChannel},
      {"MEAS:VOLT9?", kNoChannel},
      {"MEAS:VOLT1? INT,NON", "Error: T/C Type field not valid\r"},
      {"MEAS:VOLT12?", kNoChannel},
      {"MEAS:VOLT3?", kNotValid},
      {"MEAS:VOLT1? INT,TYPE K", kNotRemote},
  };
  for (const LineCase& c : cases) {
    MeasurementSetup fresh;
    sim::clearCalls();
    EXPECT_EQ(Dispatch(c.line, fresh), c.reply) << c.line;
    EXPECT_TRUE(exchanges().empty()) << c.line;
  }

  EXPECT_NEAR(number(Dispatch("MEAS:VOLT?", setup)), 0.0041, kVoltCount) << "no suffix is channel 1";
  // The thermocouple type is stored even though NON asks for no compensation, as the probe name
  // below shows. The tolerance is one count although the voltage is negative.
  EXPECT_NEAR(number(Dispatch("MEAS:VOLT2? NON,TYPE J", setup)), -0.0125, kVoltCount);
  EXPECT_EQ(setup.channel(), 2);
  EXPECT_EQ(setup.function(), Function::Voltage);
  EXPECT_EQ(setup.rjc(), Rjc::None);
  EXPECT_EQ(setup.probeName(), "Type J");
  EXPECT_EQ(Dispatch("FETC?", setup), "-0.01250000\r");

  EXPECT_EQ(Dispatch("MEAS:VOLT1? INT,TYPE PT-PD", setup), kNotRemote);
  EXPECT_EQ(setup.rjc(), Rjc::Internal) << "the settings stay after a refused measurement";
  EXPECT_EQ(setup.probeName(), "Type Pt-Pd");
}

TEST_F(MeasurementCommands, MeasureResistanceChecksInOrderAndKeepsItsSettings) {
  // Range is checked before channel, since 600000 on channel 5 reports the range. Channel comes
  // before wires, since 2 wires on channel 5 reports the channel. A wire count of -4 is refused
  // and not taken as 4. Channel 3 exists but is refused once all the other fields are valid.
  const LineCase cases[] = {
      {"MEAS:RES1? 600000,NORM,4", "Error: Invalid range\r"},
      {"MEAS:RES5? 600000,NORM,2", "Error: Invalid range\r"},
      {"MEAS:RES5? 100,NORM,2", kNoChannel},
      {"MEAS:RES1? 100,NORM,2", "Error: Wires must be 3 or 4\r"},
      {"MEAS:RES1? 100,NORM,-4", "Error: Wires must be 3 or 4\r"},
      {"MEAS:RES3? 100,NORM,4", kNotValid},
  };
  for (const LineCase& c : cases) {
    MeasurementSetup fresh;
    sim::clearCalls();
    EXPECT_EQ(Dispatch(c.line, fresh), c.reply) << c.line;
    EXPECT_TRUE(exchanges().empty()) << c.line;
  }

  // One count of range 0, which 100 ohm selects; its factor is a quarter of that of range 1.
  const double lowCount = 116.66666666666667 / kTwoTo29;
  EXPECT_NEAR(number(Dispatch("MEAS:RES1? 100,NORM,4", setup)), 100.0, lowCount);
  EXPECT_EQ(setup.range(), 0u);
  ASSERT_TRUE(sim::setWires(1, 3));
  ASSERT_TRUE(sim::setLead(1, 0.5));
  // The lead of 0.5 ohm has to cancel out, as the tolerance is under 3e-6 ohm. The result is twice
  // the first reading minus the second, so one count of error in each can add up to three.
  EXPECT_NEAR(number(Dispatch("MEAS:RES? 400,ROOT2,3", setup)), 100.0, 3 * kOhmCount);
  EXPECT_EQ(setup.channel(), 1);
  EXPECT_EQ(setup.function(), Function::Resistance);
  EXPECT_EQ(setup.range(), 1u);
  EXPECT_TRUE(setup.root2Current());
  EXPECT_EQ(setup.wires(), 3u);
  EXPECT_EQ(lines(Dispatch("MEAS:RES1? 100,THER,3", setup)).size(), 1u);
  EXPECT_FALSE(setup.root2Current()) << "the thermistor current is not root 2";
}

TEST_F(MeasurementCommands, MeasureCurrentAlwaysFetchesOnChannelThree) {
  // The command takes no channel and moves the setup to channel 3 itself. The tolerance is one
  // count of the current converter.
  EXPECT_NEAR(number(Dispatch("MEAS:CURR?", setup)), 12.0, 0.0004673004150390625);
  EXPECT_EQ(setup.channel(), 3);
  EXPECT_EQ(setup.function(), Function::Current);
  instrument->testOverrides.forceResult(4.25);
  EXPECT_EQ(Dispatch("MEAS:CURR?", setup), "4.25000E+00\r");
}

TEST_F(MeasurementCommands, JunctionQueriesAndTheirForcedValue) {
  ASSERT_EQ(Dispatch("TEST:FORC:SCAN 2"), "");  // scanner channels valid, no scanner port
  // With two scanners, 12 and 17 are accepted but 18 and 30 are not, and an accepted scanner
  // channel reads 0.000 because there is no port to ask. Channel 3 is refused by MEAS:RJC? yet
  // answered by ORVA:RJC:TEMP, so the two commands do not share one channel rule.
  const LineCase measured[] = {
      {"MEAS:RJC? 1", "22.500\r"},
      {"MEAS:RJC? 2", "22.500\r"},
      {"MEAS:RJC? 3", "Error: channel 3 does not support RJC\r"},
      {"MEAS:RJC? 5", kNotFound},
      {"MEAS:RJC? 30", kNotFound},
      {"MEAS:RJC? 12", "0.000\r"},
      {"ORVA:RJC:TEMP1?", "22.500\r"},
      {"ORVA:RJC:TEMP3?", "22.500\r"},
      {"ORVA:RJC:TEMP?", "22.500\r"},
      {"ORVA:RJC:TEMP5?", kNotFound},
      {"ORVA:RJC:TEMP17?", "0.000\r"},
      {"ORVA:RJC:TEMP18?", kNotFound},
  };
  ExpectReplies(std::vector<LineCase>(std::begin(measured), std::end(measured)));

  EXPECT_EQ(Dispatch("TEST:FORC:RJC -7.25"), "");
  sim::clearCalls();
  // The forced value is used before the channel is looked up, so even channel 5 answers. The
  // refusal of channel 3 comes earlier still and is unchanged by it.
  const LineCase forced[] = {
      {"MEAS:RJC? 1", "-7.250\r"},
      {"MEAS:RJC? 5", "-7.250\r"},
      {"MEAS:RJC? 3", "Error: channel 3 does not support RJC\r"},
      {"ORVA:RJC:TEMP5?", "-7.250\r"},
  };
  ExpectReplies(std::vector<LineCase>(std::begin(forced), std::end(forced)));
  EXPECT_TRUE(sim::calls().empty()) << "a forced junction touches no hardware";
  EXPECT_EQ(Dispatch("TEST:FORC:RJC CLE"), "");
  EXPECT_EQ(Dispatch("MEAS:RJC? 1"), "22.500\r");
}

TEST_F(MeasurementCommands, ForcedResultAnswersAfterItsWaitWithoutTheBoard) {
  setup.setFunction(Function::Resistance);
  EXPECT_EQ(Dispatch("TEST:FORC 1.5", setup), "");
  sim::clearCalls();
  const uint32_t start = platform::tickCount();
  EXPECT_EQ(Dispatch("INIT", setup), "");
  const uint32_t elapsed = platform::elapsedSince(start);
  EXPECT_GE(elapsed, 300u);
  // The upper limit is generous so that a loaded machine does not fail the test; the lower one is
  // the behaviour under test.
  EXPECT_LT(elapsed, 300u + 20000u);
  EXPECT_TRUE(sim::calls().empty());
  EXPECT_EQ(Dispatch("FETC?", setup), "1.50000000E+00\r");
  EXPECT_EQ(Dispatch("TEST:FORC CLE", setup), "");
  EXPECT_NEAR(number(Dispatch("READ?", setup)), 100.0, kOhmCount);
  EXPECT_EQ(instrument->testOverrides.forcedResult(), 1.5) << "clearing keeps the value";
}

TEST_F(MeasurementCommands, JunctionFilterSwitchesBetweenOneAndAHundredReadings) {
  struct Case {
    const char* line;
    bool filtered;
    size_t fewest, most;  // frames of one junction reading
  };
  // A junction reading takes two frames per sensor read and one closing frame: 2 x 1 + 1 = 3
  // unfiltered and 2 x 100 + 1 = 201 filtered. Up to ten outliers may be read again, which gives
  // at most 2 x 110 + 1 = 221.
  const Case cases[] = {{"TEST:RJC:FILT OFF", false, 3, 3}, {"TEST:RJC:FILT ON", true, 201, 221}};
  for (const Case& c : cases) {
    EXPECT_EQ(Dispatch(c.line), "") << c.line;
    EXPECT_EQ(instrument->testOverrides.isRjcFiltered(), c.filtered) << c.line;
    sim::clearCalls();
    EXPECT_EQ(Dispatch("MEAS:RJC? 1"), "22.500\r") << c.line;
    EXPECT_GE(exchanges().size(), c.fewest) << c.line;
    EXPECT_LE(exchanges().size(), c.most) << c.line;
  }
}

TEST_F(MeasurementCommands, ExcitationTestReadsChannelOneInEachDirection) {
  struct Case {
    const char* line;
    std::vector<uint8_t> firstFrame;
    double ohm;
  };
  // Each line measures in one current direction only, so the result keeps its sign: the same 100
  // ohm reads -100 with NEG. The first frames differ in their third and fourth bytes.
  const Case cases[] = {
      {"TEST:CURR POS", {0xA8, 0xF0, 0x12, 0x20, 0x46}, 100.0},
      {"TEST:CURR NEG", {0xA8, 0xF0, 0x1A, 0x24, 0x46}, -100.0},
  };
  for (const Case& c : cases) {
    const AppliedState before = appliedState(*instrument);
    sim::clearCalls();
    const std::string reply = Dispatch(c.line);
    // Stops here on an empty reply, before it is parsed as a number.
    ASSERT_EQ(lines(reply).size(), 1u) << c.line << ": " << reply;
    EXPECT_NEAR(number(reply), c.ohm, 116.66666666666667 / (2 * kTwoTo29) * 2) << c.line;
    EXPECT_NE(reply.find('E'), std::string::npos) << reply;
    const auto frames = exchanges();
    ASSERT_EQ(frames.size(), 3u) << c.line;
    EXPECT_EQ(frames[0].transmit, c.firstFrame) << c.line;
    EXPECT_EQ(frames[2].transmit[1], kCommandReadResult) << c.line;
    // Both bits must be set in the frame that fetches the result, as in the last frame of a full
    // measurement.
    EXPECT_EQ(frames[2].transmit[2] & 0x05, 0x05) << c.line;
    // The excitation test goes past the normal sequence, so the remembered channel and function
    // must remain those of the last switched measurement.
    const AppliedState after = appliedState(*instrument);
    EXPECT_EQ(after.channel, before.channel) << c.line;
    EXPECT_EQ(after.function, before.function) << c.line;
  }
}

// A measurement and a scanner transaction exclude each other: the sequence
// holds the very lock that the scanner link owns, so while a transaction
// holds it no frame of a measurement reaches the board.
TEST_F(MeasurementCommands, AMeasurementWaitsWhileAScannerTransactionHoldsTheLock) {
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  Measured result = Measured::NotMeasurable;
  // Declared outside the block so that it can be joined after the guard has released the lock;
  // joining while the lock is held would never end.
  std::thread measuring;
  {
    const platform::MutexGuard transaction(instrument->scanner.measurementLock());
    measuring = std::thread([&] {
      started = true;
      // A plain variable is enough, because the test reads it only after join.
      result = instrument->measure(setup);
      finished = true;
    });
    // EXPECT and not ASSERT while the thread is running: an early return would destroy a joinable
    // std::thread, which terminates the program.
    EXPECT_TRUE(eventually([&] { return started.load(); }));
    // The flag is set before measure() is called, so this gives the thread time to reach the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(finished.load());
    EXPECT_TRUE(exchanges().empty());
  }
  measuring.join();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(result, Measured::Reading);
  EXPECT_FALSE(exchanges().empty());
}

}  // namespace
}  // namespace varnex::test
