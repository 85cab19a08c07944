#pragma once
// Record lines for the calibration tests: a complete version-2 line with a
// distinct value in every field, and a reader of every value of a record in
// line order, so that a test can say "the first n values came from the line,
// the others kept their previous values" in one comparison.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/CalibrationRecord.h"

namespace varnex::test {

using Fields = std::vector<std::string>;

// The 51 fields of a version-2 line; every value differs from its default
// and from every other value.
inline Fields version2Fields() {
  Fields f = {"2",  "Model-X", "SN-0042", "1023",   "13",        "24",         "35",
              "17", "9",       "2031",    "Name-A", "Company-B", "Location-C", "Temperature-D"};
  for (int i = 0; i < 12; ++i) f.push_back("1.00000" + std::to_string(10 + i) + "E+00");
  for (const char* v :
       {"1.010000000E+00", "-3.500000000E-06", "4.250000000E-06", "9.900000000E-01", "-1.250000000E-01"}) {
    f.push_back(v);
  }
  for (int i = 0; i < 12; ++i) f.push_back("resistance note " + std::to_string(i));
  for (const char* t : {"voltage note 1", "voltage note 2", "current note", "rjc note 1", "rjc note 2", "rjc note 3"}) {
    f.push_back(t);
  }
  f.push_back("123456789");
  f.push_back("4000000000");
  return f;
}

// The same line as version 1 (no model field).
inline Fields version1Fields() {
  Fields f = version2Fields();
  f[0] = "1";
  f.erase(f.begin() + 1);
  return f;
}

inline std::string joinFields(const Fields& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i == 0 ? "" : ",") + fields[i];
  return line;
}

inline Fields splitFields(std::string_view line) {
  Fields fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = line.find(',', start);
    fields.emplace_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

enum class ValueKind { Text, Unsigned, Real };

// One value of a record as a comparable text: texts as they are, unsigned
// numbers in decimal, doubles with 17 significant digits.
struct LineValue {
  ValueKind kind;
  std::function<std::string(CalibrationRecord&)> read;
};

inline std::string realText(double v) {
  char text[40];
  std::snprintf(text, sizeof(text), "%.17g", v);
  return text;
}

// The 50 values after the version field of a version-2 line, in line order,
// read from where parseLine puts them.
inline std::vector<LineValue> lineValues() {
  using R = CalibrationRecord;
  auto text = [](std::function<std::string_view(R&)> f) {
    return LineValue{ValueKind::Text, [f](R& r) { return std::string(f(r)); }};
  };
  auto number = [](std::function<unsigned long(R&)> f) {
    return LineValue{ValueKind::Unsigned, [f](R& r) { return std::to_string(f(r)); }};
  };
  auto real = [](std::function<double(R&)> f) {
    return LineValue{ValueKind::Real, [f](R& r) { return realText(f(r)); }};
  };
  std::vector<LineValue> v = {
      text([](R& r) { return r.model(); }),
      text([](R& r) { return r.serialNumber(); }),
      number([](R& r) { return r.calibrationStatus(); }),
      number([](R& r) { return r.calibrationTime().hour; }),
      number([](R& r) { return r.calibrationTime().minute; }),
      number([](R& r) { return r.calibrationTime().second; }),
      number([](R& r) { return r.calibrationTime().day; }),
      number([](R& r) { return r.calibrationTime().month; }),
      number([](R& r) { return r.calibrationTime().year; }),
      text([](R& r) { return r.lastCalName(); }),
      text([](R& r) { return r.lastCalCompany(); }),
      text([](R& r) { return r.lastCalLocation(); }),
      text([](R& r) { return r.lastCalTemperature(); }),
  };
  for (uint32_t current : {0u, 1u}) {
    for (uint32_t range = 0; range < 6; ++range)
      v.push_back(real([=](R& r) { return r.resistanceGain(range, current); }));
  }
  v.push_back(real([](R& r) { return r.voltageGain(); }));
  v.push_back(real([](R& r) { return r.voltageOffset(0); }));
  v.push_back(real([](R& r) { return r.voltageOffset(1); }));
  v.push_back(real([](R& r) { return r.currentGain(); }));
  v.push_back(real([](R& r) { return r.rjcOffset(); }));
  for (uint32_t current : {0u, 1u}) {
    for (uint32_t range = 0; range < 6; ++range) {
      v.push_back(text([=](R& r) { return r.resistanceGainNote(range, current).view(); }));
    }
  }
  v.push_back(text([](R& r) { return r.voltageGainNote(0).view(); }));
  v.push_back(text([](R& r) { return r.voltageGainNote(1).view(); }));
  v.push_back(text([](R& r) { return r.currentGainNote().view(); }));
  for (size_t i = 0; i < 3; ++i) v.push_back(text([=](R& r) { return r.rjcOffsetNote(i).view(); }));
  v.push_back(number([](R& r) { return r.passwordDigest(0); }));
  v.push_back(number([](R& r) { return r.passwordDigest(1); }));
  return v;
}

// A field of a line in the comparable form of its value.
inline std::string fieldValue(ValueKind kind, const std::string& field) {
  switch (kind) {
    case ValueKind::Text:
      return field.substr(0, 127);
    case ValueKind::Unsigned:
      return std::to_string(std::strtoul(field.c_str(), nullptr, 10));
    case ValueKind::Real:
      return realText(std::strtod(field.c_str(), nullptr));
  }
  return {};
}

// Every value of the record in line order.
inline std::vector<std::string> recordValues(CalibrationRecord& record) {
  std::vector<std::string> out;
  for (const LineValue& v : lineValues()) out.push_back(v.read(record));
  return out;
}

}  // namespace varnex::test
