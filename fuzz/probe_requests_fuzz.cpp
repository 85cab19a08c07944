// The host's answers to Postbox requests on arbitrary request sequences,
// served twice: from a probe database in memory and from one in an SQLite
// file (in memory, no disk). Both must answer every request alike and hold
// the same probes afterwards; a disagreement aborts.
//
// Input: requests one after another, each a code byte (taken modulo the
// number of request codes), a probe byte (a signed index, as the library's
// export delivers it) and a parameter that runs up to the next LF or the end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "postbox/Measurer.h"
#include "postbox/PostboxCommands.h"
#include "postbox/ProbeRequests.h"
#include "probedb/MemoryProbeStore.h"
#include "probedb/SqliteProbeStore.h"

namespace {

using namespace varnex::host;

constexpr size_t kMaxRequests = 64;
constexpr uint32_t kCodes = kPostboxCommandNames.size();

// A database with one probe of every conversion and a few coefficients, so
// that short inputs reach queries and stores of existing probes.
void seed(ProbeStore& store) {
  int index = 0;
  for (size_t i = 0; i < 3; ++i) {
    Probe p = newCommandProbe("P" + std::to_string(i + 1));
    changeConversion(p, kConversionNames[i * 7 % kConversionNames.size()]);
    p.coefficients[i + 1] = 0.5 * static_cast<double>(i);
    if (!store.create(p, index).ok()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryProbeStore memory;
  SqliteOpenResult opened = SqliteProbeStore::open(":memory:");
  if (!opened.store) __builtin_trap();
  SqliteProbeStore& sqlite = *opened.store;
  seed(memory);
  seed(sqlite);
  UnavailableMeasurer measurer;
  ProbeRequests fromMemory{memory, measurer};
  ProbeRequests fromSqlite{sqlite, measurer};

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  for (size_t n = 0; n < kMaxRequests && at + 2 <= input.size(); ++n) {
    const uint32_t code = static_cast<uint8_t>(input[at]) % kCodes;
    const auto probe = static_cast<int8_t>(input[at + 1]);
    at += 2;
    size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view parameter = input.substr(at, end - at);
    at = end + 1;

    const std::string_view command = postboxCommandName(static_cast<PostboxCommand>(code));
    const PostboxMessage a = fromMemory.answer(command, probe, parameter);
    const PostboxMessage b = fromSqlite.answer(command, probe, parameter);
    if (a != b) __builtin_trap();
    if (a.parameter.empty() || a.parameter.back() != '\r' || a.parameter.size() > ProbeRequests::kResponseTextLimit)
      __builtin_trap();
  }

  int count = 0;
  int countToo = -1;
  if (!memory.count(count).ok() || !sqlite.count(countToo).ok() || count != countToo) __builtin_trap();
  for (int index = 1; index <= count; ++index) {
    Probe p, q;
    if (!memory.read(index, p).ok() || !sqlite.read(index, q).ok() || p != q) __builtin_trap();
  }
  CvdForm form = CvdForm::Abc, formToo = CvdForm::Abd;
  if (!memory.cvdForm(form).ok() || !sqlite.cvdForm(formToo).ok() || form != formToo) __builtin_trap();
  return 0;
}
