// The line settings of a serial device as termios attributes. A
// pseudo-terminal keeps neither parity nor byte size, so the edits are checked
// on the state itself.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/SerialDevice.h"

namespace varnex::platform {
namespace {

// A state as a terminal's defaults leave it: canonical lines with echo,
// CR/LF translation, software flow control, 7 bits with even parity and two
// stop bits, so that every edit shows.
SerialState cookedState() {
  SerialState s;
  s.attributes.c_iflag = ICRNL | IXON | ISTRIP | INPCK | IGNPAR;
  s.attributes.c_oflag = OPOST | ONLCR;
  s.attributes.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
  s.attributes.c_cflag = CS7 | PARENB | CSTOPB;
  // Linux keeps the speed in bits of c_cflag, so it has to go in after that field is assigned; in
  // the other order the assignment would wipe it out.
  cfsetospeed(&s.attributes, B38400);
  cfsetispeed(&s.attributes, B38400);
  return s;
}

struct EditCase {
  const char* name;
  std::function<void(SerialState&)> edit;
  // Results are compared under their masks, so bits outside a mask do not count. A row that is not
  // about input flags gives mask 0 and expected 0, which holds whatever the edit left there.
  tcflag_t cflagMask;
  tcflag_t cflagExpected;
  tcflag_t iflagMask;
  tcflag_t iflagExpected;
  int refusal;
};

class SerialStateEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(SerialStateEdit, ChangesOnlyItsOwnBits) {
  const EditCase& c = GetParam();
  SerialState s = cookedState();
  c.edit(s);
  EXPECT_EQ(s.attributes.c_cflag & c.cflagMask, c.cflagExpected);
  EXPECT_EQ(s.attributes.c_iflag & c.iflagMask, c.iflagExpected);
  EXPECT_EQ(s.refusal, c.refusal);
}

constexpr tcflag_t kParity = PARENB | PARODD;
constexpr tcflag_t kCooked = CS7 | PARENB | CSTOPB;
// Leaves out the speed bits that share c_cflag on Linux: under kAll an unchanged field would still
// differ from kCooked. kCooked itself has to match the c_cflag that cookedState assigns.
constexpr tcflag_t kLine = CSIZE | PARENB | PARODD | CSTOPB;
constexpr tcflag_t kAll = ~static_cast<tcflag_t>(0);

// Odd parity needs both PARENB and PARODD, even parity PARENB alone. A refused byte size keeps the
// old one, so 9 bits leaves CS7 and records EINVAL, whereas an unlisted parity or stop-bit code
// changes nothing and records nothing. Of the four input flags in the raw-mode row, INPCK alone
// survives.
INSTANTIATE_TEST_SUITE_P(
    SerialState, SerialStateEdit,
    ::testing::Values(
        EditCase{"ParityNoneClearsParityAndChecking", [](SerialState& s) { s.setParity('N'); }, kParity, 0, INPCK, 0,
                 0},
        EditCase{"ParityEvenSetsEvenAndChecking", [](SerialState& s) { s.setParity('E'); }, kParity, PARENB, INPCK,
                 INPCK, 0},
        EditCase{"ParityOddSetsOddAndChecking", [](SerialState& s) { s.setParity('O'); }, kParity, PARENB | PARODD,
                 INPCK, INPCK, 0},
        EditCase{"OtherParityLetterLeavesBoth", [](SerialState& s) { s.setParity('M'); }, kLine, kCooked, kAll,
                 ICRNL | IXON | ISTRIP | INPCK | IGNPAR, 0},
        EditCase{"FiveDataBits", [](SerialState& s) { s.setDataBits(5); }, CSIZE, CS5, 0, 0, 0},
        EditCase{"SixDataBits", [](SerialState& s) { s.setDataBits(6); }, CSIZE, CS6, 0, 0, 0},
        EditCase{"SevenDataBits", [](SerialState& s) { s.setDataBits(7); }, CSIZE, CS7, 0, 0, 0},
        EditCase{"EightDataBits", [](SerialState& s) { s.setDataBits(8); }, CSIZE, CS8, 0, 0, 0},
        EditCase{"NineDataBitsAreRefused", [](SerialState& s) { s.setDataBits(9); }, CSIZE, CS7, 0, 0, EINVAL},
        EditCase{"OneStopBit", [](SerialState& s) { s.setStopBits(1); }, CSTOPB, 0, 0, 0, 0},
        EditCase{"TwoStopBits", [](SerialState& s) { s.setStopBits(2); }, CSTOPB, CSTOPB, 0, 0, 0},
        EditCase{"OneAndAHalfStopBitsBecomeTwo",
                 [](SerialState& s) {
                   // Clears CSTOPB, which the cooked state has set; without this step a code 3
                   // that did nothing would pass as well.
                   s.setStopBits(1);
                   s.setStopBits(3);
                 },
                 CSTOPB, CSTOPB, 0, 0, 0},
        EditCase{"OtherStopBitCodeLeavesIt", [](SerialState& s) { s.setStopBits(4); }, CSTOPB, CSTOPB, 0, 0, 0},
        EditCase{"RawModeKeepsByteSizeAndParity", [](SerialState& s) { s.makeRaw(); }, CSIZE | kParity | CSTOPB,
                 kCooked, ICRNL | IXON | ISTRIP | INPCK, INPCK, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SerialState, RawModeEndsEveryTranslationAndEcho) {
  SerialState s = cookedState();
  s.makeRaw();
  EXPECT_EQ(s.attributes.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT | PARMRK), 0u);
  EXPECT_EQ(s.attributes.c_oflag & OPOST, 0u);
  EXPECT_EQ(s.attributes.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
  // cookedState sets neither flag, so makeRaw has to turn on the receiver and the disregard of
  // modem lines itself.
  EXPECT_EQ(s.attributes.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
}

struct BaudCase {
  uint32_t bitsPerSecond;
  speed_t speed;  // expected; B38400 (unchanged) when refused
  int refusal;
};

class SerialStateBaud : public ::testing::TestWithParam<BaudCase> {};

TEST_P(SerialStateBaud, SetsTheTermiosSpeedOrRefusesTheRate) {
  const BaudCase& c = GetParam();
  SerialState s = cookedState();
  s.setBaudRate(c.bitsPerSecond);
  EXPECT_EQ(cfgetospeed(&s.attributes), c.speed);
  EXPECT_EQ(cfgetispeed(&s.attributes), c.speed);
  EXPECT_EQ(s.refusal, c.refusal);
  // baudRate answers in plain bits per second, not as a speed_t code. Rate 12345 has no code: both
  // speeds stay at B38400, refusal becomes EINVAL and baudRate still gives 38400.
  EXPECT_EQ(s.baudRate(), c.refusal == 0 ? c.bitsPerSecond : 38400u);
}

// Rate 0 is refused and not turned into B0, which termios takes as an order to hang up.
INSTANTIATE_TEST_SUITE_P(SerialState, SerialStateBaud,
                         ::testing::Values(BaudCase{9600, B9600, 0}, BaudCase{300, B300, 0},
                                           BaudCase{115200, B115200, 0}, BaudCase{4000000, B4000000, 0},
                                           BaudCase{12345, B38400, EINVAL}, BaudCase{0, B38400, EINVAL}));

TEST(SerialDevice, RefusedStateIsNotWrittenAndSaysWhy) {
  SerialDevice device;  // not even open: the refusal comes first
  SerialState s = cookedState();
  s.setDataBits(4);
  // Cleared after setDataBits, so EINVAL has to come from writeState. Applying settings to a
  // descriptor that is not open would give EBADF; EINVAL therefore shows that the refusal is
  // looked at before the device.
  errno = 0;
  EXPECT_FALSE(device.writeState(s));
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace varnex::platform
