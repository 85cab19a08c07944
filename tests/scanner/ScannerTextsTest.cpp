// The scanner link's texts: reading identification lines and forming the
// scanner commands. No instrument state is involved.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "scanner/ScannerLink.h"
#include "scanner/ScannerTransactions.h"

namespace varnex::scanner {
namespace {

// The first three commas separate the fields, so a version keeps any later ones: "1.0,beta,3".
// When a comma is missing, each remaining field repeats the last one read, so "Ostrovan,Orvalink"
// gives "Orvalink" as serial number and version too. A comma with nothing after it gives an empty
// field instead. Only manufacturer and model decide whether the line is a scanner's, and they must
// match exactly, including case and leading spaces.
TEST(ScannerIdentification, LinesAreCutIntoFourFieldsWithTheMissingCommaRule) {
  struct Case {
    const char* line;
    const char* manufacturer;
    const char* model;
    const char* serialNumber;
    const char* version;
    bool scanner;
  };
  const Case cases[] = {
      {"Ostrovan,Orvalink,SN-1,1.02", "Ostrovan", "Orvalink", "SN-1", "1.02", true},
      {"Ostrovan,Orvalink,SN-2,1.0,beta,3", "Ostrovan", "Orvalink", "SN-2", "1.0,beta,3", true},
      {"Ostrovan,Orvalink,SN-3", "Ostrovan", "Orvalink", "SN-3", "SN-3", true},
      {"Ostrovan,Orvalink", "Ostrovan", "Orvalink", "Orvalink", "Orvalink", true},
      {"Ostrovan,Orvalink,,", "Ostrovan", "Orvalink", "", "", true},
      {"Ostrovan", "Ostrovan", "Ostrovan", "Ostrovan", "Ostrovan", false},
      {"", "", "", "", "", false},
      {"Ostrovan,Orvalinks,SN,1", "Ostrovan", "Orvalinks", "SN", "1", false},
      {"Ostrovan,ORVALINK,SN,1", "Ostrovan", "ORVALINK", "SN", "1", false},
      {"ostrovan,Orvalink,SN,1", "ostrovan", "Orvalink", "SN", "1", false},
      {" Ostrovan,Orvalink,SN,1", " Ostrovan", "Orvalink", "SN", "1", false},
      {"Ostrovan,Varnex,Not Specified,4.0.0", "Ostrovan", "Varnex", "Not Specified", "4.0.0", false},
  };
  for (const Case& c : cases) {
    const IdentificationFields f = splitIdentification(c.line);
    EXPECT_EQ(f.manufacturer, c.manufacturer) << c.line;
    EXPECT_EQ(f.model, c.model) << c.line;
    EXPECT_EQ(f.serialNumber, c.serialNumber) << c.line;
    EXPECT_EQ(f.version, c.version) << c.line;
    EXPECT_EQ(isScannerIdentification(f), c.scanner) << c.line;
  }
}

// The offset appears only in the text of SetRjcOffset, always with six decimals, so -1.5 becomes
// "-1.500000"; the other commands leave it out.
TEST(ScannerCommandText, EveryCommandNamesTheFullChannelAndEndsInCr) {
  struct Case {
    ScannerCommand command;
    int32_t channel;
    double offset;
    const char* text;
  };
  const Case cases[] = {
      {ScannerCommand::ClosePositive, 23, 0.0, "ORVA:CLOS23 POS\r"},
      {ScannerCommand::CloseNegative, 10, 0.0, "ORVA:CLOS10 NEG\r"},
      {ScannerCommand::CloseThreeWire, 47, 0.0, "ORVA:CLOS47 3WIR\r"},
      {ScannerCommand::Open, 31, 0.0, "ORVA:OPEN31\r"},
      {ScannerCommand::SetRjcOffset, 12, 0.25, "ORVA:RJC:OFFS12 0.250000\r"},
      {ScannerCommand::SetRjcOffset, 40, -1.5, "ORVA:RJC:OFFS40 -1.500000\r"},
      {ScannerCommand::SetRjcOffset, 20, 0.0, "ORVA:RJC:OFFS20 0.000000\r"},
      {ScannerCommand::RjcTemperature, 27, 0.0, "ORVA:RJC:TEMP27?\r"},
      {ScannerCommand::RjcOffset, 12, 0.0, "ORVA:RJC:OFFS12?\r"},
  };
  for (const Case& c : cases) {
    ScannerCommandText text;
    EXPECT_EQ(formatScannerCommand(c.command, c.channel, c.offset, text.buffer()), TextFitted) << c.text;
    EXPECT_STREQ(text.c_str(), c.text);
  }
}

// The numeric locale belongs to the whole process, so both ways out of this test set it back to
// "C" for the tests that follow.
TEST(ScannerCommandText, TheOffsetKeepsItsPointUnderADecimalCommaLocale) {
  const char* const locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"};
  const char* chosen = nullptr;
  for (const char* name : locales) {
    // A null return means the locale is not installed and the previous one still holds, so the
    // decimal point is looked at only after a successful change.
    if (std::setlocale(LC_NUMERIC, name) != nullptr && std::localeconv()->decimal_point[0] == ',') {
      chosen = name;
      break;
    }
  }
  if (chosen == nullptr) {
    // A locale that was accepted but writes a point is still set here.
    std::setlocale(LC_NUMERIC, "C");
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  ScannerCommandText text;
  formatScannerCommand(ScannerCommand::SetRjcOffset, 12, 0.25, text.buffer());
  // The text must be formed before this line, while the decimal comma is in force.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_STREQ(text.c_str(), "ORVA:RJC:OFFS12 0.250000\r") << chosen;
}

TEST(ScannerCommandText, ATooSmallBufferIsCutAndSaysSo) {
  char small[8] = {};
  EXPECT_EQ(formatScannerCommand(ScannerCommand::SetRjcOffset, 12, 0.25, TextBuffer(small, sizeof small)),
            TextTruncated);
  // Eight bytes hold seven characters and the terminating zero. The cut text has lost its channel
  // and CR, so callers need the return code to notice.
  EXPECT_STREQ(small, "ORVA:RJ");
}

}  // namespace
}  // namespace varnex::scanner
