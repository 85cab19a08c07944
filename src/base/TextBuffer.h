#pragma once
// Bounded text in buffers the instrument does not size itself: the channels'
// reply buffers, the host application's buffers and the fixed 128-byte text
// fields. Every write goes through one clamp: the text always stays
// NUL-terminated inside its capacity, nothing is written past it, and each
// operation says whether it had to cut. A TextBuffer also keeps that answer:
// once anything was cut, status() says so until the text is cleared, so that
// a caller can append several pieces and ask once.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varnex {

// Result of a bounded write: 0 when the whole text fitted, 80 when it was cut
// (the value the instrument has always reported for a cut text).
enum TextStatus : int32_t { TextFitted = 0, TextTruncated = 80 };

// A view over a caller-owned character buffer of `capacity` bytes that holds
// a NUL-terminated text. Appends go after the text already there.
class TextBuffer {
 public:
  // Wraps an existing buffer. The buffer must hold a terminated text within
  // its capacity; a buffer with no terminator inside the capacity is treated
  // as full (nothing more can be appended, and the last byte is made NUL:
  // its status starts as TextTruncated).
  TextBuffer(char* data, size_t capacity) noexcept;

  // Appends `text`, cutting it at the capacity.
  TextStatus append(std::string_view text) noexcept;
  TextStatus append(char c) noexcept { return append(std::string_view(&c, 1)); }
  // printf-style append, cut at the capacity.
  TextStatus appendf(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
  TextStatus vappendf(const char* format, va_list args) noexcept __attribute__((format(printf, 2, 0)));
  // Replaces the text; the status is then that of the new text.
  TextStatus assign(std::string_view text) noexcept;
  // Empties the text and sets the status back to TextFitted.
  void clear() noexcept;

  // TextTruncated when any write since the buffer was wrapped or last
  // cleared had to cut, TextFitted otherwise.
  TextStatus status() const noexcept { return status_; }

  size_t size() const noexcept { return length_; }
  size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return length_ == 0; }
  const char* c_str() const noexcept { return capacity_ == 0 ? "" : data_; }
  char* data() noexcept { return data_; }
  std::string_view view() const noexcept { return std::string_view(c_str(), length_); }

 private:
  char* data_;
  size_t capacity_;
  size_t length_;
  TextStatus status_ = TextFitted;

  // Records the result of a write in the status; returns it.
  TextStatus note(TextStatus result) noexcept;
};

// A fixed text field of N bytes (N - 1 characters and the terminator).
template <size_t N>
struct FixedText {
  static_assert(N > 0);
  char data[N] = {};

  TextBuffer buffer() noexcept { return TextBuffer(data, N); }
  TextStatus set(std::string_view text) noexcept { return buffer().assign(text); }
  TextStatus append(std::string_view text) noexcept { return buffer().append(text); }
  TextStatus setf(const char* format, ...) noexcept __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    TextBuffer b(data, N);
    b.clear();
    TextStatus s = b.vappendf(format, args);
    va_end(args);
    return s;
  }
  void clear() noexcept { data[0] = '\0'; }
  const char* c_str() const noexcept { return data; }
  std::string_view view() const noexcept;
  size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return data[0] == '\0'; }
};

template <size_t N>
std::string_view FixedText<N>::view() const noexcept {
  size_t n = 0;
  while (n < N && data[n] != '\0') ++n;
  return std::string_view(data, n);
}

// The instrument's text field: at most 127 characters.
using Text128 = FixedText<128>;

// Truncating copy of `text` into `out` of `capacity` bytes; the copy is always
// terminated. Returns TextFitted or TextTruncated.
TextStatus copyText(char* out, size_t capacity, std::string_view text) noexcept;

}  // namespace varnex
