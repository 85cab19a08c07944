#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "calibration/BuildSettings.h"
#include "calibration/CalibrationRecord.h"
#include "support/HashPreimage.h"

namespace varnex {
namespace {

using namespace std::string_literals;

// Digests computed apart from the library (a separate script over the same
// byte sequences, bytes taken as signed).
TEST(PasswordHash, MatchesDigestsComputedIndependently) {
  std::string high;
  for (int b = 0x80; b <= 0xFF; ++b) high.push_back(static_cast<char>(b));
  struct Case {
    std::string text;
    uint32_t digest;
  };
  const Case cases[] = {
      {"", 0x00000000u},        {"a", 0xca2e9442u},    {"Varnex", 0x3d818adbu},
      {"1234", 0xad414afeu},    {"\x7f", 0xeaf3d5c4u}, {"\x80", 0xc31d4e27u},  // -128
      {"\xff", 0xae65a494u},                                                   // -1
      {"caf\xe9", 0xcdc7b50fu}, {high, 0x92924e84u},                           // every byte 0x80..0xFF in order
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CalibrationRecord::passwordHash(c.text), c.digest) << "text of " << c.text.size() << " bytes";
  }
}

TEST(PasswordHash, StopsAtTheTerminator) {
  EXPECT_EQ(CalibrationRecord::passwordHash("a\0bc"s), CalibrationRecord::passwordHash("a"));
  EXPECT_EQ(CalibrationRecord::passwordHash("\0x"s), 0u);
}

// The build settings' digests are compared without printing them.
TEST(PasswordHash, PreimageFinderAgreesWithTheLibrary) {
  struct Case {
    const char* name;
    uint32_t digest;
  };
  const Case cases[] = {{"Varnex", 0x3d818adbu},
                        {"one", 0x00000001u},
                        {"all ones", 0xffffffffu},
                        {"factory", factoryDigest},
                        {"master", masterDigest}};
  for (const Case& c : cases) {
    const std::optional<std::string> text = test::passwordWithDigest(c.digest);
    ASSERT_TRUE(text.has_value()) << c.name;
    EXPECT_EQ(text->find('\0'), std::string::npos) << c.name;
    EXPECT_TRUE(CalibrationRecord::passwordHash(*text) == c.digest) << c.name;
  }
}

TEST(Password, SetPasswordChangesOnlyItsOwnSlot) {
  struct Case {
    int32_t slot;
    bool slot0Changed;
    bool slot1Changed;
  };
  for (const Case& c : {Case{0, true, false}, Case{1, false, true}, Case{2, false, false}, Case{-1, false, false}}) {
    CalibrationRecord r;
    r.setPassword("Varnex", c.slot);
    EXPECT_TRUE(r.passwordDigest(0) == (c.slot0Changed ? 0x3d818adbu : factoryDigest)) << c.slot;
    EXPECT_TRUE(r.passwordDigest(1) == (c.slot1Changed ? 0x3d818adbu : factoryDigest)) << c.slot;
  }
}

// Own, recovery and master forms. The record's slot 1 holds the digest of
// "Varnex" (recovery key "3d818adb", recovery password "b8800563"), slot 0
// holds the digest of "abcd-probe".
TEST(Password, OwnRecoveryAndMasterFormsOpenTheirSlot) {
  const std::optional<std::string> master = test::passwordWithDigest(masterDigest);
  ASSERT_TRUE(master.has_value());
  CalibrationRecord r;
  r.setPassword("abcd-probe", 0);
  r.setPassword("Varnex", 1);
  struct Case {
    std::string text;
    int32_t slot;
    bool opens;
  };
  const Case cases[] = {
      {"Varnex", 1, true},    // own password
      {"b8800563", 1, true},  // recovery password of the slot's key
      {*master, 1, true},     // master password
      {*master, 0, true},       {"abcd-probe", 0, true},
      {"Varnex", 0, false},  // a slot-1 password opens slot 0 only with the same digest
      {"abcd-probe", 1, false}, {"varnex", 1, false},
      {"Varnex ", 1, false},    {"3d818adb", 1, false},  // the key itself is not a password
      {"B8800563", 1, false},                            // recovery password is lowercase
      {"", 1, false},           {"Varnex", 2, false},    // no such slot
      {*master, -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.checkPassword(c.text, c.slot), c.opens)
        << "slot " << c.slot << ", case with " << c.text.size() << " characters";
  }
}

TEST(Password, RecoveryPasswordFollowsThePasswordAndDropsLeadingZeros) {
  // digest, recovery password (hexadecimal of the digest of the key), computed
  // apart from the library.
  struct Case {
    uint32_t digest;
    const char* recovery;
  };
  for (const Case& c : {Case{0x0000abcdu, "cd8b6206"}, Case{0x00000000u, "6e3c5c6b"}, Case{0xffffffffu, "a0757b58"}}) {
    CalibrationRecord r;
    r.setPasswordDigest(1, c.digest);
    EXPECT_TRUE(r.checkPassword(c.recovery, 1)) << std::hex << c.digest;
    EXPECT_FALSE(r.checkPassword(c.recovery, 0)) << std::hex << c.digest;  // slot 0 still factory
  }
  CalibrationRecord r;
  r.setPassword("Varnex", 1);
  ASSERT_TRUE(r.checkPassword("b8800563", 1));
  r.setPassword("another one", 1);
  EXPECT_FALSE(r.checkPassword("b8800563", 1));
}

TEST(Password, FactoryPasswordOpensBothSlotsUntilChanged) {
  const std::optional<std::string> factory = test::passwordWithDigest(factoryDigest);
  ASSERT_TRUE(factory.has_value());
  CalibrationRecord r;
  EXPECT_TRUE(r.checkPassword(*factory, 0));
  EXPECT_TRUE(r.checkPassword(*factory, 1));
  r.setPassword("Varnex", 1);
  EXPECT_TRUE(r.checkPassword(*factory, 0));
  EXPECT_EQ(r.checkPassword(*factory, 1), factoryDigest == masterDigest);
}

TEST(Password, EmptyPasswordOpensOnlyASlotWhoseDigestIsZero) {
  // The build refuses a zero factory or master digest.
  CalibrationRecord r;
  EXPECT_FALSE(r.checkPassword("", 1));
  r.setPassword("", 1);
  EXPECT_EQ(r.passwordDigest(1), 0u);
  EXPECT_TRUE(r.checkPassword("", 1));
  EXPECT_FALSE(r.checkPassword("", 0));
}

TEST(Password, RecoveryKeyHasNoLeadingZerosAndNeedsNineBytes) {
  struct Case {
    uint32_t digest;
    size_t capacity;
    const char* key;
  };
  const Case cases[] =
      {
          {0x3d818adbu, 9, "3d818adb"}, {0x3d818adbu, 64, "3d818adb"},
          {0x3d818adbu, 8, ""},                                       // too small for any key, even a short one
          {0x0fffffffu, 8, ""},         {0x0fffffffu, 9, "fffffff"},  // top four bits zero: seven characters
          {0x0000abcdu, 9, "abcd"},     {0x00000000u, 9, "0"},
          {0xffffffffu, 9, "ffffffff"}, {0xdeadbeefu, 1, ""},
      };
  for (const Case& c : cases) {
    CalibrationRecord r;
    r.setPasswordDigest(0, c.digest);
    char buffer[80];
    std::memset(buffer, 'x', sizeof(buffer));
    r.recoveryKey(buffer, c.capacity, 0);
    EXPECT_STREQ(buffer, c.key) << std::hex << c.digest << " capacity " << std::dec << c.capacity;
    EXPECT_EQ(buffer[c.capacity], 'x') << "nothing written past the capacity";
  }
}

TEST(Password, RecoveryKeyOfNoSlotOrNoBufferWritesNothing) {
  CalibrationRecord r;
  r.setPasswordDigest(1, 0x12345678u);
  struct Case {
    int32_t slot;
    size_t capacity;
  };
  for (const Case& c : {Case{2, 16}, Case{-1, 16}, Case{1, 0}}) {
    char buffer[16] = "keep";
    r.recoveryKey(buffer, c.capacity, c.slot);
    EXPECT_STREQ(buffer, "keep") << c.slot << " " << c.capacity;
  }
  r.recoveryKey(nullptr, 16, 1);  // no buffer: nothing happens
  char buffer[16] = "";
  r.recoveryKey(buffer, sizeof(buffer), 1);
  EXPECT_STREQ(buffer, "12345678");
}

}  // namespace
}  // namespace varnex
