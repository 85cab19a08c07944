#include "scpi/Dispatcher.h"

#include <iterator>
#include <string_view>

#include "base/Replies.h"

namespace varnex::scpi {

platform::Mutex& GetCommandLock() {
  // Built once, also when several channel threads make the first call
  // together; never destroyed.
  static platform::Mutex* const lock = new platform::Mutex();
  return *lock;
}

namespace {

// --- Parse status texts ----------------------------------------------------

struct StatusText {
  ParseStatus status;
  std::string_view text;  // a literal: terminated after its last character
};
constexpr StatusText kStatusTexts[] = {
    {ParseStatus::TooManySuffixes, replies::kTooManySuffixes},
    {ParseStatus::InvalidSuffix, replies::kInvalidSuffix},
    {ParseStatus::InvalidList, replies::kInvalidList},
    {ParseStatus::InvalidDimension, replies::kInvalidDimension},
    {ParseStatus::NumberTooLarge, replies::kNumberTooLarge},
    {ParseStatus::InvalidUnits, replies::kInvalidUnits},
    {ParseStatus::InvalidType, replies::kInvalidType},
    {ParseStatus::WrongParamCount, replies::kWrongParamCount},
    {ParseStatus::UnmatchedQuote, replies::kUnmatchedQuote},
    {ParseStatus::UnmatchedBracket, replies::kUnmatchedBracket},
    {ParseStatus::UnknownCommand, replies::kUnknownCommand},
};

// A header pattern, count check and parameter parse of one row.
ParseStatus TryEntry(const CommandSet& commands, uint32_t entry, const char* header, uint32_t headerLength,
                     const char* paramText, uint32_t paramLength, uint8_t paramCount, ParamValue* params,
                     uint8_t& suffixCount, uint32_t* suffixes) {
  const CommandRow& command = commands.rows[entry];
  suffixCount = 0;
  ParseStatus status =
      MatchPattern(command.pattern, commands.patternLength(entry), header, headerLength, suffixes, suffixCount);
  if (status == ParseStatus::Ok) status = CheckParamCount(command.slots, paramCount);
  if (status == ParseStatus::Ok) {
    status = ParseParams(command.slots, paramText, paramLength, params, suffixes, suffixCount);
  }
  return status;
}

// The resolution of ParseCommand over `count` candidate rows (nullptr:
// every row in index order).
ParseStatus Resolve(const CommandSet& commands, const uint8_t* candidates, uint32_t count, const char* text,
                    uint32_t length, uint8_t& commandIndex, ParamValue* params, uint8_t& suffixCount,
                    uint32_t* suffixes) {
  if (length > 0 && text[0] == ':') {
    ++text;
    --length;
  }
  uint32_t headerLength = 0;
  while (headerLength < length && text[headerLength] != '\0' && !IsWhiteSpace(text[headerLength])) ++headerLength;
  const char* paramText = text + headerLength;
  const uint32_t paramLength = length - headerLength;
  const uint8_t paramCount = CountParams(paramText, paramLength);

  ParseStatus running = ParseStatus::UnknownCommand;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t entry = candidates != nullptr ? candidates[k] : k;
    uint8_t entrySuffixes = 0;
    const ParseStatus status = TryEntry(commands, entry, text, headerLength, paramText, paramLength, paramCount, params,
                                        entrySuffixes, suffixes);
    if (status == ParseStatus::Ok) {
      commandIndex = static_cast<uint8_t>(entry);
      suffixCount = entrySuffixes;
      return ParseStatus::Ok;
    }
    if (status < running) running = status;
  }
  return running;
}

// A command reaching this many bytes ends the line.
constexpr uint32_t kCommandLimit = 256;

}  // namespace

ParseStatus ParseCommand(const CommandSet& commands, const char* text, uint32_t length, uint8_t& commandIndex,
                         ParamValue* params, uint8_t& suffixCount, uint32_t* suffixes) {
  const char* header = text;
  uint32_t headerLength = length;
  if (headerLength > 0 && header[0] == ':') {
    ++header;
    --headerLength;
  }
  const CandidateList candidates = commands.candidatesFor(header, headerLength);
  return Resolve(commands, candidates.entries, candidates.count, text, length, commandIndex, params, suffixCount,
                 suffixes);
}

ParseStatus ParseCommandLinear(const CommandSet& commands, const char* text, uint32_t length, uint8_t& commandIndex,
                               ParamValue* params, uint8_t& suffixCount, uint32_t* suffixes) {
  return Resolve(commands, nullptr, commands.count, text, length, commandIndex, params, suffixCount, suffixes);
}

// Separators: a run of semicolons and white space of any length is skipped
// (the skip is not counted in 8 bits, so 256 or more separators before a
// command are skipped like a shorter run and the command after them is
// processed). The walk stops at the line's NUL and never reads past it.
ParseStatus ParseNextCommand(const CommandSet& commands, const char*& cursor, uint8_t& commandIndex, ParamValue* params,
                             uint8_t& suffixCount, uint32_t* suffixes) {
  const char* command = cursor;
  while (*command == ';' || IsWhiteSpace(*command)) ++command;

  uint32_t length = 0;
  char quote = 0;
  while (command[length] != '\0') {
    const char c = command[length];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == ';') {
      break;
    } else if (IsQuote(c)) {
      quote = c;
    }
    if (++length == kCommandLimit) {
      cursor = command;
      return ParseStatus::EndOfLine;
    }
  }
  if (length == 0) {
    cursor = command;
    return ParseStatus::EndOfLine;
  }
  const ParseStatus status = ParseCommand(commands, command, length, commandIndex, params, suffixCount, suffixes);
  cursor = command + length;
  return status;
}

const char* ParseStatusText(ParseStatus status) {
  if (status == ParseStatus::Ok || status == ParseStatus::EndOfLine) return "";
  for (const StatusText& row : kStatusTexts) {
    if (row.status == status) return row.text.data();
  }
  return kStatusTexts[std::size(kStatusTexts) - 1].text.data();  // the parser produces no other status
}

void DispatchLine(const CommandSet& commands, platform::Mutex& lock, MeasurementSystem& instrument, const char* line,
                  MeasurementSetup& setup, TextBuffer& reply, uint32_t allowedNeeds) {
  // Taken before anything but a command flagged CommandWithoutLock: a parse
  // error, any other row, or the end of a line on which no such command ran
  // (so an empty line passes under the lock as every line did before).
  CommandLock guard(lock);
  const auto holdLock = [&guard] { guard.hold(); };
  if (line == nullptr) {
    holdLock();
    return;
  }
  bool ranWithoutLock = false;
  ParamValue params[kParamSlots];
  uint32_t suffixes[kMaxSuffixes] = {};
  const char* cursor = line;
  for (;;) {
    uint8_t index = 0;
    uint8_t suffixCount = 0;
    const ParseStatus status = ParseNextCommand(commands, cursor, index, params, suffixCount, suffixes);
    if (status == ParseStatus::EndOfLine) {
      if (!ranWithoutLock) holdLock();
      break;
    }
    if (status != ParseStatus::Ok) {
      holdLock();
      reply.append(ParseStatusText(status));
      continue;
    }
    const CommandRow& row = commands.rows[index];
    if ((row.flags & CommandWithoutLock) != 0) {
      ranWithoutLock = true;
    } else {
      holdLock();
    }
    if (row.handler == nullptr || (row.needs & ~allowedNeeds) != 0) continue;
    uint32_t suffix = suffixCount > 0 ? suffixes[0] : 1;
    if ((row.flags & CommandSuffixFromZero) != 0) suffix -= 1;
    CommandContext context{guard, instrument, setup, reply, params, suffixes, suffixCount, suffix, row.tag};
    row.handler(context);
  }
}

}  // namespace varnex::scpi
