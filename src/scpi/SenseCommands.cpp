/*
 * Carries remote SENSe commands between the parsed parameter record and the measurement setup. A
 * setter reads params[0] through the accessor for its type and stores the result in context.setup;
 * a query turns the stored value back into reply text. When no accessor accepts the parameter, the
 * setter returns without a reply and leaves the setup as it was. Channel, range and wires also
 * answer with an error text when a number parses but is refused.
 */
#include "scpi/SenseCommands.h"

#include <cstdint>
#include <iterator>
#include <string_view>

#include "core/MeasurementSetup.h"
#include "core/MeasurementSystem.h"

namespace varnex::scpi::sense {
namespace {

constexpr const char* kChannelError = "Error: Channel does not exist\r";
constexpr const char* kRangeError = "Error: Invalid range\r";
constexpr const char* kWiresError = "Error: Wires must be 3 or 4\r";
constexpr const char* kUndefined = "UNDEFINED\r";

// Indexed by the stored function code, so the order of the texts must match the codes setFunction
// stores: code 2 reads back as RESISTANCE. Each text carries its own CR because appendByCode adds
// none.
constexpr const char* kFunctionReplies[] = {"VOLTAGE\r", "CURRENT\r", "RESISTANCE\r", "TEMPERATURE\r"};
constexpr const char* kUnitsReplies[] = {"K\r", "C\r", "F\r"};
constexpr const char* kRjcReplies[] = {"None\r", "Internal\r"};

// SENSe:RANGe picks code 0 up to its upper value, code 1 up to its upper
// value, and the highest code for anything else below this limit.
constexpr double kRangeValueLimit = 500000.000000001;
// selectRange never yields codes 2 to 4: a value just above kRangeUpperOhms[1] already gets this
// one.
constexpr uint32_t kHighestRange = 5;

// The model text whose milliampere family runs at half the usual current.
constexpr std::string_view kHalfCurrentModel = "Varnex(0.5)";

// What SENSe:PROBe stores for each alternative of ProbeOrIndexChoice, in
// the order of its alternatives.
struct ProbeDesignation {
  const char* probeName;
  uint32_t probeKind;
};
// setProbe uses the choice value as the index, so a row moved here alone would store another
// probe's name and kind.
constexpr ProbeDesignation kProbeDesignations[] = {
    {"None", ProbeNone},
    {"IEC60751(3-Wire)", ProbeIec60751},
    {"IEC60751(4-Wire)", ProbeIec60751},
    {"Type B", ProbeThermocouple},
    {"Type E", ProbeThermocouple},
    {"Type J", ProbeThermocouple},
    {"Type K", ProbeThermocouple},
    {"Type L", ProbeThermocouple},
    {"Type N", ProbeThermocouple},
    {"Type R", ProbeThermocouple},
    {"Type S", ProbeThermocouple},
    {"Type T", ProbeThermocouple},
    {"Type Au-Pt", ProbeThermocouple},
    {"Type Pt-Pd", ProbeThermocouple},
};

// N is deduced from the table, so the bound follows the number of texts. Code 3 against the three
// units texts gives `otherwise`.
template <size_t N>
void appendByCode(TextBuffer& reply, const char* const (&texts)[N], uint32_t code, const char* otherwise) {
  reply.append(code < N ? texts[code] : otherwise);
}

}  // namespace

void setFunction(CommandContext& context) {
  uint8_t index = 0;
  if (GetChoice(context.params[0], index) != ParseStatus::Ok) return;
  context.setup.setFunction(index);
}

void functionQuery(CommandContext& context) {
  appendByCode(context.reply, kFunctionReplies, context.setup.function(), kUndefined);
}

void setUnits(CommandContext& context) {
  uint8_t index = 0;
  if (GetChoice(context.params[0], index) != ParseStatus::Ok) return;
  context.setup.setUnits(index);
}

void unitsQuery(CommandContext& context) {
  appendByCode(context.reply, kUnitsReplies, context.setup.units(), kUndefined);
}

void setChannel(CommandContext& context) {
  int32_t channel = 0;
  if (GetSigned(context.params[0], channel) != ParseStatus::Ok) return;
  // Zero and negative numbers are refused before setChannel is called; a positive number it
  // rejects gets the same reply.
  if (channel <= 0 || !context.setup.setChannel(channel)) context.reply.append(kChannelError);
}

void channelQuery(CommandContext& context) { context.reply.appendf("%i\r", context.setup.channel()); }

bool selectRange(double ohms, uint32_t& code) {
  // The comparisons are negated because every comparison with NaN is false: !(ohms > 0.0) then
  // holds and NaN is refused, while ohms <= 0.0 would let it through.
  if (!(ohms > 0.0) || !(ohms < kRangeValueLimit)) return false;
  // Upper values are inclusive: 115 ohms gives code 0, 116 gives code 1 and 461 gives code 5.
  if (ohms <= kRangeUpperOhms[0]) {
    code = 0;
  } else if (ohms <= kRangeUpperOhms[1]) {
    code = 1;
  } else {
    code = kHighestRange;
  }
  return true;
}

void setRange(CommandContext& context) {
  double ohms = 0.0;
  if (GetDouble(context.params[0], ohms) != ParseStatus::Ok) return;
  uint32_t code = 0;
  if (!selectRange(ohms, code)) {
    context.reply.append(kRangeError);
    return;
  }
  context.setup.setRange(code);
}

// A code outside the range table (only the host application's unchecked
// SetRange can store one) replies "UNDEFINED".
void rangeQuery(CommandContext& context) {
  const uint32_t range = context.setup.range();
  if (range >= std::size(kRangeUpperOhms)) {
    context.reply.append(kUndefined);
    return;
  }
  // The cast drops any fraction, so the reply is in whole ohms.
  context.reply.appendf("%i\r", static_cast<int>(kRangeUpperOhms[range]));
}

void setWires(CommandContext& context) {
  int32_t wires = 0;
  if (GetSigned(context.params[0], wires) != ParseStatus::Ok) return;
  // The sign is tested before the cast, which would turn -1 into 4294967295.
  if (wires < 0 || !context.setup.setWires(static_cast<uint32_t>(wires))) context.reply.append(kWiresError);
}

void wiresQuery(CommandContext& context) { context.reply.appendf("%i\r", static_cast<int>(context.setup.wires())); }

void setCurrent(CommandContext& context) {
  uint8_t index = 0;
  if (GetChoice(context.params[0], index) != ParseStatus::Ok) return;
  if (index == 0) context.setup.setRoot2Current(false);
  if (index == 1) context.setup.setRoot2Current(true);
  // index 2 (THERmistor) changes nothing
}

// Codes 0 to 2 are the milliampere family; every other code (3 to 5, and
// codes outside the range table) is the microampere family.
double excitationCurrent(uint32_t range, bool root2Current) {
  // Tested before the model, so a code above 2 reports 2 microamperes whatever the model text and
  // the root-2 setting.
  if (range > 2) return 0.000002;
  if (MeasurementSystem::instance().calibration.model() == kHalfCurrentModel) return root2Current ? 0.000714 : 0.0005;
  return root2Current ? 0.001428 : 0.001;
}

void currentQuery(CommandContext& context) {
  // Five decimals in exponent form: 0.001428 is sent as 1.42800E-03.
  context.reply.appendf("%.5E\r", excitationCurrent(context.setup.range(), context.setup.root2Current()));
}

void setProbe(CommandContext& context) {
  const ParamValue& param = context.params[0];
  uint8_t index = 0;
  // The parameter is either a keyword or a number. A failed GetChoice is therefore no error yet,
  // only the sign to try it as a number.
  if (GetChoice(param, index) == ParseStatus::Ok) {
    if (index >= std::size(kProbeDesignations)) return;
    context.setup.setProbeKind(kProbeDesignations[index].probeKind);
    context.setup.setProbeName(kProbeDesignations[index].probeName);
    return;
  }
  uint32_t probe = 0;
  if (GetUnsigned(param, probe) != ParseStatus::Ok) return;
  Text128 name;
  // A numeric probe is kept as decimal text, so 12 becomes the name "12" and probeQuery sends that
  // back; the kind ProbeDatabase tells it from the fixed designations.
  name.setf("%u", probe);
  context.setup.setProbeName(name.view());
  context.setup.setProbeKind(ProbeDatabase);
}

void probeQuery(CommandContext& context) { context.reply.append(context.setup.probeName()); }

void setRjc(CommandContext& context) {
  uint8_t index = 0;
  if (GetChoice(context.params[0], index) != ParseStatus::Ok) return;
  context.setup.setRjc(index);
}

// The fallback is spelled differently from kUndefined, which matters to a client that compares
// replies exactly.
void rjcQuery(CommandContext& context) { appendByCode(context.reply, kRjcReplies, context.setup.rjc(), "Undefined\r"); }

}  // namespace varnex::scpi::sense
