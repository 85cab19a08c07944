// The library's dynamic symbol table holds the plain C names of the export
// list and nothing else (no C++ names, no standard-library template
// instances), and the public header declares exactly the exports of the list.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "MeasurementSystem.h"

namespace {

const std::set<std::string> kExportList = {
#define VARNEX_EXPORT_FUNCTION(result, name, parameters) #name,
#include "exports/Exports.def"
};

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

// The names of the functions the public header declares with VARNEX_EXPORT.
std::set<std::string> declaredExports(const char* header) {
  std::ifstream in(header);
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  static const std::regex prototype(
      R"(\nVARNEX_EXPORT\s+[A-Za-z_][A-Za-z0-9_]*\s*\**\s*([A-Za-z_][A-Za-z0-9_]*)\s*\()");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), prototype); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

TEST(ExportedSymbols, AreExactlyTheExportList) {
  ASSERT_FALSE(kExportList.empty());
  const std::set<std::string> actual = definedDynamicSymbols(VARNEX_LIBRARY_FILE);
  ASSERT_FALSE(actual.empty()) << "could not read the symbols of " << VARNEX_LIBRARY_FILE;
  for (const auto& name : kExportList) EXPECT_TRUE(actual.count(name)) << "missing export " << name;
  for (const auto& name : actual) EXPECT_TRUE(kExportList.count(name)) << "unexpected symbol " << name;
}

TEST(ExportedSymbols, PublicHeaderDeclaresExactlyTheExportList) {
  const std::set<std::string> declared = declaredExports(VARNEX_PUBLIC_HEADER);
  ASSERT_FALSE(declared.empty()) << "could not read " << VARNEX_PUBLIC_HEADER;
  for (const auto& name : kExportList) EXPECT_TRUE(declared.count(name)) << "not declared: " << name;
  for (const auto& name : declared) EXPECT_TRUE(kExportList.count(name)) << "declared but not listed: " << name;
}

}  // namespace
