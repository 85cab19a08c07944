#include "calibration/CalibrationFile.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/RecordLines.h"
#include "platform/Settings.h"
#include "platform/Time.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPrimary = "SD Card";
constexpr const char* kSecondary = "SD Card2";
constexpr const char* kFileName = "CalibrationFile.txt";

// Each test has a card root of its own, empty at the start: no card folder,
// no file.
class CalibrationFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::makeTempFolder("varnex-cal");
    platform::overrideCardRoot(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path folder(const char* card) const { return fs::path(root_) / card; }
  fs::path file(const char* card) const { return folder(card) / kFileName; }
  void insertCard(const char* card) const { fs::create_directories(folder(card)); }

  void writeFile(const char* card, const std::string& contents) const {
    insertCard(card);
    std::ofstream(file(card), std::ios::binary) << contents;
  }
  std::string readFile(const char* card) const {
    std::ifstream in(file(card), std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
  }
  std::vector<std::string> readLines(const char* card) const {
    std::vector<std::string> lines;
    std::ifstream in(file(card), std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // One record line per serial number, each formed by the record itself.
  static std::string recordLines(const std::vector<std::string>& serials) {
    std::string text;
    for (const std::string& serial : serials) {
      CalibrationRecord r;
      r.setSerialNumber(serial);
      r.setCalIdentification("N-" + serial, "C", "L", "T");
      char line[kRecordLineSize];
      EXPECT_EQ(r.formatLine(line, sizeof(line)), TextFitted);
      text += std::string(line) + "\n";
    }
    return text;
  }
  // A history: the two header lines and the record lines.
  static std::string history(const std::vector<std::string>& serials) {
    return "2\nVarnex,Not Specified,4.0.0\n" + recordLines(serials);
  }

  std::string root_;
  CalibrationFile calibrationFile_;
};

TEST_F(CalibrationFileTest, NewFileObjectHoldsItsPathsAndCounts) {
  EXPECT_EQ(calibrationFile_.headerLineCount(), 2u);
  EXPECT_STREQ(calibrationFile_.primaryPath(), "SD Card/CalibrationFile.txt");
  EXPECT_STREQ(calibrationFile_.secondaryPath(), "SD Card2/CalibrationFile.txt");
  EXPECT_EQ(calibrationFile_.formatVersion(), 2u);
}

TEST_F(CalibrationFileTest, CardWaitSucceedsOnlyWhenAPathHasTheFile) {
  struct Case {
    const char* what;
    const char* cardWithFile;
    bool otherFolders;
    bool found;
  };
  const Case cases[] = {
      {"no card", nullptr, false, false},
      {"card folders without the file", nullptr, true, false},
      {"file on the primary path", kPrimary, false, true},
      {"file on the secondary path", kSecondary, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder(kPrimary));
    fs::remove_all(folder(kSecondary));
    if (c.otherFolders) {
      insertCard(kPrimary);
      insertCard(kSecondary);
    }
    if (c.cardWithFile != nullptr) writeFile(c.cardWithFile, history({}));
    const uint32_t start = platform::tickCount();
    const auto realStart = std::chrono::steady_clock::now();
    EXPECT_EQ(calibrationFile_.waitForCard(7000), c.found);
    const uint32_t waited = platform::elapsedSince(start);
    if (c.found) {
      EXPECT_LT(waited, 7000u);
    } else {
      EXPECT_GT(waited, 7000u);
      EXPECT_LT(waited, 7000u + 7000u);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
    EXPECT_EQ(calibrationFile_.exists(), c.found);
  }
}

TEST_F(CalibrationFileTest, MissingCardGivesSdCardMissingAndTheFirstAppendCreatesTheFile) {
  CalibrationRecord calibration;
  loadCalibration(calibrationFile_, calibration);
  EXPECT_EQ(calibration.serialNumber(), "SD-Card Missing");
  EXPECT_EQ(calibration.model(), "Varnex");
  EXPECT_EQ(calibration.calibrationStatus(), 0u);
  EXPECT_EQ(calibration.resistanceGain(1, 0), 1.0);

  // No card folder at all: nothing can be created.
  EXPECT_FALSE(calibrationFile_.appendRecord(calibration));
  EXPECT_FALSE(fs::exists(file(kPrimary)));

  insertCard(kPrimary);
  EXPECT_TRUE(calibrationFile_.appendRecord(calibration));
  const std::vector<std::string> lines = readLines(kPrimary);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "2");
  EXPECT_EQ(lines[1], "Varnex,SD-Card Missing,4.0.0");
  EXPECT_EQ(lines[2].rfind("2,Varnex,SD-Card Missing,0,", 0), 0u) << lines[2];
  EXPECT_EQ(test::splitFields(lines[2]).size(), 51u);
  EXPECT_EQ(readFile(kPrimary).back(), '\n');
  EXPECT_EQ(calibrationFile_.recordCount(), 1);
  EXPECT_FALSE(fs::exists(file(kSecondary)));
}

TEST_F(CalibrationFileTest, CreateFileWritesTheHeaderOnTheSecondaryPathFirst) {
  insertCard(kPrimary);
  EXPECT_TRUE(calibrationFile_.createFile("Model", "Serial", "1.2.3"));
  EXPECT_EQ(readFile(kPrimary), "2\nModel,Serial,1.2.3\n");

  insertCard(kSecondary);
  EXPECT_TRUE(calibrationFile_.createFile("M2", "S2", "V2"));
  EXPECT_EQ(readFile(kSecondary), "2\nM2,S2,V2\n");
  EXPECT_EQ(readFile(kPrimary), "2\nModel,Serial,1.2.3\n");
}

TEST_F(CalibrationFileTest, ThreeRecordLinesAreCountedAndTheLastIsLoaded) {
  writeFile(kPrimary, history({"S1", "S2", "S3"}));
  EXPECT_EQ(calibrationFile_.recordCount(), 3);
  CalibrationRecord out;
  EXPECT_EQ(calibrationFile_.readRecord(1, out).serialNumber(), "S2");
  EXPECT_EQ(calibrationFile_.readRecord(3, out).serialNumber(), "Not Specified");
  EXPECT_EQ(calibrationFile_.readRecord(-1, out).serialNumber(), "Not Specified");

  CalibrationRecord calibration;
  calibration.unlock();
  calibration.setCalName("typed before start-up");
  loadCalibration(calibrationFile_, calibration);
  EXPECT_EQ(calibration.serialNumber(), "S3");
  EXPECT_FALSE(calibration.isLocked());  // the lock is not part of a record
  // After start-up the last identification is that of the last line, while
  // the identification for the next record is "Not Specified".
  char text[128] = {};
  TextBuffer reply(text, sizeof(text));
  calibration.appendLastIdentification(reply);
  EXPECT_EQ(reply.view(), "N-S3,C,L,T");
  reply.clear();
  calibration.appendIdentification(reply);
  EXPECT_EQ(reply.view(), "Not Specified,Not Specified,Not Specified,Not Specified");
}

TEST_F(CalibrationFileTest, FileOfFewerThanTwoLinesCountsNegativeAndLoadsTheDefaults) {
  struct Case {
    const char* contents;
    int32_t count;
  };
  for (const Case& c : {Case{"", -2}, Case{"2\n", -1}, Case{"2\nVarnex,SN,4.0.0", 0}}) {
    SCOPED_TRACE(c.contents);
    writeFile(kPrimary, c.contents);
    EXPECT_EQ(calibrationFile_.recordCount(), c.count);
    CalibrationRecord calibration;
    calibration.setSerialNumber("from before");
    calibration.setCalibrationStatus(5);
    loadCalibration(calibrationFile_, calibration);
    const bool loaded = c.count != 0;
    EXPECT_EQ(calibration.serialNumber(), loaded ? "Not Specified" : "from before");
    EXPECT_EQ(calibration.calibrationStatus(), loaded ? 0u : 5u);
  }
}

// With a history on both cards, reads and appends use the primary one, so a
// stored change is what the next start loads; the secondary is left alone.
TEST_F(CalibrationFileTest, WithBothHistoriesPresentAppendsGoWhereReadsComeFrom) {
  writeFile(kPrimary, history({"P1"}));
  writeFile(kSecondary, history({"S1"}));
  const std::string secondaryBefore = readFile(kSecondary);
  EXPECT_EQ(calibrationFile_.recordCount(), 1);
  CalibrationRecord out;
  EXPECT_EQ(calibrationFile_.readRecord(0, out).serialNumber(), "P1");

  CalibrationRecord r;
  r.setSerialNumber("P2");
  EXPECT_TRUE(calibrationFile_.appendRecord(r));
  EXPECT_EQ(readFile(kSecondary), secondaryBefore);
  const std::vector<std::string> primary = readLines(kPrimary);
  ASSERT_EQ(primary.size(), 4u);
  EXPECT_EQ(test::splitFields(primary[3])[2], "P2");

  CalibrationRecord restarted;
  loadCalibration(calibrationFile_, restarted);
  EXPECT_EQ(restarted.serialNumber(), "P2");
}

TEST_F(CalibrationFileTest, AppendUsesTheExistingFileWhenTheOtherCardFolderHasNone) {
  writeFile(kPrimary, history({"P1"}));
  insertCard(kSecondary);
  CalibrationRecord r;
  r.setSerialNumber("P2");
  EXPECT_TRUE(calibrationFile_.appendRecord(r));
  EXPECT_FALSE(fs::exists(file(kSecondary)));
  EXPECT_EQ(calibrationFile_.recordCount(), 2);
  CalibrationRecord out;
  EXPECT_EQ(calibrationFile_.readRecord(1, out).serialNumber(), "P2");
}

TEST_F(CalibrationFileTest, StoredRecordReadsBackWithItsIdentificationAsTheLast) {
  CalibrationRecord calibration;
  calibration.setSerialNumber("SN 9");
  calibration.setCalIdentification("Ann,Lee", "", "Lab", "20 C");
  calibration.voltageGain() = 1.0123456789;
  calibration.setCalibrationStatus(0x3FF);
  insertCard(kSecondary);
  ASSERT_TRUE(calibrationFile_.appendRecord(calibration));
  // The store made the identification the last identification, as stored.
  char text[128] = {};
  TextBuffer reply(text, sizeof(text));
  calibration.appendLastIdentification(reply);
  EXPECT_EQ(reply.view(), "Ann Lee, ,Lab,20 C");
  calibration.setCalName("next");

  CalibrationRecord loaded;
  loadCalibration(calibrationFile_, loaded);
  EXPECT_EQ(loaded.serialNumber(), "SN 9");
  EXPECT_EQ(loaded.voltageGain(), 1.012345679);
  uint32_t code = 0;
  EXPECT_TRUE(loaded.isValid(code));
  reply.clear();
  loaded.appendLastIdentification(reply);
  EXPECT_EQ(reply.view(), "Ann Lee, ,Lab,20 C");
  EXPECT_EQ(loaded.calName(), "Not Specified");
}

// A line longer than the 2047 characters of the line buffer is one line, read
// as a torn line: no piece of it becomes a record of its own, and it is
// unreadable even when its first 2047 characters hold a whole record.
TEST_F(CalibrationFileTest, LineLongerThanTheLineLimitIsOneUnreadableLine) {
  std::string whole = recordLines({"W"});
  whole.pop_back();  // its "\n"
  std::string forging = "2,Varnex,SN-long,";
  forging += std::string(2047 - forging.size(), 'p') + recordLines({"FORGED"});
  forging.pop_back();
  struct Case {
    std::string what;
    std::string line;
    bool fits;
    const char* serial;
  };
  const Case cases[] = {
      {"2046 characters", std::string(2046, 'z'), true, "Not Specified"},
      {"2047 characters", std::string(2047, 'z'), true, "Not Specified"},
      {"2048 characters", std::string(2048, 'z'), false, "Not Specified"},
      {"4094 characters", std::string(4094, 'z'), false, "Not Specified"},
      {"a record behind the first 2047 characters", forging, false, "SN-long"},
      {"a whole record with more text after it", whole + "," + std::string(3000, 'x'), false, "W"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(kPrimary, history({"A"}) + c.line + "\n" + recordLines({"B"}));
    ASSERT_EQ(calibrationFile_.recordCount(), 3);
    CalibrationRecord out;
    EXPECT_EQ(calibrationFile_.readRecord(1, out).serialNumber(), c.serial);
    EXPECT_EQ(out.calibrationStatus(), c.fits ? 0u : kStatusUnreadable);
    EXPECT_EQ(calibrationFile_.readRecord(2, out).serialNumber(), "B");
    EXPECT_EQ(out.calibrationStatus(), 0u);
  }
  // As the last line it is the record in force, unreadable.
  writeFile(kPrimary, history({"A"}) + forging);
  CalibrationRecord calibration;
  loadCalibration(calibrationFile_, calibration);
  EXPECT_EQ(calibration.serialNumber(), "SN-long");
  EXPECT_EQ(calibration.calibrationStatus(), kStatusUnreadable);
}

TEST_F(CalibrationFileTest, RecordLineTooLongForTheLineLimitIsNotAppended) {
  writeFile(kPrimary, history({"A"}));
  const std::string before = readFile(kPrimary);
  CalibrationRecord r;
  r.setCalIdentification("N", "C", "L", "T");
  for (uint32_t range = 0; range < 6; ++range) {
    for (uint32_t current : {0u, 1u}) r.resistanceGainNote(range, current).set(std::string(127, 'n'));
  }
  for (size_t i = 0; i < 3; ++i) r.rjcOffsetNote(i).set(std::string(127, 'r'));
  EXPECT_FALSE(calibrationFile_.appendRecord(r));
  EXPECT_EQ(readFile(kPrimary), before);
  EXPECT_EQ(r.lastCalName(), "Not Known");

  for (size_t i = 0; i < 3; ++i) r.rjcOffsetNote(i).set("short");
  EXPECT_TRUE(calibrationFile_.appendRecord(r));
  CalibrationRecord out;
  EXPECT_EQ(calibrationFile_.readRecord(1, out).resistanceGainNote(5, 1).view(), std::string(127, 'n'));
  EXPECT_EQ(out.calibrationStatus(), 0u);
  EXPECT_EQ(r.lastCalName(), "N");
}

// While it lives, writes to files beyond `bytes` fail (EFBIG), as on a full
// card.
class FullCard {
 public:
  explicit FullCard(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FullCard() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FullCard(const FullCard&) = delete;
  FullCard& operator=(const FullCard&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

TEST_F(CalibrationFileTest, AppendToAFullCardIsReportedAsFailed) {
  writeFile(kSecondary, history({"S1"}));
  const std::string before = readFile(kSecondary);
  {
    const FullCard full(16);
    CalibrationRecord r;
    EXPECT_FALSE(calibrationFile_.appendRecord(r));
    EXPECT_EQ(readFile(kSecondary), before);  // an existing file is never removed by an append
    // A header that does not reach the card is not left behind.
    EXPECT_FALSE(calibrationFile_.createFile("Varnex", "SN", "4.0.0"));
  }
  EXPECT_FALSE(fs::exists(file(kSecondary)));
  EXPECT_FALSE(calibrationFile_.exists());
}

// Anything but a regular file at both card paths is a missing card: the card
// wait runs out, start-up ends with "SD-Card Missing", and no read or append
// blocks on it (a FIFO would block an open, /dev/zero would never end a read).
TEST_F(CalibrationFileTest, PathThatIsNoRegularFileIsAMissingCard) {
  struct Case {
    const char* what;
    void (*make)(const fs::path&);
  };
  const Case cases[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); }},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* card : {kPrimary, kSecondary}) {
      fs::remove_all(folder(card));
      insertCard(card);
      c.make(file(card));
    }
    const auto realStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(calibrationFile_.exists());
    EXPECT_FALSE(calibrationFile_.waitForCard(7000));
    EXPECT_EQ(calibrationFile_.recordCount(), 0);
    CalibrationRecord calibration;
    loadCalibration(calibrationFile_, calibration);
    EXPECT_EQ(calibration.serialNumber(), "SD-Card Missing");
    EXPECT_FALSE(calibrationFile_.appendRecord(calibration));
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(10));
    EXPECT_FALSE(fs::is_regular_file(file(kPrimary)));
    EXPECT_FALSE(fs::is_regular_file(file(kSecondary)));
  }
  // With one on the primary path and the file on the secondary, the file is
  // the card and all reads use it.
  fs::remove_all(folder(kSecondary));
  writeFile(kSecondary, history({"S1", "S2"}));
  EXPECT_TRUE(calibrationFile_.waitForCard(7000));
  EXPECT_EQ(calibrationFile_.recordCount(), 2);
  CalibrationRecord calibration;
  loadCalibration(calibrationFile_, calibration);
  EXPECT_EQ(calibration.serialNumber(), "S2");
}

TEST_F(CalibrationFileTest, CardRootThatDoesNotExistNeverCrashesOrHangs) {
  platform::overrideCardRoot(root_ + "/no/such/folder");
  const auto realStart = std::chrono::steady_clock::now();
  EXPECT_FALSE(calibrationFile_.exists());
  EXPECT_FALSE(calibrationFile_.waitForCard(7000));
  EXPECT_FALSE(calibrationFile_.createFile("Varnex", "SN", "4.0.0"));
  EXPECT_EQ(calibrationFile_.recordCount(), 0);
  CalibrationRecord r;
  r.setSerialNumber("kept");
  EXPECT_EQ(calibrationFile_.readRecord(0, r).serialNumber(), "Not Specified");
  EXPECT_FALSE(calibrationFile_.appendRecord(r));
  CalibrationRecord calibration;
  loadCalibration(calibrationFile_, calibration);
  EXPECT_EQ(calibration.serialNumber(), "SD-Card Missing");
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(10));
  EXPECT_FALSE(fs::exists(root_ + "/no"));
}

// A record line cut short before its "\n" (a card pulled or the process
// killed mid-write; never acknowledged) is cut off at the start-up and
// before the next append, so the history keeps no torn line and the record
// before it is the one in force.
TEST_F(CalibrationFileTest, TornLineIsCutOffAtStartUpAndBeforeTheNextAppend) {
  for (const std::string& tail : {std::string("2,Varnex,SN-cut,10"), std::string("2"), std::string("2,Var")}) {
    SCOPED_TRACE(tail);
    writeFile(kSecondary, history({"A"}) + tail);
    CalibrationRecord loaded;
    loadCalibration(calibrationFile_, loaded);
    EXPECT_EQ(loaded.serialNumber(), "A");
    EXPECT_EQ(loaded.calibrationStatus(), 0u);
    EXPECT_EQ(readFile(kSecondary), history({"A"}));

    writeFile(kSecondary, history({"A"}) + tail);
    CalibrationRecord r;
    r.setSerialNumber("B");
    ASSERT_TRUE(calibrationFile_.appendRecord(r));
    const std::vector<std::string> lines = readLines(kSecondary);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(test::splitFields(lines[2])[2], "A");
    EXPECT_EQ(test::splitFields(lines[3])[2], "B");
  }
}

// A whole record line that only lacks its "\n" is kept, in force, and ended
// before the next line; so is a file whose header lacks it.
TEST_F(CalibrationFileTest, WholeLineWithoutItsNewlineIsKeptAndEndedBeforeTheNextAppend) {
  std::string whole = history({"A", "W"});
  whole.pop_back();
  writeFile(kSecondary, whole);
  CalibrationRecord loaded;
  loadCalibration(calibrationFile_, loaded);
  EXPECT_EQ(loaded.serialNumber(), "W");
  CalibrationRecord r;
  r.setSerialNumber("B");
  ASSERT_TRUE(calibrationFile_.appendRecord(r));
  const std::vector<std::string> lines = readLines(kSecondary);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(test::splitFields(lines[3])[2], "W");
  EXPECT_EQ(test::splitFields(lines[4])[2], "B");

  writeFile(kSecondary, "2\nVarnex,SN,4.0.0");
  EXPECT_FALSE(calibrationFile_.cutTornLine());
  EXPECT_EQ(readFile(kSecondary), "2\nVarnex,SN,4.0.0");
}

// A write that stops part-way (here the file-size limit of the process, as a
// card that fills up) leaves the history as it was, and the next append
// after the card is back starts on a line of its own.
TEST_F(CalibrationFileTest, AppendThatFailsPartWayLeavesNoPartOfItsLine) {
  writeFile(kSecondary, history({"A"}));
  const std::string before = readFile(kSecondary);
  CalibrationRecord r;
  r.setSerialNumber("B");
  bool appended = true;
  {
    FullCard full(before.size() + 100);
    appended = calibrationFile_.appendRecord(r);
  }

  EXPECT_FALSE(appended);
  EXPECT_EQ(readFile(kSecondary), before);
  EXPECT_EQ(r.serialNumber(), "B");  // the change stays in memory
  ASSERT_TRUE(calibrationFile_.appendRecord(r));
  EXPECT_EQ(calibrationFile_.recordCount(), 2);
  CalibrationRecord loaded;
  loadCalibration(calibrationFile_, loaded);
  EXPECT_EQ(loaded.serialNumber(), "B");
  EXPECT_EQ(loaded.calibrationStatus(), 0u);
}

}  // namespace
}  // namespace varnex
