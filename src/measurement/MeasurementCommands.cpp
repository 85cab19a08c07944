#include "measurement/MeasurementCommands.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>
#include <string_view>

#include "base/Replies.h"
#include "core/Instrument.h"
#include "hostlink/HostLink.h"
#include "hostlink/Postbox.h"
#include "measurement/MeasurementSetup.h"
#include "platform/CommandWait.h"

namespace varnex::measurement {

using namespace scpi;

namespace {

static_assert(std::size(replies::kThermocoupleNames) == 12, "NONe and the eleven types of ThermocoupleChoice");

// The polarity choice of TEST:CURRent.
constexpr uint32_t kPolarityNegative = 1;

// The header's suffix as a channel number; one too large for a channel
// becomes a number that no channel has.
int32_t suffixChannel(const CommandContext& context) {
  return context.suffix <= 0x7FFFFFFFu ? static_cast<int32_t>(context.suffix) : -1;
}

bool setChannel(CommandContext& context, int32_t channel) {
  return context.setup.setChannel(channel, context.instrument);
}

// INITiate, then FETCh? when a result was stored.
void initiateAndFetch(CommandContext& context) {
  if (initiateMeasurement(context)) appendResult(context);
}

// No room is left in the reply for anything more.
bool replyFull(const TextBuffer& reply) { return reply.size() + 1 >= reply.capacity(); }

// The reference-junction temperature reply of both RJC queries.
void appendTemperature(CommandContext& context, double celsius) { context.reply.appendf("%.3f\r", celsius); }

}  // namespace

// --- Through the host application ---------------------------------------------

namespace {

using hostlink::PostboxCommand;

// The current input: the only channel of a 4-20 mA transmitter.
constexpr int32_t kCurrentInput = 3;

// The answers the host application gives to "TYPE_Q", by the kind each
// stands for.
struct TypeAnswer {
  std::string_view text;
  ProbeKind kind;
};
constexpr TypeAnswer kTypeAnswers[] = {{"PRT\r", ProbeKind::Iec60751},
                                       {"Thermocouple\r", ProbeKind::Thermocouple},
                                       {"Thermistor\r", ProbeKind::Thermistor},
                                       {"4-20mA\r", ProbeKind::Transmitter}};

// What the units code adds to a measurement description; another code adds
// nothing.
constexpr std::string_view kUnitsPieces[] = {",K", ",C", ",F"};

// One exchange with the host application, its answer read into `answer`
// (emptied first). The Postbox is IDLE again when this returns, whichever
// way; on failure the error text is in the reply.
bool askHostInto(CommandContext& context, PostboxCommand code, int32_t probe, std::string_view text, Text128& answer) {
  answer.clear();
  hostlink::HostExchange exchange(context.instrument.hostLink.postbox, context.lock, context.reply, code, probe, text);
  if (!exchange.succeeded()) return false;
  TextBuffer into = answer.buffer();
  exchange.appendResponse(into);
  return true;
}

// An answer that the language reads as a number (its length taken modulo
// 256, as the number parser counts), converted as a decimal number. False
// for any other answer.
bool answerNumber(std::string_view answer, double& value) {
  ParsedNumber parsed;
  if (ParseNumber(answer.data(), static_cast<uint8_t>(answer.size()), parsed) != ParseStatus::Ok) return false;
  // The number parser reads white space and a sign first; the decimal
  // conversion takes the digits from there (so never a hexadecimal form).
  size_t at = 0;
  while (at < answer.size() && IsWhiteSpace(answer[at])) ++at;
  bool negative = false;
  if (at < answer.size() && (answer[at] == '+' || answer[at] == '-')) negative = answer[at++] == '-';
  double magnitude = 0.0;
  const std::from_chars_result read =
      std::from_chars(answer.data() + at, answer.data() + answer.size(), magnitude, std::chars_format::general);
  // A radix number (#H..) parses but has no decimal digits: it counts as 0.
  if (read.ec == std::errc::invalid_argument) magnitude = 0.0;
  value = negative ? -magnitude : magnitude;
  return true;
}

// The kind of database probe `probe`, as the host application names its
// type ("TYPE_Q"). False after an error text: a failed exchange, or a type
// that has no conversion here.
bool askDatabaseKind(CommandContext& context, int32_t probe, ProbeKind& kind) {
  Text128 answer;
  if (!askHostInto(context, PostboxCommand::TYPE_Q, probe, "", answer)) return false;
  for (const TypeAnswer& type : kTypeAnswers) {
    if (answer.view() != type.text) continue;
    kind = type.kind;
    return true;
  }
  context.reply.append(replies::kNoConversionInDatabase);
  return false;
}

// The measurement description the host application converts: channel, probe
// name, units, then by kind the range and current of a PRT, the junction
// mode of a thermocouple, or the fixed pieces of a thermistor and a 4-20 mA
// transmitter. False after an error text for a kind that cannot be measured
// on the setup's channel or a PRT on a range it has no conversion for.
bool describeMeasurement(CommandContext& context, ProbeKind kind, Text128& description) {
  const MeasurementSetup& setup = context.setup;
  if ((kind == ProbeKind::Transmitter) != (setup.channel() == kCurrentInput)) {
    context.reply.append(replies::kProbeTypeNotOnChannel);
    return false;
  }
  if (kind == ProbeKind::Iec60751 && setup.range() > 1) {
    context.reply.append(replies::kPrtOnThermistorRange);
    return false;
  }
  description.setf("%i,", setup.channel());
  description.append(setup.probeName());
  if (const uint32_t units = codeOf(setup.units()); units < std::size(kUnitsPieces)) {
    description.append(kUnitsPieces[units]);
  }
  switch (kind) {
    case ProbeKind::Iec60751:
      description.append(setup.range() == 0 ? ",115R" : ",460R");
      description.append(setup.root2Current() ? ",Root2" : ",Normal");
      break;
    case ProbeKind::Thermocouple:
      description.append(setup.rjc() == Rjc::Internal ? ",Internal,N/A" : ",None,N/A");
      break;
    case ProbeKind::Thermistor:
      description.append(",500k,N/A");
      break;
    case ProbeKind::Transmitter:
      description.append(",N/A,N/A");
      break;
    default:
      break;
  }
  return true;
}

// A thermocouple voltage compensated for its internal reference junction:
// the measured voltage plus the junction's thermoelectric voltage, which the
// host application works out from the junction temperature and the type.
bool initiateCompensatedVoltage(CommandContext& context) {
  MeasurementSetup& setup = context.setup;
  if (!setup.probeName().starts_with("Type ")) {
    context.reply.append(replies::kVoltageNotValidForProbe);
    return false;
  }
  double junction = 0.0;
  if (!context.instrument.measureRjc(setup.channel(), junction)) {
    context.reply.append(replies::kRjcChannelNotFound);
    return false;
  }
  Text128 request;
  request.setf("%.3f,", junction);
  request.append(setup.probeName());
  Text128 answer;
  if (!askHostInto(context, PostboxCommand::VOLTAGE_Q, 0, request.view(), answer)) return false;
  double junctionVoltage = 0.0;
  if (!answerNumber(answer.view(), junctionVoltage)) {
    context.reply.append(replies::kRjcMeasurementFailure);
    return false;
  }
  if (setup.initiate(context.instrument) == Measured::NotMeasurable) {
    context.reply.append(replies::kMeasurementNotValid);
    return false;
  }
  setup.setResult(setup.result() + junctionVoltage);  // after a scanner failure, 0.0 + the junction's voltage
  return true;
}

// A temperature, converted by the host application.
bool initiateTemperature(CommandContext& context) {
  MeasurementSetup& setup = context.setup;
  ProbeKind kind = setup.probeKind();
  if (kind == ProbeKind::Database && !askDatabaseKind(context, hostlink::leadingInteger(setup.probeName()), kind))
    return false;
  Text128 description;
  if (!describeMeasurement(context, kind, description)) return false;
  Text128 answer;
  if (!askHostInto(context, PostboxCommand::TEMPERATURE_Q, 0, description.view(), answer)) return false;
  double temperature = 0.0;
  if (!answerNumber(answer.view(), temperature)) {
    context.reply.append(answer.view());  // the host application's message, with its CR
    return false;
  }
  setup.setResult(temperature);
  return true;
}

}  // namespace

bool initiateMeasurement(CommandContext& context) {
  MeasurementSetup& setup = context.setup;
  const bool remote = context.instrument.hostLink.getRemoteStatus();
  if (setup.function() == Function::Voltage && setup.rjc() != Rjc::None) {
    if (!remote) {
      context.reply.append(replies::kNotInRemoteMode);
      return false;
    }
    return initiateCompensatedVoltage(context);
  }
  if (setup.function() == Function::Temperature) {
    if (setup.probeKind() == ProbeKind::None) {
      context.reply.append(replies::kNoProbeSelected);
      return false;
    }
    // Nothing is posted to the host application outside remote mode.
    if (!remote) {
      context.reply.append(replies::kNotInRemoteMode);
      return false;
    }
    return initiateTemperature(context);
  }
  if (setup.initiate(context.instrument) == Measured::NotMeasurable) {
    context.reply.append(replies::kMeasurementNotValid);
    return false;
  }
  return true;  // also after a scanner failure, which left 0.0
}

void appendResult(CommandContext& context) {
  const double result = context.setup.result();
  switch (context.setup.function()) {
    case Function::Voltage:
      context.reply.appendf("%.8f", result);
      break;
    case Function::Current:
      context.reply.appendf("%.5E", result);
      break;
    case Function::Resistance:
      context.reply.appendf("%.8E", result);
      break;
    case Function::Temperature:
      context.reply.appendf("%.5f", result);
      break;
    default:
      break;
  }
  context.reply.append(replies::kEnd);
}

void initiate(CommandContext& context) { (void)initiateMeasurement(context); }

void fetch(CommandContext& context) { appendResult(context); }

// Repeats until the count is done, or stops before a reading (or error
// text) that would not fit whole in the reply, so that the reply always ends
// in CR; nothing is measured once the reply has no room left. Between two
// readings it stops when the channel's command wait gives up (a stop
// request, a client that has gone).
void read(CommandContext& context) {
  uint32_t count = 1;
  if (GetUnsigned(context.params[0], count) != ParseStatus::Ok) count = 1;
  platform::CommandWait& wait = platform::currentCommandWait();
  // One byte more than a channel's reply can take, to tell a piece that was
  // cut from one that fills the reply exactly.
  char pieceBuffer[1025];
  for (uint32_t i = 0; i < count && !replyFull(context.reply); ++i) {
    if (i > 0 && wait.abandoned()) break;
    // One reading into a buffer of its own, kept only when it fits whole:
    // `room` is the reply's free characters plus one.
    const size_t room = context.reply.capacity() - context.reply.size();
    TextBuffer piece(pieceBuffer, std::min(sizeof pieceBuffer, room + 1));
    piece.clear();
    CommandContext one{context.lock,     context.instrument,  context.setup,  piece,      context.params,
                       context.suffixes, context.suffixCount, context.suffix, context.tag};
    initiateAndFetch(one);
    if (piece.size() >= room) break;
    context.reply.append(piece.view());
  }
}

void measureVoltage(CommandContext& context) {
  const uint32_t suffix = context.suffix;
  if (suffix >= 4 && suffix <= 9) {
    context.reply.append(replies::kChannelDoesNotExist);
    return;
  }
  const std::optional<Rjc> rjc = choiceSetting<Rjc>(context.params[0]);
  if (!rjc) {
    context.reply.append(replies::kRjcFieldNotValid);
    return;
  }
  uint32_t type = 0;
  if (GetChoice(context.params[1], type) != ParseStatus::Ok || type >= std::size(replies::kThermocoupleNames) ||
      (type == 0 && *rjc == Rjc::Internal)) {
    context.reply.append(replies::kThermocoupleTypeNotValid);
    return;
  }
  MeasurementSetup& setup = context.setup;
  setup.setRjc(*rjc);
  setup.setProbeName(replies::kThermocoupleNames[type]);
  setup.setFunction(Function::Voltage);
  if (!setChannel(context, suffixChannel(context))) {
    context.reply.append(replies::kChannelDoesNotExist);
    return;
  }
  initiateAndFetch(context);
}

void measureResistance(CommandContext& context) {
  double ohms = 0.0;
  const std::optional<Excitation> current = choiceSetting<Excitation>(context.params[1]);
  int32_t wires = 0;
  if (GetDouble(context.params[0], ohms) != ParseStatus::Ok || !current ||
      GetSigned(context.params[2], wires) != ParseStatus::Ok) {
    return;
  }
  MeasurementSetup& setup = context.setup;
  uint32_t range = 0;
  if (!rangeCodeFor(ohms, range)) {  // the SENSe:RANGe rule
    context.reply.append(replies::kInvalidRange);
    return;
  }
  setup.setRange(range);
  setup.setRoot2Current(*current == Excitation::Root2);
  setup.setFunction(Function::Resistance);
  if (!setChannel(context, suffixChannel(context))) {
    context.reply.append(replies::kChannelDoesNotExist);
    return;
  }
  if (wires < 0 || !setup.setWires(static_cast<uint32_t>(wires))) {
    context.reply.append(replies::kWiresMustBe3Or4);
    return;
  }
  initiateAndFetch(context);
}

void measureCurrent(CommandContext& context) {
  context.setup.setFunction(Function::Current);
  (void)setChannel(context, 3);  // an internal channel is always accepted
  (void)initiateMeasurement(context);
  appendResult(context);
}

void measureRjc(CommandContext& context) {
  int32_t channel = 0;
  if (GetSigned(context.params[0], channel) != ParseStatus::Ok) return;
  double celsius = 0.0;
  if (!context.instrument.measureRjc(channel, celsius)) {
    context.reply.append(replies::kRjcChannelNotFound);
  } else if (channel == 3) {
    context.reply.append(replies::kRjcNotOnChannel3);
  } else {
    appendTemperature(context, celsius);
  }
}

namespace {

// Which of MEASure:TEMPerature's last two parameters a probe takes.
enum class ProbeSettings {
  Prt,           // a range (a number) and an excitation current (a choice)
  Thermocouple,  // a junction mode (a choice), and no fourth
  None,          // a database thermistor or 4-20 mA transmitter
};

bool present(const ParamValue& param) {
  ParamType type = ParamType::None;
  uint32_t signs = 0;
  (void)GetParamType(param, type, signs);
  return type != ParamType::None;
}

}  // namespace

// The probe is a database index (checked, and its type asked) or a
// designation; the settings it takes are checked before anything is stored.
// The channel, function, units, probe and the probe's settings then stay in
// the setup, whatever the measurement gives.
void measureTemperature(CommandContext& context) {
  hostlink::HostLink& link = context.instrument.hostLink;
  if (!link.getRemoteStatus()) {
    context.reply.append(replies::kNotInRemoteMode);
    return;
  }
  const ParamValue* params = context.params;
  ProbeSettings settings = ProbeSettings::None;
  int32_t index = 0;
  std::optional<ProbeDesignation> designation;
  const bool byIndex = GetSigned(params[0], index) == ParseStatus::Ok;
  if (byIndex) {
    // A negative index is as far outside the database as one above 127.
    if (!link.checkProbeIndex(context.lock, context.reply, static_cast<uint32_t>(index))) return;
    ProbeKind kind = ProbeKind::None;
    if (!askDatabaseKind(context, index, kind)) return;
    if (kind == ProbeKind::Thermistor && present(params[2])) {
      context.reply.append(replies::kTooManyForThermistor);
      return;
    }
    if (kind == ProbeKind::Iec60751) settings = ProbeSettings::Prt;
    if (kind == ProbeKind::Thermocouple) settings = ProbeSettings::Thermocouple;
  } else if ((designation = choiceSetting<ProbeDesignation>(params[0]))) {
    const ProbeDesignationEntry* entry = findProbeDesignation(*designation);
    if (entry == nullptr || entry->probeKind == ProbeKind::None) {
      context.reply.append(replies::kNoneConversionNotValid);
      return;
    }
    settings = entry->probeKind == ProbeKind::Iec60751 ? ProbeSettings::Prt : ProbeSettings::Thermocouple;
  } else {
    context.reply.append(replies::kInvalidProbeSpecifier);
    return;
  }

  double ohms = 0.0;
  std::optional<Excitation> excitation;
  std::optional<Rjc> rjc;
  if (settings == ProbeSettings::Prt) {
    if (GetDouble(params[2], ohms) != ParseStatus::Ok) {
      context.reply.append(replies::kParameter3NotValidForPrt);
      return;
    }
    excitation = choiceSetting<Excitation>(params[3]);
    if (!excitation) {
      context.reply.append(replies::kParameter4NotValidForPrt);
      return;
    }
  } else if (settings == ProbeSettings::Thermocouple) {
    if (present(params[3])) {
      context.reply.append(replies::kTooManyForThermocouple);
      return;
    }
    rjc = choiceSetting<Rjc>(params[2]);
    if (!rjc) {
      context.reply.append(replies::kParameter3NotValidForThermocouple);
      return;
    }
  }

  if (context.suffix == 0 || !setChannel(context, suffixChannel(context))) {
    context.reply.append(replies::kChannelDoesNotExist);
    return;
  }
  MeasurementSetup& setup = context.setup;
  setup.setFunction(Function::Temperature);
  if (const auto units = choiceSetting<Units>(params[1])) setup.setUnits(*units);
  uint32_t probe = 0;
  if (byIndex) {
    if (GetUnsigned(params[0], probe) == ParseStatus::Ok) selectDatabaseProbe(setup, probe);
  } else {
    (void)selectProbeDesignation(setup, *designation);
  }

  if (settings == ProbeSettings::Prt) {
    uint32_t range = 0;
    if (!rangeCodeFor(ohms, range)) {  // the range commands' rule
      context.reply.append(replies::kInvalidRange);
      return;
    }
    setup.setRange(range);
    selectExcitation(setup, *excitation);
    if (!byIndex) (void)setup.setWires(designation == ProbeDesignation::Iec60751ThreeWire ? 3 : 4);
  } else if (settings == ProbeSettings::Thermocouple) {
    setup.setRjc(*rjc);
  }
  initiateAndFetch(context);
}

// The internal channels 1..3 read the instrument's own sensor.
void scannerRjcTemperature(CommandContext& context) {
  double celsius = 0.0;
  if (!context.instrument.measureRjc(suffixChannel(context), celsius)) {
    context.reply.append(replies::kRjcChannelNotFound);
    return;
  }
  appendTemperature(context, celsius);
}

void testCurrent(CommandContext& context) {
  uint32_t polarity = 0;
  if (GetChoice(context.params[0], polarity) != ParseStatus::Ok) return;
  context.reply.appendf("%.8E\r", context.instrument.testCurrent(polarity == kPolarityNegative));
}

// CLEar ends the override (its value is kept); a number forces it.
void force(CommandContext& context) {
  TestOverrides& overrides = context.instrument.testOverrides;
  uint32_t clear = 0;
  double value = 0.0;
  if (GetChoice(context.params[0], clear) == ParseStatus::Ok) {
    context.tag == ForceRjc ? overrides.clearRjc() : overrides.clearResult();
  } else if (GetDouble(context.params[0], value) == ParseStatus::Ok) {
    context.tag == ForceRjc ? overrides.forceRjc(value) : overrides.forceResult(value);
  }
}

void setRjcFiltered(CommandContext& context) {
  uint8_t on = 0;
  if (GetBoolean(context.params[0], on) != ParseStatus::Ok) return;
  context.instrument.testOverrides.setRjcFiltered(on != 0);
}

}  // namespace varnex::measurement
