// Whole lines through the dispatcher on the instrument's table: cutting at
// semicolons, resolution errors and their texts, the limits of a command,
// and the instrument operations of the rows.
#include "scpi/Dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commands/CommandTable.h"
#include "core/ChannelControl.h"
#include "scanner/ScannerCommands.h"
#include "scpi/CommandSet.h"
#include "scpi/ParserTestSupport.h"
#include "serial/SerialPort.h"
#include "support/TestInstrument.h"

namespace varnex::scpi {
namespace {

using test::kCountError;
using test::kTypeError;
using test::kUnitsError;
using test::kUnknown;

// Sends whole command lines through the dispatcher and compares the complete reply text, carriage
// returns included. A line is cut into commands, each is looked up in the table and its parameters
// checked, and its handler, if it has one, appends to the reply. Settings go to the setup passed
// with the line, other effects to the instrument. Some tests call the parser alone, with the
// instrument's table or a small one of their own. The last ones run threads against the shared
// command lock.
const std::string kId = std::string(test::kIdentification) + "\r";

const CommandSet& Commands() { return commands::InstrumentCommands(); }

// Every test runs on a fresh instrument of its own.
using Dispatcher = test::InstrumentTest;

// Each header starts from the root of the command tree: UNIT? after SENS:UNIT K is unknown, since
// the earlier SENS is not carried over. One leading colon is accepted, two are not. Commands that
// do nothing still have their parameters checked, so *ESE X gives a type error and *ESE alone a
// count error. The suffix 4294967296 is one more than 32 bits can hold.
TEST_F(Dispatcher, LinesGiveTheirExactReplies) {
  ExpectReplies({
      {"SENS:UNIT K", ""},
      {"SENS:UNIT K;SENS:UNIT?", "K\r"},
      {"*ESE?", ""},
      {"SYST:ERR?", ""},
      {"STAT:OPER:COND?", ""},
      {"*OPC?", ""},
      {"*ESE 5", ""},
      {"*ESE X", kTypeError},
      {"*ESE", kCountError},
      {"TEST", "YOU TYPED TEST!\r"},
      {"test", "YOU TYPED TEST!\r"},
      {"TEST 1", kCountError},
      {":SENS:FUNC TEMP;:SENS:FUNC?", "TEMPERATURE\r"},
      {":SENS:UNIT F;SENS:UNIT?", "F\r"},
      {"::SENS:UNIT K", kUnknown},
      {"SENS:UNIT K;UNIT?", kUnknown},
      {"SENS:CHAN,1", kUnknown},
      {"SENS:UNIT X", kTypeError},
      {"SENS:UNIT? K", kCountError},
      {"SENS:UNIT \"K\"", kTypeError},
      {"MON0?", "Error: INVALID SUFFIX IN PARAMETER!\r"},
      {"MON 3?", kUnknown},
      {"SENS:RANG 5V", kUnitsError},
      {"SENS:CHAN 1V", kUnitsError},
      {"SENS:CHAN", kCountError},
      {"SENS:CHAN 1e44", "Error: NUMERIC PARAMETER TOO LARGE!\r"},
      {"CAL:NAME \"abc", "Error: UNMATCHED QUOTE IN PARAMETER!\r"},
      {"CAL:NAME a)b", "Error: UNMATCHED BRACKET IN PARAMETER!\r"},
      {"CAL:NAME \"x\",y", kCountError},
      {"CAL:NAME (a,b)", ""},
      {"MEAS:TEMP4294967296? 1,K", "Error: INVALID SUFFIX IN PARAMETER!\r"},
      {"TEST:FORC 5V", kUnitsError},
      {"TEST:FORC X", kTypeError},
      {"STAT:OPER:ENAB 1V", kUnitsError},
      {"*ESE 16", ""},
      {"*ESE ABC", kTypeError},
      {"FOO", kUnknown},
  });
}

TEST_F(Dispatcher, IdentificationQueriesReplyTheInstrumentText) {
  ExpectReplies({
      {"*IDN?", kId.c_str()},
      {"*idn?", kId.c_str()},
      {"*IDN?\r", kId.c_str()},
      {"ORVA:LIST?", kId.c_str()},
      {"ORVALINK:LIST?", kId.c_str()},
  });
  // Replies are joined in the order of the commands, and an error text takes the place of the
  // failed command's reply.
  EXPECT_EQ(Dispatch("*IDN?;*IDN?"), kId + kId);
  EXPECT_EQ(Dispatch("FOO;*IDN?"), kUnknown + kId);
  EXPECT_EQ(Dispatch("*IDN? 1;*IDN?"), kCountError + kId);
}

TEST_F(Dispatcher, CommandsAcceptedWithoutEffectReplyNothing) {
  for (const char* line : {"*CLS",
                           "*ESE 1",
                           "*ESE?",
                           "*ESR?",
                           "*OPC",
                           "*OPC?",
                           "*RST",
                           "*SRE 2",
                           "*SRE?",
                           "*STB?",
                           "*TST?",
                           "*WAI",
                           "SYST:ERR?",
                           "SYSTEM:ERROR:NEXT?",
                           "SYST:VERS?",
                           "STAT:OPER?",
                           "STAT:OPER:EVEN?",
                           "STAT:OPER:COND?",
                           "STAT:OPER:ENAB 3",
                           "STAT:OPER:ENAB?",
                           "STAT:QUES?",
                           "STAT:QUES:EVEN?",
                           "STAT:QUES:COND?",
                           "STAT:QUES:ENAB 4",
                           "STAT:QUES:ENAB?",
                           "STAT:PRES",
                           "*TRG",
                           "ABOR",
                           "ABORT",
                           "SYST:CAP?"}) {
    // A fresh setup for each line keeps one command from influencing the next.
    MeasurementSetup setup;
    EXPECT_EQ(Dispatch(line, setup), "") << line;
  }
}

// A quote is closed only by the same character, so the double quote and the semicolon inside
// 'a;b";*IDN?' belong to the text. Bytes such as 0x80 and 0xFF around a command are skipped like
// blanks. The line with a NUL is built with its length, 11, because a plain literal would end at
// the NUL before the dispatcher saw the rest.
TEST_F(Dispatcher, SemicolonsQuotesAndSeparatorsCutTheLine) {
  ExpectReplies({
      {"\r", ""},
      {"", ""},
      {";", ""},
      {"      ", ""},
      {";;;;\r", ""},
      {"  ;;*CLS;;*IDN?", kId.c_str()},
      {"*IDN?;", kId.c_str()},
      {"CAL:NAME \"a;b\";*IDN?", kId.c_str()},
      {"CAL:NAME 'a;b\";*IDN?';*IDN?", kId.c_str()},
      {"\x80\xFF*IDN?\xA0", kId.c_str()},
  });
  // A quote left open runs to the end of the line, semicolons included.
  EXPECT_EQ(Dispatch("CAL:NAME \"a;*IDN?"), "Error: UNMATCHED QUOTE IN PARAMETER!\r");
  // A NUL ends the line.
  EXPECT_EQ(Dispatch(std::string("*IDN?\0;TEST", 11)), kId);
}

TEST_F(Dispatcher, ParseErrorsNeverStopTheRestOfTheLine) {
  MeasurementSetup setup;
  EXPECT_EQ(Dispatch("SENS:UNIT X;SENS:UNIT K", setup), kTypeError);
  // The first command failed without touching the units, and the second was still carried out.
  EXPECT_EQ(setup.units(), Units::Kelvin);
  EXPECT_EQ(Dispatch("SENS:UNIT F;UNIT?;SENS:UNIT?", setup), std::string(kUnknown) + "F\r");
}

// A command is at most 255 bytes; one that reaches 256 ends the line.
TEST_F(Dispatcher, ACommandReaching256BytesEndsTheLine) {
  const std::string query = "SENS:UNIT?";
  // The 10 characters of the query are filled up with 245 blanks. Blanks after a command count
  // towards its length, unlike separators in front of it.
  const std::string fits = query + std::string(255 - query.size(), ' ');
  ASSERT_EQ(fits.size(), 255u);
  EXPECT_EQ(Dispatch(fits), "C\r");
  EXPECT_EQ(Dispatch(fits + ";*IDN?"), "C\r" + kId);
  EXPECT_EQ(Dispatch(fits + "\r"), "");  // the carriage return is the 256th byte
  // One blank more makes 256 bytes, and the identification query behind the semicolon is dropped
  // along with the command, without any error text.
  EXPECT_EQ(Dispatch(fits + " ;*IDN?"), "");
  // A command in front of the long one has already run, so its reply stays.
  EXPECT_EQ(Dispatch("TEST;" + fits + " ;*IDN?"), "YOU TYPED TEST!\r");

  // Quoted text gets no exception: the command is 311 bytes long, 10 before the name, 300 in it
  // and the closing quote.
  const std::string name = "CAL:NAME \"" + std::string(300, 'n') + "\"";
  EXPECT_EQ(Dispatch(name), "");
  EXPECT_EQ(Dispatch(name + ";*IDN?"), "");
  // An unknown header of this length is not even reported as unknown, because the length ends the
  // line first.
  EXPECT_EQ(Dispatch(std::string(300, 'X')), "");
}

// Separators are not part of a command: any number of them is skipped.
TEST_F(Dispatcher, LongRunsOfSeparatorsAreSkipped) {
  // The runs go past 255 on purpose, so that a limit on the length of a command cannot be applied
  // to the separators before it.
  EXPECT_EQ(Dispatch(std::string(255, ';') + "*IDN?"), kId);
  EXPECT_EQ(Dispatch(std::string(256, ' ') + "*IDN?"), kId);
  EXPECT_EQ(Dispatch(std::string(1000, ';') + "*IDN?" + std::string(1000, ';') + "TEST"), kId + "YOU TYPED TEST!\r");
  EXPECT_EQ(Dispatch(std::string(5000, ';')), "");
}

TEST_F(Dispatcher, RepliesAreCutAtTheCapacity) {
  MeasurementSetup setup;
  // The capacity includes the closing NUL, so 10 leaves room for the nine characters of
  // "Ostrovan,".
  EXPECT_EQ(Dispatch("*IDN?", setup, 10), "Ostrovan,");
  // The first reply takes 16 bytes and the NUL one, which leaves three of the 20 for the start of
  // the second.
  EXPECT_EQ(Dispatch("TEST;TEST", setup, 20), "YOU TYPED TEST!\rYOU");
  // A capacity of 1 has room for the NUL alone.
  EXPECT_EQ(Dispatch("TEST", setup, 1), "");
  EXPECT_EQ(Dispatch("TEST", setup, 0), "");
  // The rest of the line is still processed.
  EXPECT_EQ(Dispatch("TEST;SENS:UNIT F", setup, 4), "YOU");
  EXPECT_EQ(setup.units(), Units::Fahrenheit);
  std::string many;
  // 200 replies of 16 bytes would need 3200, so the reply is cut at 1023 characters plus the NUL.
  for (int i = 0; i < 200; ++i) many += "TEST;";
  const std::string reply = Dispatch(many, setup, 1024);
  EXPECT_EQ(reply.size(), 1023u);
}

TEST_F(Dispatcher, NullArgumentsAreHarmless) {
  MeasurementSetup setup;
  // The buffer starts out empty, so text written by one of the calls below would show in the
  // comparisons.
  char reply[8] = "";
  const uint32_t capacity = sizeof reply;
  // A missing line, a missing capacity and a missing reply buffer are each tried on their own,
  // with the other arguments valid.
  commands::CommandDispatcher(*instrument, GetCommandLock(), nullptr, setup, reply, &capacity);
  EXPECT_STREQ(reply, "");
  commands::CommandDispatcher(*instrument, GetCommandLock(), "TEST", setup, reply, nullptr);
  commands::CommandDispatcher(*instrument, GetCommandLock(), "TEST", setup, nullptr, &capacity);
  EXPECT_STREQ(reply, "");
}

// The instrument's rows have no list parameter and no header with more
// suffixes than a command keeps, so LinesGiveTheirExactReplies cannot show
// the replies to such lines; a table of its own has them.
constexpr ListSpec kWholeNumbers{0, 0, 0};
// Each channel must have exactly two dimensions: 1!2 passes, while 1 and 1!2!3 are refused.
constexpr ChannelListSpec kTwoDimensions{0, 2, 2, 0, 0};
// The last row has eleven numbered levels, more than the kMaxSuffixes a command can keep.
constexpr CommandRow kListRows[] = {
    {0, "NUMbers", {{0, ParamType::NumericList, &kWholeNumbers}}},
    {1, "ROUTe", {{0, ParamType::ChannelList, &kTwoDimensions}}},
    {2, "A#:B#:C#:D#:E#:F#:G#:H#:I#:J#:K#", {}},
};
// The index is built at compile time in three steps: collect the header keys, size the index from
// them, then tie it to the rows. The keys have to be constexpr because their size is a template
// argument.
constexpr auto kListKeys = CollectHeaderKeys(kListRows);
constexpr auto kListIndex = BuildCommandIndex<IndexSize(kListKeys)>(kListRows, kListKeys);
constexpr CommandSet kListCommands = kListIndex.set(kListRows);

TEST(ParseStatusText, ListAndSuffixErrorsGiveTheirReplies) {
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"NUM (1,2)", ""},
      {"NUM (1.5)", "Error: INVALID LIST IN PARAMETER!\r"},
      {"ROUT (@1!2)", ""},
      {"ROUT (@1)", "Error: INVALID DIMENSION IN CHANNEL!\r"},
      {"ROUT (@1!2!3)", "Error: INVALID DIMENSION IN CHANNEL!\r"},
      {"A1:B1:C1:D1:E1:F1:G1:H1:I1:J1:K1", "Error: TOO MANY SUFFICES IN PARAMETERS!\r"},
  };
  for (const auto& c : cases) {
    ParamValue params[kParamSlots];
    uint32_t suffixes[kMaxSuffixes] = {};
    uint8_t index = 0;
    uint8_t suffixCount = 0;
    // The parser is called directly, since the dispatcher tests work on the instrument's table. An
    // accepted line has an empty status text.
    const ParseStatus status = ParseCommand(kListCommands, c.line, static_cast<uint32_t>(std::strlen(c.line)), index,
                                            params, suffixCount, suffixes);
    EXPECT_STREQ(ParseStatusText(status), c.reply) << c.line << ": " << StatusName(status);
  }
}

TEST(ParseNextCommand, TakesOneCommandPerCallAndStopsAtTheEnd) {
  const char* line = "  ;;*CLS;;*IDN? ;TEST\r";
  const char* cursor = line;
  ParamValue params[kParamSlots];
  uint32_t suffixes[kMaxSuffixes] = {};
  uint8_t index = 255;
  uint8_t suffixCount = 0;
  std::vector<int> taken;
  // The limit of ten rounds ends the test even if the cursor stops moving.
  for (int guard = 0; guard < 10; ++guard) {
    const ParseStatus status = scpi::ParseNextCommand(Commands(), cursor, index, params, suffixCount, suffixes);
    if (status == ParseStatus::EndOfLine) break;
    ASSERT_EQ(status, ParseStatus::Ok);
    taken.push_back(index);
  }
  // These are the table positions of *CLS, *IDN? and TEST. The repeated semicolons between them
  // yield no commands of their own.
  EXPECT_EQ(taken, (std::vector<int>{0, 4, 101}));
  // The cursor has also passed the carriage return and rests on the closing NUL.
  EXPECT_EQ(*cursor, '\0');
}

TEST(ParseNextCommand, CursorStopsBeforeTheSemicolonAfterTheCommand) {
  const char* line = " MON3? 1;x";
  const char* cursor = line;
  ParamValue params[kParamSlots];
  uint32_t suffixes[kMaxSuffixes] = {};
  uint8_t index = 0;
  uint8_t suffixCount = 0;
  ASSERT_EQ(scpi::ParseNextCommand(Commands(), cursor, index, params, suffixCount, suffixes), ParseStatus::Ok);
  EXPECT_EQ(index, 54);
  EXPECT_EQ(suffixCount, 1);
  EXPECT_EQ(suffixes[0], 3u);
  // Offset 8 is the semicolon itself: a blank, the five characters of MON3?, another blank and the
  // 1 come before it. The next call starts there.
  EXPECT_EQ(cursor, line + 8);
}

// Remote and local are each tried under two spellings and switched in turn, so every command has a
// state to change.
TEST_F(Dispatcher, InstrumentOperationsActWithoutReply) {
  hostlink::HostLink& host = instrument->hostLink;
  EXPECT_EQ(Dispatch("VARN:REM"), "");
  EXPECT_TRUE(host.getRemoteStatus());
  EXPECT_EQ(Dispatch("LOC"), "");
  EXPECT_FALSE(host.getRemoteStatus());
  EXPECT_EQ(Dispatch("REMOTE"), "");
  EXPECT_TRUE(host.getRemoteStatus());
  EXPECT_EQ(Dispatch("VARNEX:LOCAL"), "");
  EXPECT_FALSE(host.getRemoteStatus());

  // The flag is cleared first, so that finding it set proves the command did it. The calibration
  // record is unlocked below for the same reason.
  host.probeDatabaseLocked.store(false);
  EXPECT_EQ(Dispatch("PROB:LOCK"), "");
  EXPECT_TRUE(host.probeDatabaseLocked.load());

  CalibrationRecord& record = instrument->calibration.record();
  record.unlock();
  EXPECT_EQ(Dispatch("CAL:LOCK"), "");
  EXPECT_TRUE(record.isLocked());
}

// The forced count gives the restart something to clear. No reply comes, and the count is 0 at
// once.
TEST_F(Dispatcher, ScannerSearchRestartClearsTheCount) {
  ASSERT_EQ(Dispatch("TEST:FORC:SCAN 3"), "");
  ASSERT_EQ(instrument->scanner.count(), 3);
  EXPECT_EQ(Dispatch("ORVA:FIND"), "");
  EXPECT_EQ(instrument->scanner.count(), 0);
}

TEST_F(Dispatcher, CalibrationTextQueriesAreTerminated) {
  CalibrationRecord& record = instrument->calibration.record();
  record.setCalIdentification("Lab 3", "Acme", "Room 12", "20.5");
  // The record is published after each change and before the queries that should show it.
  instrument->calibration.publish();
  ExpectReplies({
      {"CAL:NAM?", "Lab 3\r"},
      {"CAL:COMP?", "Acme\r"},
      {"CALIBRATE:LOCATION?", "Room 12\r"},
      {"CAL:TEMP?", "20.5\r"},
      {"CAL:IDEN?", "Lab 3,Acme,Room 12,20.5\r"},
  });
  // The test sets no earlier calibration, so the expected text is put together from what the
  // record itself holds, in the same order of name, company, location and temperature.
  const std::string last = std::string(record.lastCalName()) + "," + std::string(record.lastCalCompany()) + "," +
                           std::string(record.lastCalLocation()) + "," + std::string(record.lastCalTemperature()) +
                           "\r";
  EXPECT_EQ(Dispatch("CAL:IDEN:LAST?"), last);
  // An empty text still gets its CR.
  record.setCalIdentification("", "Acme", "Room 12", "20.5");
  instrument->calibration.publish();
  EXPECT_EQ(Dispatch("CAL:NAM?;CAL:COMP?"), "\rAcme\r");
}

// The scanner queries go to the scanner handlers, 93 and 94 with the scanner
// index (suffix - 1).
TEST(CommandRows, ScannerRowsNameTheScannerHandlers) {
  struct Row {
    uint8_t index;
    CommandHandler handler;
    uint8_t flags;
  };
  // The numbers are positions in the command table, so a row inserted before them shifts them and
  // this list has to follow.
  const Row rows[] = {
      {91, scanner::findScanners, CommandPlain},
      {92, scanner::countQuery, CommandPlain},
      {93, scanner::serialNumberQuery, CommandSuffixFromZero},
      {94, scanner::versionQuery, CommandSuffixFromZero},
      {95, scanner::portQuery, CommandPlain},
      {100, scanner::forceScannerCount, CommandPlain},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Commands().rows[row.index].handler, row.handler) << int(row.index);
    EXPECT_EQ(Commands().rows[row.index].flags, row.flags) << int(row.index);
  }
}

// With the search finished (serial channel A marked running on COM2, that
// port searched without an answer) and two scanners forced, the scanner
// queries answer at once.
TEST_F(Dispatcher, ScannerQueriesGetTheScannerIndex) {
  // This control is not reached through the fixture's instrument, so the marks set here are taken
  // back at the end of the test.
  ChannelControl& channelA = serialControlA();
  channelA.running = true;
  channelA.portNumber = 2;
  SerialPort silent;  // never opened: the search gets no answer
  silent.setPortNumber(2);
  instrument->scanner.searchPortIfNeeded(silent);
  // The scanner queries answer at once only when the search is over, so this is made sure of
  // before any of them is sent.
  ASSERT_TRUE(instrument->scanner.portSearched(2));

  EXPECT_EQ(Dispatch("TEST:FORC:SCAN 2"), "");
  // Without a number the first scanner is meant, and 0 is refused as a suffix. Numbers above the
  // forced count of two are valid suffixes but name no scanner, so they get "channel not found".
  // The port is 0 because the scanners were forced and not found on a line.
  ExpectReplies({
      {"ORVA:COUN?", "2\r"},
      {"ORVA:SER1?", "Orvalink-1\r"},
      {"ORVA:SER2?", "Orvalink-2\r"},
      {"ORVA:SER?", "Orvalink-1\r"},
      {"ORVALINK:VERSION2?", "1.01\r"},
      {"ORVA:SER3?", "channel not found\r"},
      {"ORVA:VERS5?", "channel not found\r"},
      {"ORVA:SER0?", "Error: INVALID SUFFIX IN PARAMETER!\r"},
      {"TEST:FORC:SCAN 5", "Error: Scanner count must be between 0 & 4 inclusive\r"},
      {"ORVA:PORT?", "0\r"},
  });
  channelA.portNumber = 0;
  channelA.running = false;
}

// Every command has its handler but those accepted without effect (the
// IEEE 488.2 common commands, SYSTem:ERRor?, SYSTem:VERSion?, the STATus
// commands, *TRG, ABORt, SYSTem:CAPability?): they parse, count and report
// errors, and append nothing.
TEST_F(Dispatcher, OnlyTheCommandsWithoutEffectHaveNoHandler) {
  std::vector<uint32_t> withoutHandler;
  for (uint32_t index = 0; index < Commands().count; ++index) {
    if (Commands().rows[index].handler == nullptr) withoutHandler.push_back(index);
  }
  // Position 4 is left out because it is *IDN?, which does reply. Both lists are in rising order,
  // so they can be compared directly.
  std::vector<uint32_t> withoutEffect = {0, 1, 2, 3};
  for (uint32_t index = 5; index <= 25; ++index) withoutEffect.push_back(index);
  withoutEffect.push_back(56);
  EXPECT_EQ(withoutHandler, withoutEffect);
  ExpectReplies({
      {"*ESE 12;*ESE?;SYST:ERR?", ""},
      {"STAT:OPER:ENAB 1,2", kCountError},
      {"SYST:CAP?", ""},
  });
}

TEST(GetCommandLock, ConcurrentFirstCallsShareOneLock) {
  constexpr int kThreads = 8;
  // Each thread counts itself in and waits until all eight are there, so that the first calls for
  // the lock fall as close together as possible.
  std::atomic<int> ready{0};
  std::vector<platform::Mutex*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // Every thread writes its own element of a vector sized beforehand, so the results need no
      // lock.
      seen[i] = &GetCommandLock();
    });
  }
  for (auto& t : threads) t.join();
  for (auto* lock : seen) EXPECT_EQ(lock, seen[0]);
  EXPECT_EQ(&GetCommandLock(), seen[0]);
}

// Lines of different channels never interleave: each line's replies arrive
// whole, and each channel's setup keeps only its own settings.
TEST_F(Dispatcher, ChannelsDispatchConcurrentlyWithTheirOwnSetups) {
  constexpr int kChannels = 3;
  constexpr int kLines = 200;
  const char* const units[kChannels] = {"K", "C", "F"};
  std::vector<std::thread> threads;
  // The threads only count mismatches, and the check is made once after all of them have ended.
  std::atomic<int> wrong{0};
  for (int c = 0; c < kChannels; ++c) {
    threads.emplace_back([&, c] {
      MeasurementSetup setup;
      // The line sets the units and asks for them again, so a setting leaking in from another
      // channel would change the reply. The identification after it shows whether the replies of
      // one line stay together.
      const std::string line = std::string("SENS:UNIT ") + units[c] + ";SENS:UNIT?;*IDN?";
      const std::string expected = std::string(units[c]) + "\r" + kId;
      for (int i = 0; i < kLines; ++i) {
        char reply[1024] = "";
        const uint32_t capacity = sizeof reply;
        // The instrument and the lock are shared by the three threads, while setup and reply
        // buffer belong to each one.
        commands::CommandDispatcher(*instrument, GetCommandLock(), line.c_str(), setup, reply, &capacity);
        if (expected != reply) wrong.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace varnex::scpi
