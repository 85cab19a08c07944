#pragma once
// The host's answers to the Postbox requests: given the request that the
// library left (command name, probe index, parameter text) it returns the
// response to hand back (the same command name and probe index, and the
// answer text ending in CR). Its only state of its own is the creates in
// progress (below), behind a lock, so it may be called from any thread; the
// polling thread that fetches requests and returns responses through the
// library's exports is separate.
//
// The request of a probe's field (NAME, NAME_Q, ... COEFFICIENT_Q) is found
// in kProbeFields (probedb/ProbeFields.h) and served as the field's kind
// says; the others (COUNT_Q, FIND_PROBE_Q, CREATE_PROBE, DELETE_PROBE,
// CVD_FORM, CVD_FORM_Q, TEMPERATURE_Q, VOLTAGE_Q) each have their own answer.
//
// Answers: a query gets its value ("%d" counts, wires and indices, "%.9g"
// numbers, "%02d/%02d/%04d" dates, the stored texts); FIND_PROBE_Q gets 0
// when no probe has the name; a store that succeeds gets the empty answer,
// a lone CR. A request that cannot be served gets "Error: " and the reason
// (the library replies it to the remote user, for a store as for a query): a
// probe index that is not in the database, a value that does not parse or is
// out of range, a name another probe has, a minimum, maximum or coefficient
// never set, a database failure, an unknown command.
//
// CREATE_PROBE makes the probe whole in one unit, with kNotSpecified as its
// serial number, model and manufacturer. The library's PROBe:CREate then
// finds the probe's index and stores those three texts to it, one exchange
// each, and other channels and the front panel may delete probes between
// these steps, so the index it found may name another probe by the time a
// store arrives. Such a store of the create (SERIAL, MODEL, MANUFACTURER in
// turn, kNotSpecified, to the index the host last answered for the new
// probe's name) is applied only while that index still holds the new probe;
// otherwise it is answered like a store made and changes nothing, since the
// new probe already holds the text. So a create never changes another
// probe.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postbox/Measurer.h"
#include "probedb/ProbeStore.h"

namespace varnex::host {

struct PostboxMessage {
  std::string command;
  int probe = 0;
  std::string parameter;
  bool operator==(const PostboxMessage&) const = default;
};

class ProbeRequests {
 public:
  // The library hands the host at most 63 characters of a command name or
  // parameter (64-byte buffers); it keeps at most 127 of a response.
  static constexpr size_t kRequestTextLimit = 63;
  static constexpr size_t kResponseTextLimit = 127;

  ProbeRequests(ProbeStore& store, Measurer& measurer) : store_(store), measurer_(measurer) {}

  // Longer command names and parameters are cut to kRequestTextLimit first,
  // as the library's export delivers them. The response's command name and
  // probe index are the request's; its parameter holds at most
  // kResponseTextLimit characters and always ends in CR.
  PostboxMessage answer(const PostboxMessage& request);

  // The same for the request as the library's export delivers it: the probe
  // index as one signed byte.
  PostboxMessage answer(std::string_view command, int8_t probe, std::string_view parameter) {
    return answer(PostboxMessage{std::string(command), probe, std::string(parameter)});
  }

 private:
  std::string serve(const PostboxMessage& request);
  // The answer to a SERIAL, MODEL or MANUFACTURER store when it is the next
  // step of the create in progress; nothing when it is not.
  std::optional<std::string> serveCreateStep(const PostboxMessage& request);
  // Reads probe `index`; on failure `why` holds the refusal.
  bool readProbe(int index, Probe& probe, std::string& why);
  // The refusal of a change to probe `index` that failed; for a probe not in
  // the database the one a query of it gets.
  std::string storeFailure(int index, const StoreResult& failure);

  // A probe that a PROBe:CREate is making, from the host's create to the
  // create's last store. Each command channel makes one create at a time; a
  // create that never finishes (its client went away) is forgotten once
  // kCreatesKept newer ones have begun.
  struct CreateInProgress {
    std::string name;
    int index = 0;  // the index last found for the name
    int step = 0;   // 0 SERIAL, 1 MODEL, 2 MANUFACTURER expected next
  };
  static constexpr size_t kCreatesKept = 8;

  ProbeStore& store_;
  Measurer& measurer_;
  std::mutex createMutex_;
  std::vector<CreateInProgress> creates_;  // oldest first; guarded by createMutex_
};

}  // namespace varnex::host
