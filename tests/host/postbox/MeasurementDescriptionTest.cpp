// The library's measurement descriptions as the host receives them.
#include "postbox/MeasurementDescription.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnex::host {
namespace {

using conversions::TemperatureUnit;

// One description text and the request it should parse into. The probe text comes back as written,
// whether it names a standard probe or gives a database index; databaseIndex is 0 for a named
// probe.
struct Form {
  const char* text;
  int32_t channel;
  const char* probe;
  int databaseIndex;
  ProbeType type;
  TemperatureUnit units;
  uint32_t range;
  bool root2;
  bool compensate;
};

// Each row pins how the fourth and fifth fields decide the rest: 115R gives range 0, 460R gives 1
// and 500k gives 5, while Internal, None and N/A rows carry range 1. Internal sets compensate and
// None leaves it false. Probe and wire names match without regard to case, as "type au-pt" and
// "3-WIRE" show.
TEST(MeasurementDescription, ParsesEveryForm) {
  const std::vector<Form> forms = {
      {"1,IEC60751(4-Wire),C,115R,Normal", 1, "IEC60751(4-Wire)", 0, ProbeType::Prt, TemperatureUnit::Celsius, 0, false,
       false},
      {"2,IEC60751(3-WIRE),K,460R,Root2", 2, "IEC60751(3-WIRE)", 0, ProbeType::Prt, TemperatureUnit::Kelvin, 1, true,
       false},
      {"12,5,F,460R,Normal", 12, "5", 5, ProbeType::Prt, TemperatureUnit::Fahrenheit, 1, false, false},
      {"2,Type K,C,Internal,N/A", 2, "Type K", 0, ProbeType::Thermocouple, TemperatureUnit::Celsius, 1, false, true},
      {"1,type au-pt,K,None,N/A", 1, "type au-pt", 0, ProbeType::Thermocouple, TemperatureUnit::Kelvin, 1, false,
       false},
      {"47,127,C,Internal,N/A", 47, "127", 127, ProbeType::Thermocouple, TemperatureUnit::Celsius, 1, false, true},
      {"1,3,C,500k,N/A", 1, "3", 3, ProbeType::Thermistor, TemperatureUnit::Celsius, 5, false, false},
      {"3,1,F,N/A,N/A", 3, "1", 1, ProbeType::Current4To20, TemperatureUnit::Fahrenheit, 1, false, false},
  };
  for (const Form& f : forms) {
    DescriptionParse parsed = parseDescription(f.text);
    // An assertion rather than an expectation, because the next step dereferences the optional
    // request.
    ASSERT_TRUE(parsed.request) << f.text << ": " << parsed.error;
    const MeasurementRequest& r = *parsed.request;
    EXPECT_EQ(r.channel, f.channel) << f.text;
    EXPECT_EQ(r.probe, f.probe) << f.text;
    EXPECT_EQ(r.databaseIndex, f.databaseIndex) << f.text;
    EXPECT_EQ(r.type, f.type) << f.text;
    EXPECT_EQ(r.units, f.units) << f.text;
    EXPECT_EQ(r.range, f.range) << f.text;
    EXPECT_EQ(r.root2, f.root2) << f.text;
    EXPECT_EQ(r.compensate, f.compensate) << f.text;
  }
}

// A refused text must leave the request empty and explain itself. Empty fields count, so "" has
// one field and a trailing comma makes a sixth. The index 4294967296 is 2^32, which would wrap to
// 0 in 32 bits; it must be reported as an unknown probe, not as index 0.
TEST(MeasurementDescription, RefusesMalformedTexts) {
  struct Bad {
    std::string text;
    // A fragment to find anywhere in the error; the "Error: " prefix is checked separately at
    // position 0.
    const char* says;
  };
  const std::vector<Bad> bad = {
      {"", "malformed measurement description (expected 5 fields, found 1)"},
      {"1,IEC60751(4-Wire),115R,Normal", "expected 5 fields, found 4"},  // units left out
      {"1,Type K,C,Internal,N/A,", "expected 5 fields, found 6"},
      {"x,Type K,C,None,N/A", "channel 'x'"},
      {"-1,Type K,C,None,N/A", "channel '-1'"},
      {"1,None,C,None,N/A", "unknown probe 'None'"},
      {"1,Type Q,C,None,N/A", "unknown probe 'Type Q'"},
      {"1,Type K,c,None,N/A", "units 'c'"},
      {"1,IEC60751(4-Wire),C,1700R,Normal", "unknown form '1700R'"},
      {"1,IEC60751(4-Wire),C,115R,Thermistor", "current 'Thermistor'"},
      {"1,Type K,C,Internal,Yes", "'Yes' after the compensation"},
      {"1,Type K,C,115R,Normal", "Type K measured as PRT"},
      {"1,IEC60751(3-Wire),C,None,N/A", "IEC60751(3-Wire) measured as Thermocouple"},
      {"1,2,C,500k,Root2", "'Root2' after the range"},
      {"3,2,C,N/A,x", "'x' for a 4-20 mA probe"},
      {std::string("1,Type K\x01,C,None,N/A"), "unknown probe 'Type K?'"},
      {"1,0,C,460R,Normal", "Error: probe index 0 outside 1 to 127"},
      {"1,128,C,460R,Normal", "Error: probe index 128 outside 1 to 127"},
      {"1,4294967296,C,460R,Normal", "unknown probe '4294967296'"},
  };
  for (const Bad& b : bad) {
    DescriptionParse parsed = parseDescription(b.text);
    EXPECT_FALSE(parsed.request) << b.text;
    EXPECT_EQ(parsed.error.rfind("Error: ", 0), 0u) << parsed.error;
    EXPECT_NE(parsed.error.find(b.says), std::string::npos) << b.text << " -> " << parsed.error;
  }
}

TEST(MeasurementDescription, NamesACutDescriptionAsCut) {
  // A description of 63 characters is all the host gets of a longer one.
  std::string cut = "1,IEC60751(4-Wire),C,115R,Normal" + std::string(31, 'x');
  // The valid form has 32 characters and the padding 31, which makes 63. This guards the sum if
  // the constant or the text changes.
  ASSERT_EQ(cut.size(), kCutLength);
  DescriptionParse parsed = parseDescription(cut);
  EXPECT_FALSE(parsed.request);
  EXPECT_EQ(parsed.error.rfind("Error: measurement description cut at 63 characters", 0), 0u) << parsed.error;
  // One character shorter is plainly malformed.
  parsed = parseDescription(cut.substr(0, 62));
  // Both texts have five fields and the same kind of bad ending, so length alone decides whether
  // the error says cut or malformed.
  EXPECT_EQ(parsed.error.rfind("Error: malformed measurement description", 0), 0u) << parsed.error;
}

}  // namespace
}  // namespace varnex::host
