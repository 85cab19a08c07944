// The library's dynamic symbol table holds the plain C names of its exports
// and nothing else: no C++ names, no standard-library template instances.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

std::set<std::string> definedDynamicSymbols(const char* library) {
  const std::string command = std::string("nm -D --defined-only --format=posix '") + library + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::set<std::string> names;
  if (pipe == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    const size_t space = text.find(' ');
    if (space == std::string::npos) continue;
    const char type = space + 1 < text.size() ? text[space + 1] : '?';
    if (type == 'A') continue;  // version nodes, not code or data
    names.insert(text.substr(0, space));
  }
  ::pclose(pipe);
  return names;
}

TEST(ExportedSymbols, AreExactlyTheExports) {
  const std::set<std::string> expected = {
      // settings
      "SetUnits", "GetUnits", "SetChannel", "GetChannel", "SetRoot2Current", "GetRoot2Current",
      "SetRange", "GetRange", "SetWires", "GetWires", "GetID",
      // channels
      "StartSerialProcessingA", "StartSerialProcessingB", "StopSerialProcessingA", "StopSerialProcessingB",
      "IsSerialProcessingARunning", "IsSerialProcessingBRunning",
      "StartEthernetProcessing", "StopEthernetProcessing", "IsEthernetProcessingRunning",
      // scanners
      "OrvalinkFind", "OrvalinkCount", "GetScannerSerialNumber", "GetScannerVersion",
  };
  const std::set<std::string> actual = definedDynamicSymbols(VARNEX_LIBRARY_FILE);
  ASSERT_FALSE(actual.empty()) << "could not read the symbols of " << VARNEX_LIBRARY_FILE;
  for (const auto& name : expected) EXPECT_TRUE(actual.count(name)) << "missing export " << name;
  for (const auto& name : actual) EXPECT_TRUE(expected.count(name)) << "unexpected symbol " << name;
}

}  // namespace
