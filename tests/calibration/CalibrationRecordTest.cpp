/*
 * Checks how a calibration record holds its values in memory, writes them as one comma-separated
 * line and reads such a line back. The tests set values through a CalibrationRecord, form a line
 * with formatted(), and then compare the split fields or feed the text to parseLine. Comparisons
 * of whole records go through lists of value texts, with expectedValues() building the list that a
 * full or partly readable line must leave behind. Order matters in these tests, because forming a
 * line also moves the current identification into the last identification, and reading a line
 * resets the current one.
 */
#include "calibration/CalibrationRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "calibration/BuildSettings.h"
#include "calibration/RecordLines.h"

namespace varnex {
namespace {

using test::Fields;

// Takes the record by non-const reference because forming a line that fits updates its last
// identification. The returned string ends at the terminating null, so a line that did not fit
// comes back cut to the buffer, and only the status tells the caller so.
std::string formatted(CalibrationRecord& record, TextStatus* status = nullptr) {
  char line[kRecordLineSize];
  const TextStatus s = record.formatLine(line, sizeof(line));
  if (status != nullptr) *status = s;
  return line;
}

// The values a record must hold after reading `fields` when the first
// `converted` values converted: those from the line, the rest from `before`.
std::vector<std::string> expectedValues(const Fields& fields, size_t firstValue, size_t converted,
                                        std::vector<std::string> before) {
  // Field 0 is the version, so value i of the line stands in field 1 + i. A version 1 line has no
  // model, and its callers pass firstValue 1: its field 1 is then the serial number, value 1 in
  // the list, while value 0, the model, stays as it was in before.
  const auto values = test::lineValues();
  for (size_t i = 0; i < converted; ++i) {
    before[firstValue + i] = test::fieldValue(values[firstValue + i].kind, fields[1 + i]);
  }
  return before;
}

// A new record starts locked, with neutral constants: gains of 1.0 and offsets of 0.0 leave a
// reading unchanged. Status 0 means that no adjustment has been recorded yet. The two
// identifications have different default texts, so a test can tell which of them it is looking at.
TEST(CalibrationRecord, NewRecordHoldsTheDefaults) {
  CalibrationRecord r;
  EXPECT_TRUE(r.isLocked());
  EXPECT_EQ(r.model(), "Varnex");
  EXPECT_EQ(r.serialNumber(), "Not Specified");
  for (auto text : {r.calName(), r.calCompany(), r.calLocation(), r.calTemperature()}) EXPECT_EQ(text, "Not Specified");
  for (auto text : {r.lastCalName(), r.lastCalCompany(), r.lastCalLocation(), r.lastCalTemperature()}) {
    EXPECT_EQ(text, "Not Known");
  }
  EXPECT_EQ(r.calibrationStatus(), 0u);
  EXPECT_EQ(r.passwordDigest(0), factoryDigest);
  EXPECT_EQ(r.passwordDigest(1), factoryDigest);
  for (uint32_t range = 0; range < 6; ++range) {
    for (uint32_t current : {0u, 1u}) {
      EXPECT_EQ(r.resistanceGain(range, current), 1.0);
      EXPECT_EQ(r.resistanceGainNote(range, current).view(), "Not Specified");
    }
  }
  EXPECT_EQ(r.voltageGain(), 1.0);
  EXPECT_EQ(r.voltageOffset(0), 0.0);
  EXPECT_EQ(r.voltageOffset(1), 0.0);
  EXPECT_EQ(r.currentGain(), 1.0);
  EXPECT_EQ(r.rjcOffset(), 0.0);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(r.voltageGainNote(i).view(), "Not Specified");
  EXPECT_EQ(r.currentGainNote().view(), "Not Specified");
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(r.rjcOffsetNote(i).view(), "Not Specified");
  const platform::SystemTime now = platform::currentUtcTime();
  EXPECT_EQ(r.calibrationTime().year, now.year);
  EXPECT_GE(r.calibrationTime().month, 1u);
}

// The line read first moves the stored values away from their defaults, and the unlock makes the
// final lock check meaningful. The current identification needs its own check because
// recordValues() does not cover it.
TEST(CalibrationRecord, SetDefaultsRestoresEveryFieldAndLocks) {
  CalibrationRecord r;
  r.parseLine(test::joinFields(test::version2Fields()).c_str());
  r.setCalName("changed");
  r.unlock();
  r.setDefaults();
  CalibrationRecord fresh;
  EXPECT_EQ(test::recordValues(r), test::recordValues(fresh));
  EXPECT_EQ(r.calName(), "Not Specified");
  EXPECT_TRUE(r.isLocked());
}

// Source and target are given opposite locks and different dayOfWeek and milliseconds, so a field
// that is copied by mistake shows up. Those two time fields have no place in the line, and assign
// leaves the target's own values in them: 5 and 1 here, not the source's 3 and 999.
TEST(CalibrationRecord, AssignCopiesAllButTheLockAndTheUnstoredTimeFields) {
  CalibrationRecord source;
  source.parseLine(test::joinFields(test::version2Fields()).c_str());
  source.setCalIdentification("n", "c", "l", "t");
  platform::SystemTime t = source.calibrationTime();
  t.dayOfWeek = 3;
  t.milliseconds = 999;
  source.setCalibrationTime(t);
  source.lock();

  CalibrationRecord target;
  target.unlock();
  platform::SystemTime kept{};
  kept.dayOfWeek = 5;
  kept.milliseconds = 1;
  target.setCalibrationTime(kept);

  target.assign(source);
  EXPECT_EQ(test::recordValues(target), test::recordValues(source));
  EXPECT_EQ(target.calName(), "n");
  EXPECT_EQ(target.calTemperature(), "t");
  EXPECT_FALSE(target.isLocked());
  EXPECT_EQ(target.calibrationTime().dayOfWeek, 5u);
  EXPECT_EQ(target.calibrationTime().milliseconds, 1u);
  EXPECT_EQ(target.calibrationTime().year, 2031u);

  // Assigning a record to itself must leave the values and the lock as they are, so assign may not
  // clear the target before it reads the source.
  const auto before = test::recordValues(target);
  target.assign(target);
  EXPECT_EQ(test::recordValues(target), before);
  EXPECT_FALSE(target.isLocked());
}

// A record whose every stored value differs from its default.
CalibrationRecord adjustedRecord() {
  CalibrationRecord r;
  r.setModel("Varnex-HR");
  r.setSerialNumber("SN 17");
  r.setCalIdentification("Ann", "Lab Co", "Room 4", "21 C");
  r.setCalibrationStatus(0x3FF);
  for (uint32_t range = 0; range < 6; ++range) {
    for (uint32_t current : {0u, 1u}) {
      // Ten significant digits, so that the value survives "%.9E" exactly.
      const std::string gain = "1.000012" + std::to_string(range) + std::to_string(current) + "5";
      // Range and current are digits of the gain, so each of the twelve gains is different: range
      // 3 with current 1 gives 1.000012315. An index mix-up in writing or reading therefore
      // changes a compared value instead of going unnoticed.
      r.resistanceGain(range, current) = std::strtod(gain.c_str(), nullptr);
      r.resistanceGainNote(range, current).set("note " + std::to_string(range) + "/" + std::to_string(current));
    }
  }
  r.voltageGain() = 0.987654321;
  r.voltageOffset(0) = -9.87654321e-6;
  r.voltageOffset(1) = 1.5e-6;
  r.currentGain() = 1.019999999;
  r.rjcOffset() = -0.0123456789;
  r.voltageGainNote(0).set("vg 1");
  r.voltageGainNote(1).set("vg 2");
  r.currentGainNote().set("cg");
  for (size_t i = 0; i < 3; ++i) r.rjcOffsetNote(i).set("rjc " + std::to_string(i));
  r.setPasswordDigest(0, 1);
  // The largest 32-bit value shows that a digest is written and read as unsigned; a signed
  // conversion would turn it into -1.
  r.setPasswordDigest(1, 4294967295u);
  return r;
}

TEST(CalibrationRecord, FormattedLineHoldsEveryFieldInOrderWithTheCurrentTime) {
  CalibrationRecord r = adjustedRecord();
  platform::SystemTime before{}, after{};
  Fields fields;
  TextStatus status = TextTruncated;
  do {  // repeat in the rare case that the second changed while formatting
    before = platform::currentUtcTime();
    fields = test::splitFields(formatted(r, &status));
    after = platform::currentUtcTime();
  } while (before.second != after.second);
  EXPECT_EQ(status, TextFitted);
  ASSERT_EQ(fields.size(), 51u);
  // The line starts with the version, the model, the serial number and the status, then hour,
  // minute, second, day, month and year, then the four identification texts. Status 0x3FF is
  // written in decimal, as 1023.
  const Fields expectedStart = {"2",
                                "Varnex-HR",
                                "SN 17",
                                "1023",
                                std::to_string(after.hour),
                                std::to_string(after.minute),
                                std::to_string(after.second),
                                std::to_string(after.day),
                                std::to_string(after.month),
                                std::to_string(after.year),
                                "Ann",
                                "Lab Co",
                                "Room 4",
                                "21 C"};
  EXPECT_EQ(Fields(fields.begin(), fields.begin() + 14), expectedStart);
  // The gains are grouped by current, not by range: fields 14 to 19 hold the six ranges of current
  // 0, fields 20 to 25 those of current 1. Their notes follow the same pattern from field 31.
  // Range 4 with current 1 has its gain in field 14 + 6 + 4 = 24 and its note in field 31 + 6 + 4
  // = 41. Changing this order would make stored lines read back into the wrong constants.
  for (uint32_t current : {0u, 1u}) {
    for (uint32_t range = 0; range < 6; ++range) {
      char expected[40];
      std::snprintf(expected, sizeof(expected), "%.9E", r.resistanceGain(range, current));
      EXPECT_EQ(fields[14 + current * 6 + range], expected);
      EXPECT_EQ(fields[31 + current * 6 + range], "note " + std::to_string(range) + "/" + std::to_string(current));
    }
  }
  EXPECT_EQ(Fields(fields.begin() + 26, fields.begin() + 31),
            (Fields{"9.876543210E-01", "-9.876543210E-06", "1.500000000E-06", "1.019999999E+00", "-1.234567890E-02"}));
  EXPECT_EQ(Fields(fields.begin() + 43, fields.end()),
            (Fields{"vg 1", "vg 2", "cg", "rjc 0", "rjc 1", "rjc 2", "1", "4294967295"}));
  // Forming the line makes the identification the last identification.
  EXPECT_EQ(r.lastCalName(), "Ann");
  EXPECT_EQ(r.lastCalCompany(), "Lab Co");
  EXPECT_EQ(r.lastCalLocation(), "Room 4");
  EXPECT_EQ(r.lastCalTemperature(), "21 C");
}

TEST(CalibrationRecord, ConstantsAreWrittenInNineDigitScientificForm) {
  struct Case {
    double value;
    const char* text;
  };
  // The cases cover the edges of the format: negative zero keeps its sign, an exponent of 100
  // takes three digits, and 9.9999999996 rounds up at the ninth decimal, which carries into the
  // exponent and gives 1.000000000E+01.
  const Case cases[] = {
      {1.0, "1.000000000E+00"},      {0.0, "0.000000000E+00"},          {-0.0, "-0.000000000E+00"},
      {-5e-6, "-5.000000000E-06"},   {1.0123456789, "1.012345679E+00"}, {1e100, "1.000000000E+100"},
      {123456.0, "1.234560000E+05"}, {9.9999999996, "1.000000000E+01"}, {2.2250738585072014e-308, "2.225073859E-308"},
  };
  for (const Case& c : cases) {
    CalibrationRecord r;
    r.voltageGain() = c.value;
    const Fields fields = test::splitFields(formatted(r));
    ASSERT_EQ(fields.size(), 51u);
    EXPECT_EQ(fields[26], c.text) << c.value;
    // The fixed text above pins the format, and this second comparison ties it to what the C
    // library prints for the same value.
    char printed[40];
    std::snprintf(printed, sizeof(printed), "%.9E", c.value);
    EXPECT_EQ(fields[26], printed) << c.value;
  }
}

TEST(CalibrationRecord, Version2LineReadsBackEveryValue) {
  CalibrationRecord written = adjustedRecord();
  const std::string line = formatted(written);
  CalibrationRecord read;
  // Texts that are neither the defaults nor those of the line, so the check below proves that
  // reading resets the current identification and does not fill it from the line.
  read.setCalIdentification("x", "x", "x", "x");
  read.parseLine(line.c_str());
  // The line's identification texts are the last identification of the record read.
  EXPECT_EQ(test::recordValues(read), expectedValues(test::splitFields(line), 0, 50, test::recordValues(read)));
  for (auto text : {read.calName(), read.calCompany(), read.calLocation(), read.calTemperature()}) {
    EXPECT_EQ(text, "Not Specified");
  }
  // The two records are compared without values 3 to 8, hour to year: the line carries the time at
  // which it was formed, which need not be the time held by the written record.
  std::vector<std::string> writtenValues = test::recordValues(written);
  std::vector<std::string> readValues = test::recordValues(read);
  // Everything but the time fields (written from the time of formatting).
  writtenValues.erase(writtenValues.begin() + 3, writtenValues.begin() + 9);
  readValues.erase(readValues.begin() + 3, readValues.begin() + 9);
  EXPECT_EQ(readValues, writtenValues);
  EXPECT_EQ(read.calibrationStatus(), 0x3FFu);
}

TEST(CalibrationRecord, Version1LineGivesTheDefaultModelAndIsWrittenBackAsVersion2) {
  const Fields v1 = test::version1Fields();
  ASSERT_EQ(v1.size(), 50u);
  CalibrationRecord r;
  // A version 1 line carries no model, so a model already in the record must give way to the
  // default and not survive the read.
  r.setModel("Other");
  r.parseLine(test::joinFields(v1).c_str());
  EXPECT_EQ(r.model(), "Varnex");
  EXPECT_EQ(r.serialNumber(), "SN-0042");
  EXPECT_EQ(r.calibrationStatus(), 1023u);
  CalibrationRecord fresh;
  EXPECT_EQ(test::recordValues(r), expectedValues(v1, 1, 49, test::recordValues(fresh)));

  // Writing the record back adds the model field, which turns 50 fields into 51 and moves the
  // others up by one: the serial number goes from field 1 to field 2, the last digest from field
  // 49 to field 50.
  const Fields back = test::splitFields(formatted(r));
  ASSERT_EQ(back.size(), 51u);
  EXPECT_EQ(back[0], "2");
  EXPECT_EQ(back[1], "Varnex");
  EXPECT_EQ(back[2], "SN-0042");
  EXPECT_EQ(back[50], "4000000000");
}

TEST(CalibrationRecord, LineEndingsAreNotPartOfTheLastField) {
  Fields fields = test::version2Fields();
  for (const char* ending : {"\n", "\r\n"}) {
    CalibrationRecord r;
    r.parseLine((test::joinFields(fields) + ending).c_str());
    EXPECT_EQ(r.calibrationStatus(), 1023u);
    EXPECT_EQ(r.passwordDigest(1), 4000000000u);
  }
  // A line that ends after a text: the text ends where the line does.
  fields.resize(3);
  // Only version, model and serial number are left. The serial number must not take in the line
  // ending, and the text after a newline must not be read as further fields. As the status field
  // is missing, the line counts as unreadable although its first two values are kept.
  for (const char* ending : {"\n", "\r\n", "\nmore,text"}) {
    CalibrationRecord r;
    r.parseLine((test::joinFields(fields) + ending).c_str());
    EXPECT_EQ(r.serialNumber(), "SN-0042");
    EXPECT_EQ(r.calibrationStatus(), kStatusUnreadable);
  }
}

// A faulty line: the values before the faulty field are read, the others
// keep what the record held, and the status says the line was unreadable.
TEST(CalibrationRecord, FaultyLinesKeepTheValuesReadBeforeTheFault) {
  // A field that cannot be converted at all leaves converted at field - 1, since field 0 is the
  // version: a bad status in field 3 leaves two values, model and serial number. Where the field
  // begins with a usable number, that number is stored before the fault is noticed, so converted
  // equals field: "2031y" in field 9 still sets the year, and "12x" in field 49 still sets the
  // first digest.
  struct Case {
    const char* what;
    bool version1;
    size_t field;             // field to replace (index in the line), 0 for none
    const char* replacement;  // nullptr: the line ends before this field
    size_t converted;         // values converted before the fault
  };
  const Case cases[] = {
      {"version 2 without its last field", false, 50, nullptr, 49},
      {"version 1 without its last field", true, 49, nullptr, 48},
      {"version 2 with the version only", false, 1, nullptr, 0},
      {"status that is not a number", false, 3, "abc", 2},
      {"status above 32 bits", false, 3, "4294967296", 2},
      {"negative status", false, 3, "-1", 2},
      {"hour above 16 bits", false, 4, "65536", 3},
      {"year with a letter after it", false, 9, "2031y", 9},
      {"gain that is not a number", false, 16, "x1.0", 15},
      {"gain out of the range of a double", false, 20, "1e999", 19},
      {"gain that is infinite", false, 26, "inf", 25},
      {"gain that is not a number value", false, 27, "nan", 26},
      {"gain with two signs", false, 21, "+-1.0", 20},
      {"gain in hexadecimal", false, 28, "0x1p-3", 28},  // "0" converts, then "x" is no separator
      {"empty serial number", false, 2, "", 1},
      {"empty identification text", false, 12, "", 11},
      {"empty last note", false, 48, "", 47},
      {"digest with text after it", false, 49, "12x", 49},
      {"digest above 32 bits", false, 50, "99999999999999999999", 49},
      {"version 1 with an empty serial number", true, 1, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fields fields = c.version1 ? test::version1Fields() : test::version2Fields();
    if (c.replacement == nullptr) {
      fields.resize(c.field);
    } else {
      fields[c.field] = c.replacement;
    }
    CalibrationRecord r;
    r.parseLine(test::joinFields(fields).c_str());
    CalibrationRecord fresh;
    const size_t firstValue = c.version1 ? 1 : 0;
    std::vector<std::string> expected = expectedValues(fields, firstValue, c.converted, test::recordValues(fresh));
    // Field 28 is value 27 in the list. Reading stops at the "x", so 0.0 has replaced the default
    // by then, and a hexadecimal number is never taken as one.
    if (c.field == 28 && !c.version1) expected[27] = test::realText(0.0);  // the "0" before the "x"
    // The unreadable mark, 65535, replaces the status even where the line's own status had been
    // converted, as in the cases with a fault in field 4 or later.
    expected[2] = "65535";
    if (c.version1) expected[0] = "Varnex";
    EXPECT_EQ(test::recordValues(r), expected);
    EXPECT_EQ(r.calibrationStatus(), kStatusUnreadable);
  }
}

TEST(CalibrationRecord, LineOfAnotherVersionChangesOnlyTheIdentification) {
  const std::string valid = test::joinFields(test::version2Fields());
  // The version must be exactly 1 or 2 for the values to be touched. The cases include a sign
  // before the 2, an empty first field followed by a 2, and a number too large for an integer;
  // none of them may pass for version 2.
  const std::string lines[] = {
      "3" + valid.substr(1),
      "0" + valid.substr(1),
      "-2" + valid.substr(1),
      "x" + valid,
      "",
      ",2,Model",
      "99999999999999999999999" + valid.substr(1),
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line.substr(0, 30));
    CalibrationRecord r = adjustedRecord();
    (void)formatted(r);  // gives the last identification non-default texts too
    // The current identification is set again after forming the line, so the reset to the default
    // texts can be seen even though the stored values stay the same.
    r.setCalIdentification("n", "c", "l", "t");
    const auto before = test::recordValues(r);
    r.parseLine(line.c_str());
    EXPECT_EQ(test::recordValues(r), before);
    for (auto text : {r.calName(), r.calCompany(), r.calLocation(), r.calTemperature()}) {
      EXPECT_EQ(text, "Not Specified");
    }
  }
  CalibrationRecord r;
  // A null line is accepted and does not mark the record as unreadable: the status stays 0.
  r.parseLine(nullptr);
  EXPECT_EQ(r.calibrationStatus(), 0u);
}

// A comma inside a text would split its field in two, and an empty text field would make the line
// unreadable, so neither may reach the line. Each comma becomes one space, so ",," gives two
// spaces. The record holds the same replaced text as the line once that is formed, and reading the
// line back gives equal texts.
TEST(CalibrationRecord, CommasBecomeSpacesAndEmptyTextsASingleSpace) {
  CalibrationRecord r;
  r.setCalName("A,B");
  r.setSerialNumber(",,");
  r.setCalCompany("");
  r.currentGainNote().set("");
  r.rjcOffsetNote(2).set("x,");
  const std::string line = formatted(r);
  EXPECT_EQ(r.calName(), "A B");
  EXPECT_EQ(r.serialNumber(), "  ");
  EXPECT_EQ(r.calCompany(), " ");
  EXPECT_EQ(r.currentGainNote().view(), " ");
  EXPECT_EQ(r.rjcOffsetNote(2).view(), "x ");
  const Fields fields = test::splitFields(line);
  ASSERT_EQ(fields.size(), 51u);
  EXPECT_EQ(fields[2], "  ");
  EXPECT_EQ(fields[10], "A B");
  EXPECT_EQ(fields[11], " ");
  EXPECT_EQ(fields[45], " ");
  EXPECT_EQ(fields[48], "x ");

  CalibrationRecord read;
  read.parseLine(line.c_str());
  EXPECT_EQ(read.calibrationStatus(), 0u);
  EXPECT_EQ(read.serialNumber(), "  ");
  EXPECT_EQ(read.lastCalName(), "A B");
  EXPECT_EQ(read.lastCalCompany(), " ");
  EXPECT_EQ(read.currentGainNote().view(), " ");
}

TEST(CalibrationRecord, TextsLongerThan127CharactersAreCut) {
  const std::string longText(200, 'w');
  CalibrationRecord r;
  // A text holds 127 characters, which leaves one byte of a 128-byte buffer for the terminating
  // null.
  r.setSerialNumber(longText);
  EXPECT_EQ(r.serialNumber(), longText.substr(0, 127));
  const Fields written = test::splitFields(formatted(r));
  EXPECT_EQ(written[2], longText.substr(0, 127));

  // A longer field in a line that is read is cut, and still counts as one value.
  Fields fields = test::version2Fields();
  fields[2] = longText;
  fields[10] = std::string(500, 'n');
  CalibrationRecord read;
  read.parseLine(test::joinFields(fields).c_str());
  EXPECT_EQ(read.serialNumber(), longText.substr(0, 127));
  EXPECT_EQ(read.lastCalName(), std::string(127, 'n'));
  EXPECT_EQ(read.calibrationStatus(), 1023u);
  // The field after the 500-character name still lands in its own place: the part that was cut off
  // is skipped up to the next comma and not read as the next value.
  EXPECT_EQ(read.lastCalCompany(), "Company-B");
  EXPECT_EQ(read.passwordDigest(1), 4000000000u);
}

// Fills all 24 texts that go into a line: model, serial number, four identification texts, twelve
// resistance gain notes, two voltage gain notes, one current gain note and three RJC offset notes.
void setAllTexts(CalibrationRecord& r, const std::string& text) {
  r.setModel(text);
  r.setSerialNumber(text);
  r.setCalIdentification(text, text, text, text);
  for (uint32_t range = 0; range < 6; ++range) {
    for (uint32_t current : {0u, 1u}) r.resistanceGainNote(range, current).set(text);
  }
  for (size_t i = 0; i < 2; ++i) r.voltageGainNote(i).set(text);
  r.currentGainNote().set(text);
  for (size_t i = 0; i < 3; ++i) r.rjcOffsetNote(i).set(text);
}

// 24 texts of 127 characters and the numbers make a line of more than 3300
// characters: more than the line limit of the readers.
TEST(CalibrationRecord, LineLongerThanTheLineBufferIsReportedAndLeavesTheLastIdentification) {
  CalibrationRecord r = adjustedRecord();
  setAllTexts(r, std::string(127, 'q'));
  TextStatus status = TextFitted;
  const std::string line = formatted(r, &status);
  EXPECT_EQ(status, TextTruncated);
  EXPECT_EQ(line.size(), kRecordLineSize - 1);
  // The last identification changes only when the whole line fitted, so it never names a
  // calibration whose line was cut.
  EXPECT_EQ(r.lastCalName(), "Not Known");

  CalibrationRecord fits;
  // 24 texts of 70 characters come to 1680, which leaves room for the numbers and commas, so the
  // same record layout now fits and reads back to its last note.
  setAllTexts(fits, std::string(70, 'q'));
  const std::string fitted = formatted(fits, &status);
  EXPECT_EQ(status, TextFitted);
  EXPECT_LT(fitted.size(), kRecordLineSize - 1);
  EXPECT_EQ(fits.lastCalName(), std::string(70, 'q'));
  CalibrationRecord read;
  read.parseLine(fitted.c_str());
  EXPECT_EQ(read.calibrationStatus(), 0u);
  EXPECT_EQ(read.rjcOffsetNote(2).view(), std::string(70, 'q'));
}

TEST(CalibrationRecord, IdentificationIsJoinedInA128ByteWorkBuffer) {
  struct Case {
    std::string text;
    size_t capacity;
    const char* before;
    std::string expected;
    TextStatus status;
  };
  // An empty text in a case selects the short identification N,C,L,T. With a capacity of 5 the
  // reply holds four characters and the null, hence "N,C,". In the last case the reply has room
  // for 1024 bytes, but the four joined texts need 511 characters and the work buffer keeps 127,
  // so only the first name comes through. Truncation in either buffer is reported.
  const std::string t127(127, 'i');
  const Case cases[] = {
      {"", 64, "", "N,C,L,T", TextFitted},
      {"", 64, "ID:", "ID:N,C,L,T", TextFitted},
      {"", 5, "", "N,C,", TextTruncated},
      {t127, 1024, "", (t127 + "," + t127).substr(0, 127), TextTruncated},
  };
  for (const Case& c : cases) {
    CalibrationRecord r;
    if (c.text.empty()) {
      r.setCalIdentification("N", "C", "L", "T");
    } else {
      r.setCalIdentification(c.text, c.text, c.text, c.text);
    }
    std::vector<char> storage(c.capacity + 1, '#');  // one canary byte past the capacity
    copyText(storage.data(), c.capacity, c.before);
    TextBuffer reply(storage.data(), c.capacity);
    EXPECT_EQ(r.appendIdentification(reply), c.status);
    EXPECT_EQ(reply.view(), c.expected);
    EXPECT_EQ(storage[c.capacity], '#');
  }
}

TEST(CalibrationRecord, LastIdentificationIsWhatTheLastFormedLineCarried) {
  CalibrationRecord r;
  char text[64] = {};
  TextBuffer reply(text, sizeof(text));
  r.appendLastIdentification(reply);
  EXPECT_EQ(reply.view(), "Not Known,Not Known,Not Known,Not Known");

  r.setCalIdentification("N1", "C1", "L1", "T1");
  (void)formatted(r);
  // Setting a new identification leaves the last one alone until another line is formed, so the
  // two replies below must differ. The reply is cleared before each use because the append methods
  // add to what it already holds.
  r.setCalIdentification("N2", "C2", "L2", "T2");
  reply.clear();
  r.appendLastIdentification(reply);
  EXPECT_EQ(reply.view(), "N1,C1,L1,T1");
  reply.clear();
  r.appendIdentification(reply);
  EXPECT_EQ(reply.view(), "N2,C2,L2,T2");
}

TEST(CalibrationRecord, SetCalIdentificationReportsTheLastCopy) {
  const std::string t200(200, 't');
  CalibrationRecord r;
  // The result speaks for the fourth text only: three texts cut from 200 to 127 characters still
  // give TextFitted here, because "ok" fits. A caller cannot learn from it that an earlier text
  // was cut.
  EXPECT_EQ(r.setCalIdentification(t200, t200, t200, "ok"), TextFitted);
  EXPECT_EQ(r.calName(), t200.substr(0, 127));
  EXPECT_EQ(r.setCalIdentification("a", "b", "c", t200), TextTruncated);
  EXPECT_EQ(r.calTemperature(), t200.substr(0, 127));
  char text[16] = {};
  TextBuffer reply(text, sizeof(text));
  r.appendCalName(reply);
  r.appendCalCompany(reply);
  r.appendCalLocation(reply);
  // The single appends put no separator between the texts; only the joined identification has
  // commas.
  EXPECT_EQ(reply.view(), "abc");
}

TEST(CalibrationRecord, GettersSelectTheirConstant) {
  CalibrationRecord r = adjustedRecord();
  double v = -1.0;
  EXPECT_TRUE(r.getResistanceGain(2, 0, v));
  EXPECT_EQ(v, r.resistanceGain(2, 0));
  EXPECT_TRUE(r.getResistanceGain(2, 7, v));  // any non-zero current is root-2
  EXPECT_EQ(v, r.resistanceGain(2, 1));
  v = -1.0;
  // Ranges run from 0 to 5. A refused range returns false and leaves the caller's value untouched,
  // which the -1.0 set beforehand shows.
  EXPECT_FALSE(r.getResistanceGain(6, 0, v));
  EXPECT_EQ(v, -1.0);

  struct Case {
    int32_t channel;
    double expected;
  };
  // Channels count from 1 and the stored offsets from 0, so channel 1 reads offset 0 and channel 2
  // reads offset 1. Another channel is no failure: the getter returns true and writes 0.0, which
  // is why the value is set to -1.0 before each call.
  for (const Case& c : {Case{1, -9.87654321e-6}, Case{2, 1.5e-6}, Case{0, 0.0}, Case{3, 0.0}, Case{-1, 0.0}}) {
    v = -1.0;
    EXPECT_TRUE(r.getVoltageOffset(c.channel, v));
    EXPECT_EQ(v, c.expected) << c.channel;
  }
  EXPECT_TRUE(r.getVoltageGain(v));
  EXPECT_EQ(v, 0.987654321);
  EXPECT_TRUE(r.getCurrentGain(v));
  EXPECT_EQ(v, 1.019999999);
  EXPECT_TRUE(r.getRjcOffset(v));
  EXPECT_EQ(v, -0.0123456789);
}

TEST(CalibrationRecord, ValidOnlyWithAllTenBitsAndTheLockToggles) {
  CalibrationRecord r;
  uint32_t code = 7;
  EXPECT_FALSE(r.isValid(code));
  EXPECT_EQ(code, 0u);
  // 0x1DF lacks bits 0x020 and 0x200 of the ten. Marking 0x001 again must change nothing, because
  // bits are combined and not added: a sum would give 0x1E0. Marking 0x220 supplies both missing
  // bits and makes 0x3FF, the one valid status.
  r.markAdjusted(0x1DF);
  r.markAdjusted(0x001);
  EXPECT_FALSE(r.isValid(code));
  EXPECT_EQ(code, 0x1DFu);
  r.markAdjusted(0x220);
  EXPECT_TRUE(r.isValid(code));
  // 0xFFFF also has all ten bits set, so validity has to compare the whole status with 0x3FF. A
  // test of the ten bits alone would accept a record whose line could not be read.
  r.setCalibrationStatus(kStatusUnreadable);
  EXPECT_FALSE(r.isValid(code));
  EXPECT_EQ(code, 0xFFFFu);

  EXPECT_TRUE(r.isLocked());
  r.unlock();
  EXPECT_FALSE(r.isLocked());
  r.lock();
  EXPECT_TRUE(r.isLocked());
}

}  // namespace
}  // namespace varnex
