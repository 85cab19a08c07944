#pragma once
// The pieces the host's call tables are made of. A call table holds the
// exports one part of the host calls, as plain function pointers typed as
// the library's export list declares them; the table names its exports once,
// in an X-macro list of names:
//
//   #define VARNEX_SOME_CALLS(X) X(GetID) X(GetRemoteStatus)
//   struct SomeCalls {
//     VARNEX_SOME_CALLS(VARNEX_CALL_FIELD)
//     VARNEX_CALL_TABLE_FROM(SomeCalls, VARNEX_SOME_CALLS)
//   };
//
// A list entry may carry more arguments after the name (LibraryCalls says
// which calls it needs); these macros look at the name only.

#include <cstddef>
#include <cstdint>
#include <string>

#include "MeasurementSystem.h"

namespace varnex::host::exportTypes {

// One pointer type per export of the list, named as the export.
#define VARNEX_EXPORT_FUNCTION(result, name, parameters) using name = result(*) parameters;
#include "exports/Exports.def"

}  // namespace varnex::host::exportTypes

namespace varnex::host {

// The text that an export writing into a caller's buffer (GetID,
// GetCalIdentification, GetPasswordRecoveryKey) leaves in one of N bytes:
// `call` gets the buffer, its capacity and `arguments`, and the text ends
// inside the buffer whatever the export wrote.
template <size_t N, class Call, class... Arguments>
std::string exportText(Call call, Arguments... arguments) {
  char buffer[N] = {};
  const uint32_t capacity = N;
  call(buffer, &capacity, arguments...);
  buffer[N - 1] = '\0';
  return buffer;
}

// The identification GetID writes into N bytes, without its line end.
template <size_t N>
std::string identificationText(exportTypes::GetID getId) {
  std::string text = exportText<N>(getId);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace varnex::host

// The table's pointer to the export `name`, null until filled.
#define VARNEX_CALL_FIELD(name, ...) ::varnex::host::exportTypes::name name = nullptr;

#define VARNEX_CALL_COPY_(name, ...) table.name = source.name;

// Declares `static Table from(const Source&)`: the table's pointers taken
// from a table that holds them by the same names (the loaded library's
// Exports, or a fake's).
#define VARNEX_CALL_TABLE_FROM(Table, LIST) \
  template <class Source>                   \
  static Table from(const Source& source) { \
    Table table;                            \
    LIST(VARNEX_CALL_COPY_)                 \
    return table;                           \
  }
