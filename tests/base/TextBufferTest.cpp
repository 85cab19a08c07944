/*
 * Checks how text is appended, cut and terminated in storage of a fixed size. Each TextBuffer test
 * lays a buffer over the middle 16 bytes of a Guarded block, writes through it, then compares the
 * returned status, the text and the bytes on both sides. The returned value describes one write,
 * whereas `status()` remembers a cut until the text is cleared or assigned anew. The last test
 * checks the same limit on Text128, which is given no outside storage.
 */
#include "base/TextBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace varnex {
namespace {

// A buffer with canaries on both sides proves that nothing is written past it.
struct Guarded {
  char bytes[3 + 16 + 3];
  Guarded() {
    std::memset(bytes, '#', sizeof bytes);
    // Wrapping takes up the text already present, so without this terminator the buffer would
    // start out full, as WrapsUnterminatedBufferAsFull shows.
    bytes[3] = '\0';
  }
  char* data() { return bytes + 3; }
  bool canariesIntact() const {
    // Bytes 3 to 18 belong to the buffer, which leaves 0 to 2 and 19 to 21 as canaries.
    for (int i : {0, 1, 2, 19, 20, 21})
      if (bytes[i] != '#') return false;
    return true;
  }
};

TEST(TextBuffer, AppendWithinCapacityFitsWhole) {
  Guarded g;
  TextBuffer b(g.data(), 16);
  EXPECT_EQ(b.append("abc"), TextFitted);
  EXPECT_EQ(b.append("def"), TextFitted);
  EXPECT_STREQ(g.data(), "abcdef");
  EXPECT_EQ(b.size(), 6u);
  EXPECT_TRUE(g.canariesIntact());
}

TEST(TextBuffer, AppendPastCapacityCutsAndTerminates) {
  Guarded g;
  TextBuffer b(g.data(), 16);
  EXPECT_EQ(b.append("0123456789"), TextFitted);
  EXPECT_EQ(b.append("ABCDEFGHIJ"), TextTruncated);
  EXPECT_STREQ(g.data(), "0123456789ABCDE");  // 15 characters and the terminator
  EXPECT_EQ(b.append("x"), TextTruncated);
  EXPECT_STREQ(g.data(), "0123456789ABCDE");
  EXPECT_TRUE(g.canariesIntact());
}

TEST(TextBuffer, FormattedAppendCutsWithoutOverflow) {
  Guarded g;
  TextBuffer b(g.data(), 16);
  EXPECT_EQ(b.appendf("%i\r", 460), TextFitted);
  EXPECT_STREQ(g.data(), "460\r");
  // "460\r" takes 4 of the 15 characters; 1.42800E-03 is exactly 11 long, so the cut falls just
  // before the bar.
  EXPECT_EQ(b.appendf("%.5E|%s", 0.001428, "tail-that-is-long"), TextTruncated);
  EXPECT_STREQ(g.data(), "460\r1.42800E-03");
  EXPECT_TRUE(g.canariesIntact());
}

TEST(TextBuffer, CutOnceStatusStaysTruncatedUntilCleared) {
  Guarded g;
  TextBuffer b(g.data(), 16);
  EXPECT_EQ(b.append("0123456789"), TextFitted);
  EXPECT_EQ(b.status(), TextFitted);
  EXPECT_EQ(b.appendf("%s", "ABCDEFGHIJ"), TextTruncated);
  EXPECT_EQ(b.append(""), TextFitted);  // this write fitted; the buffer was still cut
  EXPECT_EQ(b.status(), TextTruncated);
  b.clear();
  EXPECT_EQ(b.status(), TextFitted);
  EXPECT_EQ(b.append("0123456789ABCDEFG"), TextTruncated);
  EXPECT_EQ(b.assign("abc"), TextFitted);  // a new text, with its own status
  EXPECT_EQ(b.status(), TextFitted);
  EXPECT_STREQ(g.data(), "abc");
  EXPECT_TRUE(g.canariesIntact());
}

TEST(TextBuffer, WrapsUnterminatedBufferAsFull) {
  Guarded g;
  std::memset(g.data(), 'z', 16);
  TextBuffer b(g.data(), 16);
  EXPECT_EQ(b.size(), 15u);
  EXPECT_EQ(b.status(), TextTruncated);  // its last character was cut
  EXPECT_EQ(b.append("a"), TextTruncated);
  EXPECT_EQ(g.data()[15], '\0');
  EXPECT_TRUE(g.canariesIntact());
}

TEST(TextBuffer, ZeroCapacityWritesNothing) {
  Guarded g;
  TextBuffer b(g.data(), 0);
  EXPECT_EQ(b.append("a"), TextTruncated);
  // An empty text fits even where there is no room for a terminator.
  EXPECT_EQ(b.append(""), TextFitted);
  EXPECT_EQ(b.status(), TextTruncated);
  EXPECT_EQ(g.data()[0], '\0');
  EXPECT_TRUE(g.canariesIntact());
}

TEST(FixedText, LongTextKeeps127Characters) {
  Text128 t;
  std::string longText(200, 'q');
  EXPECT_EQ(t.set(longText), TextTruncated);
  EXPECT_EQ(t.view(), std::string(127, 'q'));
  EXPECT_EQ(t.set(std::string(127, 'r')), TextFitted);
  EXPECT_EQ(t.size(), 127u);
}

}  // namespace
}  // namespace varnex
