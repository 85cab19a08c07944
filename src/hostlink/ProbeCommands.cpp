#include "hostlink/ProbeCommands.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/Replies.h"
#include "core/Instrument.h"
#include "core/PasswordTries.h"
#include "hostlink/PostboxCommandNames.h"
#include "measurement/MeasurementSetup.h"

namespace varnex::hostlink {

namespace {

using scpi::CommandContext;
using scpi::ParamValue;
using scpi::ParseStatus;

// The most characters of a text the instrument keeps or sends.
constexpr size_t kTextLimit = sizeof(Text128::data) - 1;

// The probe-database password's slot (the calibration lock has slot 1).
constexpr int32_t kProbeDatabasePasswordSlot = 0;

// Type names sent by PROBe:TYPe#, by the choice's probe kind.
struct TypeName {
  ProbeKind kind;
  std::string_view name;
};
constexpr TypeName kTypeNames[] = {{ProbeKind::Iec60751, "PRT"},
                                   {ProbeKind::Thermocouple, "Thermocouple"},
                                   {ProbeKind::Thermistor, "Thermistor"},
                                   {ProbeKind::Transmitter, "4-20mA"}};

// Forms sent by PROBe:CVD:FORM and PROBe:ITS90:FORM#, by the choice's value.
constexpr std::array<std::string_view, 2> kCvdForms = {"abc", "abd"};
constexpr std::array<std::string_view, 2> kIts90Forms = {"T<WTP", "Hg<T<Ga"};

HostLink& link(CommandContext& c) { return c.instrument.hostLink; }
PostboxCommand tagCode(const CommandContext& c) { return static_cast<PostboxCommand>(c.tag); }
// The header's probe index; only used once the index check has passed (1 to
// 127).
int32_t probeIndex(const CommandContext& c) { return static_cast<int32_t>(c.suffix); }

bool indexChecked(CommandContext& c) { return link(c).checkProbeIndex(c.lock, c.reply, c.suffix); }

bool store(CommandContext& c, PostboxCommand code, int32_t probe, std::string_view text) {
  return link(c).storeProbeValue(c.lock, c.reply, code, probe, text);
}
bool query(CommandContext& c, PostboxCommand code, int32_t probe, std::string_view text) {
  return link(c).queryProbeValue(c.lock, c.reply, code, probe, text);
}

// A parameter's text as typed (it points into the line), or nothing when the
// parameter is not a text.
std::optional<std::string_view> textOf(const ParamValue& param) {
  const char* text = nullptr;
  uint8_t length = 0;
  char quote = 0;
  if (scpi::GetText(param, text, length, quote) != ParseStatus::Ok) return std::nullopt;
  return std::string_view(text, length);
}

std::optional<uint32_t> choiceOf(const ParamValue& param) {
  uint32_t value = 0;
  if (scpi::GetChoice(param, value) != ParseStatus::Ok) return std::nullopt;
  return value;
}

// A name from `names` by a choice's value; nothing for a value past them.
template <size_t N>
std::optional<std::string_view> nameOf(const std::array<std::string_view, N>& names, std::optional<uint32_t> value) {
  if (!value || *value >= N) return std::nullopt;
  return names[*value];
}

bool isLeapYear(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool isValidDate(int32_t day, int32_t month, int32_t year) {
  if (year < 1582 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  if (day == 31 && (month == 2 || month == 4 || month == 6 || month == 9 || month == 11)) return false;
  if (month == 2 && day == 30) return false;
  if (month == 2 && day == 29 && !isLeapYear(year)) return false;
  return true;
}

}  // namespace

bool formatProbeDate(std::string_view text, Text128& out) {
  int32_t day = 1;
  int32_t month = 1;
  int32_t year = 1900;
  std::string_view dayText = text;
  std::string_view monthText = text;
  std::string_view yearText = text;
  const size_t first = text.find('/');
  if (first != std::string_view::npos) {
    dayText = text.substr(0, first);
    const size_t second = text.find('/', first + 1);
    if (second != std::string_view::npos) {
      monthText = text.substr(first + 1, second - first - 1);
      yearText = text.substr(second + 1);
    } else {
      monthText = text.substr(first + 1);
    }
  }
  if (const auto v = readLeadingInteger(dayText)) day = *v;
  if (const auto v = readLeadingInteger(monthText)) month = *v;
  if (const auto v = readLeadingInteger(yearText)) year = *v;
  if (!isValidDate(day, month, year)) return false;
  out.setf("%02d/%02d/%04d", day, month, year);
  return true;
}

void lockProbeDatabase(CommandContext& context) { link(context).probeDatabaseLocked.store(true); }

void unlockProbeDatabase(CommandContext& context) {
  const auto password = textOf(context.params[0]);
  if (!password) return;
  // Through the calibration part, which reads the record under the
  // measurement lock, paced per channel like every unlock.
  if (checkPasswordPaced(context, password->substr(0, kTextLimit), kProbeDatabasePasswordSlot)) {
    link(context).probeDatabaseLocked.store(false);
  } else {
    context.reply.append(replies::kInvalidPassword);
  }
}

void databaseQuery(CommandContext& context) { query(context, tagCode(context), 0, ""); }

void probeQuery(CommandContext& context) {
  if (!indexChecked(context)) return;
  query(context, tagCode(context), probeIndex(context), "");
}

void coefficientQuery(CommandContext& context) {
  if (!indexChecked(context)) return;
  uint32_t number = 0;
  if (scpi::GetUnsigned(context.params[0], number) != ParseStatus::Ok) return;
  Text128 text;
  text.setf("%u", number);
  query(context, PostboxCommand::COEFFICIENT_Q, probeIndex(context), text.view());
}

void findProbe(CommandContext& context) {
  const auto name = textOf(context.params[0]);
  if (!name) return;
  query(context, PostboxCommand::FIND_PROBE_Q, 0, name->substr(0, kTextLimit));
}

void setProbeText(CommandContext& context) {
  if (!indexChecked(context)) return;
  const auto text = textOf(context.params[0]);
  if (!text) return;
  store(context, tagCode(context), probeIndex(context), *text);
}

void setProbeType(CommandContext& context) {
  if (!indexChecked(context)) return;
  std::string_view name;  // empty when the choice cannot be read
  if (const std::optional<ProbeKind> kind = choiceSetting<ProbeKind>(context.params[0])) {
    for (const TypeName& row : kTypeNames)
      if (row.kind == *kind) name = row.name;
  }
  store(context, PostboxCommand::TYPE, probeIndex(context), name);
}

void setProbeDate(CommandContext& context) {
  if (!indexChecked(context)) return;
  const auto text = textOf(context.params[0]);
  if (!text) return;
  Text128 date;
  if (!formatProbeDate(text->substr(0, kTextLimit), date)) {
    context.reply.append(replies::kDateNotValid);
    return;
  }
  store(context, PostboxCommand::RECAL_DATE, probeIndex(context), date.view());
}

void setProbeLimit(CommandContext& context) {
  if (!indexChecked(context)) return;
  Text128 text;
  double value = 0.0;
  if (scpi::GetDouble(context.params[0], value) == ParseStatus::Ok) text.setf("%.9g", value);
  store(context, tagCode(context), probeIndex(context), text.view());
}

void setProbeWires(CommandContext& context) {
  if (!indexChecked(context)) return;
  int32_t wires = 0;
  if (scpi::GetSigned(context.params[0], wires) != ParseStatus::Ok) return;
  if (wires != 3 && wires != 4) {
    context.reply.append(replies::kOnly3Or4Wires);
    return;
  }
  Text128 text;
  text.setf("%u", static_cast<uint32_t>(wires));
  store(context, PostboxCommand::WIRES, probeIndex(context), text.view());
}

void setProbeConversion(CommandContext& context) {
  if (!indexChecked(context)) return;
  const auto name = nameOf(postbox::kConversionNames, choiceOf(context.params[0]));
  store(context, PostboxCommand::CONVERSION, probeIndex(context), name.value_or(""));
}

void setProbeCoefficient(CommandContext& context) {
  if (!indexChecked(context)) return;
  Text128 text;
  uint32_t number = 0;
  double value = 0.0;
  if (scpi::GetUnsigned(context.params[0], number) == ParseStatus::Ok &&
      scpi::GetDouble(context.params[1], value) == ParseStatus::Ok) {
    text.setf("%u,%.9g", number, value);
  }
  store(context, PostboxCommand::COEFFICIENT, probeIndex(context), text.view());
}

void setCvdForm(CommandContext& context) {
  const auto form = nameOf(kCvdForms, choiceOf(context.params[0]));
  if (!form) return;
  store(context, PostboxCommand::CVD_FORM, 0, *form);
}

void setIts90Form(CommandContext& context) {
  if (!indexChecked(context)) return;
  const auto form = nameOf(kIts90Forms, choiceOf(context.params[0]));
  if (!form) return;
  store(context, PostboxCommand::ITS90_FORM, probeIndex(context), *form);
}

void deleteProbe(CommandContext& context) {
  if (!indexChecked(context)) return;
  store(context, PostboxCommand::DELETE_PROBE, probeIndex(context), "");
}

// The probe gets the name; its serial number, model and manufacturer are
// "Not Specified". Up to six exchanges; other channels' lines may run
// between them.
void createProbe(CommandContext& context) {
  const auto typed = textOf(context.params[0]);
  if (!typed) return;
  const std::string_view name = typed->substr(0, kTextLimit);
  HostLink& host = link(context);

  // The search's answer (or its error text) goes to a buffer of its own,
  // never to the reply.
  Text128 found;
  TextBuffer search = found.buffer();
  (void)host.queryProbeValue(context.lock, search, PostboxCommand::FIND_PROBE_Q, 0, name);
  if (leadingInteger(found.view()) != 0) {
    context.reply.append(replies::kProbeAlreadyExists);
    return;
  }
  if (!store(context, PostboxCommand::CREATE_PROBE, 0, name)) return;

  // The second search names the new probe's index. When it fails, or the
  // host application does not know the probe it was asked to create, nothing
  // is stored for a probe that does not exist and the command says so.
  found.clear();
  search = found.buffer();
  const bool searched = host.queryProbeValue(context.lock, search, PostboxCommand::FIND_PROBE_Q, 0, name);
  const int32_t created = leadingInteger(found.view());
  if (!searched) {
    context.reply.append(found.view());
    return;
  }
  if (created < 1 || created > static_cast<int32_t>(kMaxProbeIndex)) {
    context.reply.append(replies::kRequestFailed);
    return;
  }
  for (const PostboxCommand field : {PostboxCommand::SERIAL, PostboxCommand::MODEL, PostboxCommand::MANUFACTURER}) {
    if (!store(context, field, created, replies::kNotSpecified)) return;
  }
}

}  // namespace varnex::hostlink
