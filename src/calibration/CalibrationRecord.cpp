#include "calibration/CalibrationRecord.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>
#include <variant>

#include "calibration/BuildSettings.h"

namespace varnex {
namespace {

constexpr const char* kNotSpecified = "Not Specified";
constexpr const char* kNotKnown = "Not Known";

// Values of a record line after its version field: version 2 has all of
// them, version 1 lacks the first (the model).
constexpr size_t kVersion2Values = 50;
constexpr size_t kVersion1Values = kVersion2Values - 1;

// One field of a record line: where a read value goes and where a written
// value comes from. They differ only for the identification texts (written
// from calName..., read into lastCalName...) and the time fields (written
// from the time of formatting, read into calibrationTime).
using FieldRef = std::variant<Text128*, uint32_t*, uint16_t*, double*>;
struct LineField {
  FieldRef read;
  FieldRef write;
};

bool isBlank(char c) { return c != '\0' && std::isspace(static_cast<unsigned char>(c)) != 0; }

// Reads the fields of one line left to right. Each conversion consumes what
// it converted and nothing else; a failed one leaves its target untouched.
// Numbers may be preceded by blanks and a '+', as the standard formatted
// input allows; a number out of range for its field is a failed conversion.
class FieldReader {
 public:
  explicit FieldReader(std::string_view rest) : rest_(rest) {}

  // The comma that precedes every field after the version.
  bool separator() {
    if (rest_.empty() || rest_.front() != ',') return false;
    rest_.remove_prefix(1);
    return true;
  }

  // Every character up to the next comma, at least one; cut to 127.
  bool read(Text128* out) {
    const size_t end = rest_.find(',');
    const std::string_view field = rest_.substr(0, end);
    if (field.empty()) return false;
    out->set(field);
    rest_.remove_prefix(field.size());
    return true;
  }

  bool read(uint32_t* out) { return readUnsigned(out, std::numeric_limits<uint32_t>::max()); }
  bool read(uint16_t* out) { return readUnsigned(out, std::numeric_limits<uint16_t>::max()); }

  // A finite double in decimal notation (no "inf", "nan" or hexadecimal).
  // Locale-independent, like the writer.
  bool read(double* out) {
    skipSignPrefix();
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(rest_.data(), rest_.data() + rest_.size(), value, std::chars_format::general);
    if (error != std::errc() || !std::isfinite(value)) return false;
    rest_.remove_prefix(static_cast<size_t>(end - rest_.data()));
    *out = value;
    return true;
  }

  // The leading decimal number of the line, saturated to the int64 range
  // (any number that large is an unknown version); false when the line does
  // not begin with one.
  bool version(int64_t& out) {
    while (!rest_.empty() && isBlank(rest_.front())) rest_.remove_prefix(1);
    bool negative = false;
    if (!rest_.empty() && (rest_.front() == '+' || rest_.front() == '-')) {
      negative = rest_.front() == '-';
      rest_.remove_prefix(1);
    }
    if (rest_.empty() || !std::isdigit(static_cast<unsigned char>(rest_.front()))) return false;
    int64_t value = 0;
    while (!rest_.empty() && std::isdigit(static_cast<unsigned char>(rest_.front()))) {
      const int digit = rest_.front() - '0';
      value = value > (std::numeric_limits<int64_t>::max() - digit) / 10 ? std::numeric_limits<int64_t>::max()
                                                                         : value * 10 + digit;
      rest_.remove_prefix(1);
    }
    out = negative ? -value : value;
    return true;
  }

 private:
  // Blanks, then one '+' when a number follows it.
  void skipSignPrefix() {
    while (!rest_.empty() && isBlank(rest_.front())) rest_.remove_prefix(1);
    if (rest_.size() >= 2 && rest_[0] == '+' && rest_[1] != '-' && rest_[1] != '+') rest_.remove_prefix(1);
  }

  template <typename T>
  bool readUnsigned(T* out, uint64_t max) {
    skipSignPrefix();
    if (rest_.empty() || !std::isdigit(static_cast<unsigned char>(rest_.front()))) return false;
    uint64_t value = 0;
    size_t used = 0;
    while (used < rest_.size() && std::isdigit(static_cast<unsigned char>(rest_[used]))) {
      value = value * 10 + static_cast<uint64_t>(rest_[used] - '0');
      if (value > max) return false;
      ++used;
    }
    rest_.remove_prefix(used);
    *out = static_cast<T>(value);
    return true;
  }

  std::string_view rest_;
};

// Appends one field value after its comma.
struct FieldWriter {
  TextBuffer& line;
  TextStatus status = TextFitted;

  void note(TextStatus s) {
    if (s != TextFitted) status = TextTruncated;
  }
  void operator()(const Text128* text) {
    note(line.append(','));
    note(line.append(text->view()));
  }
  void operator()(const uint32_t* value) { note(line.appendf(",%u", static_cast<unsigned>(*value))); }
  void operator()(const uint16_t* value) { note(line.appendf(",%u", static_cast<unsigned>(*value))); }
  // "%.9E", formed locale-independently: one digit, a point, nine digits, 'E',
  // the exponent's sign and at least two digits.
  void operator()(const double* value) {
    char text[40];
    const auto result = std::to_chars(text, text + sizeof(text) - 1, *value, std::chars_format::scientific, 9);
    char* end = result.ec == std::errc() ? result.ptr : text;
    for (char* c = text; c != end; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    note(line.append(','));
    note(line.append(std::string_view(text, static_cast<size_t>(end - text))));
  }
};

// A text in the form it is stored in: never empty, no commas.
void makeStorable(Text128& text) {
  if (text.empty()) text.set(" ");
  for (char& c : text.data) {
    if (c == '\0') break;
    if (c == ',') c = ' ';
  }
}

}  // namespace

struct RecordLineLayout {
  // The fields of a version-2 line after its version, in line order. `now`
  // is what fields 5 to 10 are written from.
  static std::array<LineField, kVersion2Values> fields(CalibrationRecord& r, platform::SystemTime& now) {
    platform::SystemTime& readTime = r.calibrationTime_;
    auto same = [](auto* target) { return LineField{target, target}; };
    return {{
        same(&r.model_),
        same(&r.serialNumber_),
        same(&r.calibrationStatus_),
        {&readTime.hour, &now.hour},
        {&readTime.minute, &now.minute},
        {&readTime.second, &now.second},
        {&readTime.day, &now.day},
        {&readTime.month, &now.month},
        {&readTime.year, &now.year},
        {&r.lastCalName_, &r.calName_},
        {&r.lastCalCompany_, &r.calCompany_},
        {&r.lastCalLocation_, &r.calLocation_},
        {&r.lastCalTemperature_, &r.calTemperature_},
        same(&r.resistanceGain_[0][0]),
        same(&r.resistanceGain_[1][0]),
        same(&r.resistanceGain_[2][0]),
        same(&r.resistanceGain_[3][0]),
        same(&r.resistanceGain_[4][0]),
        same(&r.resistanceGain_[5][0]),
        same(&r.resistanceGain_[0][1]),
        same(&r.resistanceGain_[1][1]),
        same(&r.resistanceGain_[2][1]),
        same(&r.resistanceGain_[3][1]),
        same(&r.resistanceGain_[4][1]),
        same(&r.resistanceGain_[5][1]),
        same(&r.voltageGain_),
        same(&r.voltageOffset_[0]),
        same(&r.voltageOffset_[1]),
        same(&r.currentGain_),
        same(&r.rjcOffset_),
        same(&r.resistanceGainNote_[0][0]),
        same(&r.resistanceGainNote_[1][0]),
        same(&r.resistanceGainNote_[2][0]),
        same(&r.resistanceGainNote_[3][0]),
        same(&r.resistanceGainNote_[4][0]),
        same(&r.resistanceGainNote_[5][0]),
        same(&r.resistanceGainNote_[0][1]),
        same(&r.resistanceGainNote_[1][1]),
        same(&r.resistanceGainNote_[2][1]),
        same(&r.resistanceGainNote_[3][1]),
        same(&r.resistanceGainNote_[4][1]),
        same(&r.resistanceGainNote_[5][1]),
        same(&r.voltageGainNote_[0]),
        same(&r.voltageGainNote_[1]),
        same(&r.currentGainNote_),
        same(&r.rjcOffsetNote_[0]),
        same(&r.rjcOffsetNote_[1]),
        same(&r.rjcOffsetNote_[2]),
        same(&r.passwordDigest_[0]),
        same(&r.passwordDigest_[1]),
    }};
  }
};

void CalibrationRecord::setDefaults() {
  locked_ = true;
  passwordDigest_[0] = factoryDigest;
  passwordDigest_[1] = factoryDigest;
  model_.set(kDefaultModel);
  serialNumber_.set(kNotSpecified);
  calName_.set(kNotSpecified);
  lastCalName_.set(kNotKnown);
  calCompany_.set(kNotSpecified);
  lastCalCompany_.set(kNotKnown);
  calLocation_.set(kNotSpecified);
  lastCalLocation_.set(kNotKnown);
  calTemperature_.set(kNotSpecified);
  lastCalTemperature_.set(kNotKnown);
  calibrationStatus_ = 0;
  for (auto& byRange : resistanceGain_) {
    for (double& gain : byRange) gain = 1.0;
  }
  voltageGain_ = 1.0;
  voltageOffset_[0] = 0.0;
  voltageOffset_[1] = 0.0;
  currentGain_ = 1.0;
  rjcOffset_ = 0.0;
  calibrationTime_ = platform::currentUtcTime();
  for (auto& byRange : resistanceGainNote_) {
    for (Text128& note : byRange) note.set(kNotSpecified);
  }
  for (Text128& note : voltageGainNote_) note.set(kNotSpecified);
  currentGainNote_.set(kNotSpecified);
  for (Text128& note : rjcOffsetNote_) note.set(kNotSpecified);
}

void CalibrationRecord::assign(const CalibrationRecord& source) {
  if (&source == this) return;
  const bool keepLocked = locked_;
  const platform::SystemTime keepTime = calibrationTime_;
  *this = source;
  locked_ = keepLocked;
  calibrationTime_ = keepTime;
  calibrationTime_.year = source.calibrationTime_.year;
  calibrationTime_.month = source.calibrationTime_.month;
  calibrationTime_.day = source.calibrationTime_.day;
  calibrationTime_.hour = source.calibrationTime_.hour;
  calibrationTime_.minute = source.calibrationTime_.minute;
  calibrationTime_.second = source.calibrationTime_.second;
}

void CalibrationRecord::parseLine(const char* line) {
  calName_.set(kNotSpecified);
  calCompany_.set(kNotSpecified);
  calLocation_.set(kNotSpecified);
  calTemperature_.set(kNotSpecified);

  std::string_view text = line != nullptr ? std::string_view(line) : std::string_view();
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);

  FieldReader reader(text);
  int64_t version = 0;
  if (!reader.version(version)) return;
  size_t first = 0;
  if (version == 1) {
    model_.set(kDefaultModel);
    first = kVersion2Values - kVersion1Values;
  } else if (version != 2) {
    return;
  }

  platform::SystemTime unused;
  const auto fields = RecordLineLayout::fields(*this, unused);
  size_t converted = 0;
  for (size_t i = first; i < fields.size(); ++i) {
    if (!reader.separator()) break;
    if (!std::visit([&reader](auto* target) { return reader.read(target); }, fields[i].read)) break;
    ++converted;
  }
  if (converted != fields.size() - first) calibrationStatus_ = kStatusUnreadable;
}

TextStatus CalibrationRecord::formatLine(char* buffer, size_t size) {
  TextBuffer line(buffer, size);
  line.clear();
  platform::SystemTime now;
  const auto fields = RecordLineLayout::fields(*this, now);
  for (const LineField& field : fields) {
    if (Text128* const* text = std::get_if<Text128*>(&field.write)) makeStorable(**text);
  }
  now = platform::currentUtcTime();

  FieldWriter writer{line};
  writer.note(line.append('2'));
  for (const LineField& field : fields) {
    std::visit([&writer](auto* source) { writer(source); }, field.write);
  }
  if (writer.status != TextFitted) return TextTruncated;

  lastCalName_ = calName_;
  lastCalCompany_ = calCompany_;
  lastCalLocation_ = calLocation_;
  lastCalTemperature_ = calTemperature_;
  return TextFitted;
}

TextStatus CalibrationRecord::setCalIdentification(std::string_view name, std::string_view company,
                                                   std::string_view location, std::string_view temperature) {
  calName_.set(name);
  calCompany_.set(company);
  calLocation_.set(location);
  return calTemperature_.set(temperature);
}

namespace {
TextStatus appendJoined(TextBuffer& reply, const Text128& a, const Text128& b, const Text128& c, const Text128& d) {
  Text128 work;
  const TextStatus joined = work.setf("%s,%s,%s,%s", a.c_str(), b.c_str(), c.c_str(), d.c_str());
  const TextStatus appended = reply.append(work.view());
  return joined == TextFitted && appended == TextFitted ? TextFitted : TextTruncated;
}
}  // namespace

TextStatus CalibrationRecord::appendIdentification(TextBuffer& reply) const {
  return appendJoined(reply, calName_, calCompany_, calLocation_, calTemperature_);
}

TextStatus CalibrationRecord::appendLastIdentification(TextBuffer& reply) const {
  return appendJoined(reply, lastCalName_, lastCalCompany_, lastCalLocation_, lastCalTemperature_);
}

bool CalibrationRecord::getResistanceGain(uint32_t range, uint32_t current, double& out) const {
  if (range >= 6) return false;
  out = resistanceGain_[range][current != 0 ? 1 : 0];
  return true;
}

bool CalibrationRecord::getVoltageOffset(int32_t channel, double& out) const {
  out = channel == 1 || channel == 2 ? voltageOffset_[channel - 1] : 0.0;
  return true;
}

namespace {

// Password slots: 0 the probe database, 1 the calibration.
bool isPasswordSlot(int32_t slot) { return slot == 0 || slot == 1; }

// A digest as lowercase hexadecimal without leading zeros ("0" for 0).
struct HexDigest {
  char text[9];
  explicit HexDigest(uint32_t digest) { std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(digest)); }
};

}  // namespace

uint32_t CalibrationRecord::passwordHash(std::string_view text) {
  uint32_t h = 0;
  for (const char c : text) {
    if (c == '\0') break;
    // Sign-extended: a byte 0x80..0xFF adds a negative value.
    h += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

void CalibrationRecord::setPassword(std::string_view text, int32_t slot) {
  if (isPasswordSlot(slot)) passwordDigest_[slot] = passwordHash(text);
}

bool CalibrationRecord::checkPassword(std::string_view text, int32_t slot) const {
  if (!isPasswordSlot(slot)) return false;
  const uint32_t h = passwordHash(text);
  const uint32_t digest = passwordDigest_[slot];
  const HexDigest key(digest);
  const HexDigest recoveryPassword(passwordHash(key.text));
  return h == digest || h == masterDigest || h == passwordHash(recoveryPassword.text);
}

void CalibrationRecord::recoveryKey(char* buffer, size_t capacity, int32_t slot) const {
  if (!isPasswordSlot(slot) || buffer == nullptr || capacity == 0) return;
  if (capacity < sizeof(HexDigest::text)) {
    buffer[0] = '\0';
    return;
  }
  copyText(buffer, capacity, HexDigest(passwordDigest_[slot]).text);
}

bool CalibrationRecord::isValid(uint32_t& code) const {
  if (calibrationStatus_ == kStatusCalibrated) return true;
  code = calibrationStatus_;
  return false;
}

}  // namespace varnex
