/*
 * Runs a periodic measuring loop on a thread of its own. Each pass walks the configured channels:
 * it waits while a remote client is active, measures, then reports and stores the reading, and
 * after the last channel it sleeps until one period after the pass began. The loop's lock is
 * released around the remote check and the measuring, so a stop request can be set meanwhile and
 * is seen before the next channel. The text helpers turn a channel list into the configuration
 * that the loop walks.
 */
#include "postbox/MeasurementCycle.h"

#include <algorithm>
#include <charconv>

#include "platform/StandardOutput.h"
#include "postbox/MeasurementDescription.h"

namespace varnex::host {

namespace {

bool isDecimal(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A database index in decimal, 1 to kMaxProbes; 0 for any other text.
int databaseIndexOf(std::string_view text) {
  int index = 0;
  // The digit test is needed besides from_chars, which would read "12x" as 12 and accept a minus
  // sign. Digits too large for an int give an error code and so 0 as well.
  if (!isDecimal(text) || std::from_chars(text.data(), text.data() + text.size(), index).ec != std::errc() ||
      index < 1 || index > kMaxProbes)
    return 0;
  return index;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// How long the cycle sleeps between looks at a remote client.
constexpr std::chrono::milliseconds kGiveWayPoll{5};

}  // namespace

// An index is printed from its number, not its text, so "007" becomes "probe 7".
std::string probeLabel(std::string_view probe) {
  if (const int index = databaseIndexOf(probe); index != 0) return "probe " + std::to_string(index);
  return std::string(probe);
}

CycleChannel defaultCycleChannel(int32_t channel) {
  CycleChannel c;
  c.channel = channel;
  if (channel == 2)
    c.probe = "Type K";
  else if (channel == HostSetup::kCurrentChannel)
    c.probe = std::string(kLoopCurrentProbe);
  else
    c.probe = "IEC60751(4-Wire)";
  return c;
}

// Works through the list entry by entry. "1, 2=Type J" gives channel 1 with its default probe and
// channel 2 with "Type J". A comma with nothing after it, as in "1,", leaves an empty entry, which
// is refused as no channel number.
std::optional<std::vector<CycleChannel>> parseCycleChannels(std::string_view list, std::string& error) {
  std::vector<CycleChannel> channels;
  list = trimmed(list);
  if (list.empty()) return channels;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string_view entry =
        trimmed(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    const size_t equals = entry.find('=');
    // Without '=' the position is npos, and the substring is then the whole entry.
    const std::string_view number = trimmed(entry.substr(0, equals));
    int32_t channel = 0;
    if (!isDecimal(number) ||
        std::from_chars(number.data(), number.data() + number.size(), channel).ec != std::errc() || channel < 1 ||
        channel > 99) {
      error = "cycle channel '" + printableText(number) + "' is not a channel number";
      return std::nullopt;
    }
    // Numbers are compared, not texts, so "1,01" counts as naming channel 1 twice.
    for (const CycleChannel& c : channels)
      if (c.channel == channel) {
        error = "cycle channel " + std::to_string(channel) + " named twice";
        return std::nullopt;
      }
    CycleChannel c = defaultCycleChannel(channel);
    if (equals != std::string_view::npos) {
      const std::string_view probe = trimmed(entry.substr(equals + 1));
      // The probe text is only checked here and stored as written; measureChannel sorts it into
      // the same three kinds again, so both must accept the same texts.
      if (databaseIndexOf(probe) == 0 && !designationOf(probe) && probe != kLoopCurrentProbe) {
        error = "cycle probe '" + printableText(probe) + "' is neither a designation nor a database index";
        return std::nullopt;
      }
      c.probe = std::string(probe);
    }
    channels.push_back(std::move(c));
    if (comma == std::string_view::npos) return channels;
    start = comma + 1;
  }
}

MeasurementCycle::MeasurementCycle(CycleContext context, std::vector<CycleChannel> channels,
                                   std::chrono::nanoseconds period, std::optional<std::chrono::nanoseconds> remoteQuiet)
    : context_(context), channels_(std::move(channels)), period_(period), remoteQuiet_(remoteQuiet.value_or(period)) {}

bool MeasurementCycle::start() {
  if (channels_.empty()) return false;
  return loop_.start([this](LoopThread::Lock& lock) { run(lock); });
}

void MeasurementCycle::stop() { loop_.stop(); }

// A request being answered counts whatever the remote mode is. Otherwise remote mode must be on
// and a measurement served recently: with remoteQuiet_ at 2 s, one served 1.5 s ago gives true,
// one served 2 s ago or none at all gives false.
bool MeasurementCycle::remoteMeasuring() const {
  const PostboxServer* server = context_.server;
  if (server == nullptr) return false;
  if (server->serving()) return true;
  if (context_.calls.GetRemoteStatus() == 0) return false;
  std::optional<std::chrono::steady_clock::time_point> last = server->lastMeasurementServed();
  return last && std::chrono::steady_clock::now() - *last < remoteQuiet_;
}

// Enters and returns with the lock held, but drops it for remoteMeasuring(), which calls into the
// server and the library, so that stop() need not wait for those calls.
bool MeasurementCycle::giveWay(LoopThread::Lock& lock) {
  while (!loop_.stopRequested(lock)) {
    lock.unlock();
    const bool remote = remoteMeasuring();
    lock.lock();
    if (!remote) break;
    // paused_ is still false on the first round only, so a wait of many polls adds one to pauses_.
    if (!paused_.load()) ++pauses_;
    paused_.store(true);
    loop_.waitFor(lock, kGiveWayPoll);
  }
  paused_.store(false);
  return !loop_.stopRequested(lock);
}

Reading MeasurementCycle::measureChannel(const CycleChannel& channel) {
  Reading reading;
  if (channel.probe == kLoopCurrentProbe) {
    // On another channel the loop-current probe gives an error reading without touching the
    // instrument.
    RawReading current = channel.channel == HostSetup::kCurrentChannel
                             ? context_.setup.current()
                             : RawReading{0.0, "Error: the loop current is measured on channel 3, not " +
                                                   std::to_string(channel.channel)};
    reading.channel = channel.channel;
    reading.value = current.value;
    reading.unit = "mA";
    reading.error = current.error;
    reading.time = std::chrono::system_clock::now();
  } else {
    MeasurementRequest request;
    request.channel = channel.channel;
    request.probe = channel.probe;
    // A database index leaves the type empty, so that the probe's own type is used.
    if (std::optional<Designation> designation = designationOf(channel.probe))
      request.type = designation->type;
    else
      request.databaseIndex = databaseIndexOf(channel.probe);
    request.units = channel.units;
    request.range = channel.range;
    request.root2 = channel.root2;
    request.compensate = channel.compensate;
    reading = context_.measurer.measure(request, context_.probes);
  }
  // Failed readings take this path too, so errors are also reported, kept and logged.
  context_.measurer.report(reading);
  context_.readings.add(reading);
  if (context_.log != nullptr) context_.log->take(reading, probeLabel(channel.probe));
  return reading;
}

// The flag is never cleared, so the message appears at most once in the life of the object, even
// after a restart.
void MeasurementCycle::noteSlowPass(std::chrono::nanoseconds length, bool gaveWay) {
  // A pass that waited for a remote client says nothing of its own length.
  if (slowPassNoted_ || gaveWay || length <= period_) return;
  slowPassNoted_ = true;
  platform::printStandardOutput(
      "varnex-host: one pass of the cycle takes %.3g s, longer than its period of %g s; the cycle runs one pass "
      "after the other\n",
      std::chrono::duration<double>(length).count(), std::chrono::duration<double>(period_).count());
}

void MeasurementCycle::run(LoopThread::Lock& lock) {
  while (!loop_.stopRequested(lock)) {
    const auto passStart = std::chrono::steady_clock::now();
    // pauses_ only grows, so a different value after the pass means that it waited for a remote
    // client.
    const uint64_t pausedBefore = pauses_;
    bool whole = true;
    for (const CycleChannel& channel : channels_) {
      if (!giveWay(lock)) {
        whole = false;
        break;
      }
      lock.unlock();
      measureChannel(channel);
      lock.lock();
    }
    // A pass cut short by a stop request is not counted.
    if (!whole || loop_.stopRequested(lock)) break;
    passes_.fetch_add(1);
    noteSlowPass(std::chrono::steady_clock::now() - passStart, pausedBefore != pauses_);
    // The deadline counts from the start of the pass: with a period of 1 s, a pass of 0.4 s is
    // followed by 0.6 s of sleep, and one of 1.3 s by no sleep. Lost time is not caught up,
    // because the next pass takes a fresh start time.
    loop_.waitUntil(lock, passStart + period_);
  }
}

}  // namespace varnex::host
