#include "measurement/MeasurementCommands.h"

#include <iterator>

#include "base/Replies.h"
#include "core/Instrument.h"
#include "measurement/MeasurementSetup.h"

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
  if (initiateMeasurement(context) == 1) appendResult(context);
}

// No room is left in the reply for anything more.
bool replyFull(const TextBuffer& reply) { return reply.size() + 1 >= reply.capacity(); }

// The reference-junction temperature reply of both RJC queries.
void appendTemperature(CommandContext& context, double celsius) { context.reply.appendf("%.3f\r", celsius); }

}  // namespace

int32_t initiateThroughHost(CommandContext& context, HostConversion conversion) {
  (void)conversion;  // both need the Postbox exchange, which is not wired in
  context.reply.append(replies::kRequestFailed);
  return 0;
}

int32_t initiateMeasurement(CommandContext& context) {
  MeasurementSetup& setup = context.setup;
  const bool remote = context.instrument.hostLink.getRemoteStatus();
  if (setup.function() == FunctionVoltage && setup.rjc() != RjcNone) {
    if (!remote) {
      context.reply.append(replies::kNotInRemoteMode);
      return 0;
    }
    return initiateThroughHost(context, HostConversion::CompensatedVoltage);
  }
  if (setup.function() == FunctionTemperature) {
    if (setup.probeKind() == ProbeNone) {
      context.reply.append(replies::kNoProbeSelected);
      return 0;
    }
    // Nothing is posted to the host application outside remote mode.
    if (!remote) {
      context.reply.append(replies::kNotInRemoteMode);
      return 0;
    }
    return initiateThroughHost(context, HostConversion::Temperature);
  }
  if (setup.initiate(context.instrument) == kNotMeasurable) {
    context.reply.append(replies::kMeasurementNotValid);
    return 0;
  }
  return 1;  // also after a scanner failure, which left 0.0
}

void appendResult(CommandContext& context) {
  const double result = context.setup.result();
  switch (context.setup.function()) {
    case FunctionVoltage:
      context.reply.appendf("%.8f", result);
      break;
    case FunctionCurrent:
      context.reply.appendf("%.5E", result);
      break;
    case FunctionResistance:
      context.reply.appendf("%.8E", result);
      break;
    case FunctionTemperature:
      context.reply.appendf("%.5f", result);
      break;
    default:
      break;
  }
  context.reply.append(replies::kEnd);
}

void initiate(CommandContext& context) { (void)initiateMeasurement(context); }

void fetch(CommandContext& context) { appendResult(context); }

// Repeats until the count is done or the reply has no room left: a reading
// that could not be delivered is not measured.
void read(CommandContext& context) {
  uint32_t count = 1;
  if (GetUnsigned(context.params[0], count) != ParseStatus::Ok) count = 1;
  for (uint32_t i = 0; i < count && !replyFull(context.reply); ++i) initiateAndFetch(context);
}

void measureVoltage(CommandContext& context) {
  const uint32_t suffix = context.suffix;
  if (suffix >= 4 && suffix <= 9) {
    context.reply.append(replies::kChannelDoesNotExist);
    return;
  }
  uint32_t rjc = 0;
  if (GetChoice(context.params[0], rjc) != ParseStatus::Ok) {
    context.reply.append(replies::kRjcFieldNotValid);
    return;
  }
  uint32_t type = 0;
  if (GetChoice(context.params[1], type) != ParseStatus::Ok || type >= std::size(replies::kThermocoupleNames) ||
      (type == 0 && rjc == RjcInternal)) {
    context.reply.append(replies::kThermocoupleTypeNotValid);
    return;
  }
  MeasurementSetup& setup = context.setup;
  setup.setRjc(rjc == RjcInternal ? RjcInternal : RjcNone);
  setup.setProbeName(replies::kThermocoupleNames[type]);
  setup.setFunction(FunctionVoltage);
  if (!setChannel(context, suffixChannel(context))) {
    context.reply.append(replies::kChannelDoesNotExist);
    return;
  }
  initiateAndFetch(context);
}

void measureResistance(CommandContext& context) {
  double ohms = 0.0;
  uint32_t current = 0;
  int32_t wires = 0;
  if (GetDouble(context.params[0], ohms) != ParseStatus::Ok || GetChoice(context.params[1], current) != ParseStatus::Ok ||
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
  setup.setRoot2Current(current == ExcitationRoot2);
  setup.setFunction(FunctionResistance);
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
  context.setup.setFunction(FunctionCurrent);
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
  context.instrument.frontEnd.rjcFiltered.store(on != 0);
}

}  // namespace varnex::measurement
