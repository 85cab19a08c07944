/*
 * Adds text to a caller's character buffer without passing its end. The constructor finds the
 * current length once, and later writes continue from that stored length. append and vappendf do
 * the clamping, the other writers go through them, and a cut stays in the status until clear.
 */
#include "base/TextBuffer.h"

#include <cstdio>
#include <cstring>

namespace varnex {

TextBuffer::TextBuffer(char* data, size_t capacity) noexcept : data_(data), capacity_(capacity), length_(0) {
  if (capacity_ == 0 || data_ == nullptr) {
    capacity_ = 0;
    return;
  }
  const void* end = std::memchr(data_, '\0', capacity_);
  if (end == nullptr) {
    data_[capacity_ - 1] = '\0';
    length_ = capacity_ - 1;
    status_ = TextTruncated;
  } else {
    length_ = static_cast<size_t>(static_cast<const char*>(end) - data_);
  }
}

TextStatus TextBuffer::note(TextStatus result) noexcept {
  if (result != TextFitted) status_ = TextTruncated;
  return result;
}

TextStatus TextBuffer::append(std::string_view text) noexcept {
  if (capacity_ == 0) return note(text.empty() ? TextFitted : TextTruncated);
  // One byte stays reserved for the terminator: with capacity 8 and 5 characters held, room is 2,
  // so appending "abc" adds "ab" and reports a cut.
  const size_t room = capacity_ - 1 - length_;
  const size_t n = text.size() < room ? text.size() : room;
  if (n > 0) std::memmove(data_ + length_, text.data(), n);
  length_ += n;
  data_[length_] = '\0';
  return note(n == text.size() ? TextFitted : TextTruncated);
}

TextStatus TextBuffer::vappendf(const char* format, va_list args) noexcept {
  if (capacity_ == 0) return note(TextTruncated);
  const size_t room = capacity_ - length_;  // includes the terminator
  const int written = std::vsnprintf(data_ + length_, room, format, args);
  if (written < 0) {
    data_[length_] = '\0';
    return note(TextTruncated);
  }
  // vsnprintf returns the length the whole text needed, so equality already means a cut: with room
  // 4, "abcd" returns 4 but only "abc" is stored.
  if (static_cast<size_t>(written) >= room) {
    length_ = capacity_ - 1;
    return note(TextTruncated);
  }
  length_ += static_cast<size_t>(written);
  return TextFitted;
}

TextStatus TextBuffer::appendf(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  TextStatus s = vappendf(format, args);
  va_end(args);
  return s;
}

TextStatus TextBuffer::assign(std::string_view text) noexcept {
  clear();
  return append(text);
}

void TextBuffer::clear() noexcept {
  length_ = 0;
  status_ = TextFitted;
  if (capacity_ > 0) data_[0] = '\0';
}

TextStatus copyText(char* out, size_t capacity, std::string_view text) noexcept {
  if (out == nullptr || capacity == 0) return text.empty() ? TextFitted : TextTruncated;
  // Without this the constructor would measure the old contents of out, and the copy would land
  // after them.
  out[0] = '\0';
  return TextBuffer(out, capacity).append(text);
}

}  // namespace varnex
