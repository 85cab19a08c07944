// The COM port over a pseudo-terminal: line assembly and its 1024-byte rules,
// raw bytes both ways, the queue of lines that arrive during transactions,
// both transactions with replies and time-outs, open failures with their
// messages, and the bounded, whole-text writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Time.h"
#include "serial/SerialPort.h"
#include "support/PollUntil.h"
#include "support/PseudoTerminal.h"
#include "support/RedirectedOutput.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr unsigned kComPort = 7;

// The line that lineBuffer holds: up to and including its CR, or up to the
// terminator when it has no CR (an emptied lineBuffer reads "").
std::string lineText(const char* line) {
  // The search goes by memory and not by string, so a NUL inside a line does not cut it short. It
  // also runs past the terminator: a stale CR there would be taken for the line's end, so an
  // emptied line reads "" only if the whole buffer is zero.
  const void* cr = std::memchr(line, '\r', kSerialBufferSize);
  if (cr == nullptr) return std::string(line, strnlen(line, kSerialBufferSize));
  return std::string(line, static_cast<const char*>(cr) + 1);
}

// readLine, waiting for input in between, until a line is delivered or
// `limit` of real time passes. Returns false when no line came.
bool readLineWithin(SerialPort& port, std::string& text, milliseconds limit = test::kRealLimit) {
  const auto end = Clock::now() + limit;
  const char* line = nullptr;
  // The port is asked before the clock, so a line that is already waiting is delivered even when
  // the limit has run out. The 5 ms wait is in scaled time, whereas `limit` is real time.
  while (!port.readLine(line)) {
    if (Clock::now() >= end) return false;
    port.waitForInput(5);
  }
  text = lineText(line);
  return true;
}

class SerialPortOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    line.becomeComPort(kComPort);
    port.setPortNumber(kComPort);
    // The terminal has to stand in for the port number before the port opens it. A failed
    // assertion here keeps the test body from running.
    ASSERT_EQ(port.open(), 0);
  }

  // Sends `reply` once the port has sent `command` (the scanner's side).
  std::thread respondTo(std::string command, std::string reply) {
    // Command and reply are captured by value because the thread outlives the call's parameters. A
    // wrong command gets no reply, so the transaction under test times out. `received` is written
    // on this thread and may be read only after join.
    return std::thread([this, command, reply] {
      received = line.receive(1);
      if (received == command) line.send(reply);
    });
  }

  // Declared before the port, so it is destroyed after it and the port does not lose its terminal
  // while it closes.
  test::PtyLine line;
  SerialPort port;
  std::string received;
};

TEST_F(SerialPortOnPty, PartialLineIsKeptUntilItsCrArrives) {
  line.send("AB");
  // Waits until both bytes have reached the port's side; otherwise readLine could return false
  // merely because nothing had come yet.
  ASSERT_TRUE(test::eventually([&] { return line.unreadByPort() == 2; }));
  const char* view = nullptr;
  EXPECT_FALSE(port.readLine(view));
  // readLine returned false but took the bytes from the driver, so "AB" now lives in the port
  // alone and has to be joined with the "X\r" sent next.
  EXPECT_EQ(line.unreadByPort(), 0);

  line.send("X\r");
  std::string text;
  ASSERT_TRUE(readLineWithin(port, text));
  EXPECT_EQ(text, "ABX\r");
}

struct LongLineCase {
  const char* name;
  std::string input;                  // sent before the line "Z\r"
  std::vector<std::string> expected;  // every line delivered, "Z\r" last
};

class LongLines : public SerialPortOnPty, public ::testing::WithParamInterface<LongLineCase> {};

TEST_P(LongLines, FollowTheLineLengthRules) {
  const LongLineCase& c = GetParam();
  // The "Z\r" behind the long input shows that assembly starts afresh: leftovers of the long line
  // would turn up in front of the Z.
  line.send(c.input + "Z\r");
  std::vector<std::string> delivered;
  std::string text;
  while (delivered.size() < c.expected.size() && readLineWithin(port, text)) delivered.push_back(text);
  EXPECT_EQ(delivered, c.expected);
}

// The limits follow from 1024 bytes. 1022 characters and a CR make 1023 and leave one byte for a
// terminator. 1023 and a CR make 1024, which leaves none, and the line comes out empty. 1024
// without a CR fill the buffer before a line has ended, and they are dropped without a delivery.
INSTANTIATE_TEST_SUITE_P(
    SerialPort, LongLines,
    ::testing::Values(LongLineCase{"Of1022CharactersIsDelivered",
                                   std::string(1022, 'a') + "\r",
                                   {std::string(1022, 'a') + "\r", "Z\r"}},
                      LongLineCase{"Of1023CharactersIsDeliveredEmpty", std::string(1023, 'b') + "\r", {"", "Z\r"}},
                      LongLineCase{"Of1024CharactersWithoutCrIsLost", std::string(1024, 'c'), {"Z\r"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SerialPortOnPty, EmptiedOverlongLineLeavesAllOfLineBufferZero) {
  line.send(std::string(1023, 'b') + "\r");
  const auto end = Clock::now() + test::kRealLimit;
  // The test needs the buffer itself, not the copy that readLineWithin makes, so it runs the same
  // loop by hand. A null view afterwards means that time ran out.
  const char* view = nullptr;
  while (!port.readLine(view) && Clock::now() < end) port.waitForInput(5);
  ASSERT_NE(view, nullptr);
  for (uint32_t i = 0; i < kSerialBufferSize; ++i) ASSERT_EQ(view[i], '\0') << "at " << i;
}

TEST_F(SerialPortOnPty, BytesPassUnalteredBothWays) {
  // NUL, XON, XOFF, interrupt, end-of-file, suspend, LF, backspace, DEL,
  // escape and a byte above 127: none is interpreted, translated or echoed.
  const std::string bytes("\x00\x11\x13\x03\x04\x1a\n\b\x7f\x1b[Ab\xff\r", 15);
  // The length of 15 is given explicitly because the first byte is NUL and would otherwise end the
  // string at once. The CR comes last, since it is what makes readLine deliver.
  line.send(bytes);
  const auto end = Clock::now() + test::kRealLimit;
  const char* view = nullptr;
  while (!port.readLine(view) && Clock::now() < end) port.waitForInput(5);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view, bytes.size()), bytes);
  EXPECT_EQ(line.drain(milliseconds(20)), "");  // no echo

  // writeText takes a C string, so no NUL can be sent this way. The 5 counts A, LF, B, CR and
  // 0x01; with output processing on, the LF could arrive as CR LF.
  EXPECT_EQ(port.writeText("A\nB\r\x01"), 5);
  EXPECT_EQ(line.drain(milliseconds(20)), "A\nB\r\x01");
}

TEST_F(SerialPortOnPty, OpenSetsRawLinesAtNineThousandSixHundredBaudWithImmediateReads) {
  termios t{};
  // Terminal settings belong to the device and not to a descriptor, so what the port has set can
  // be read through the test's own end.
  ASSERT_EQ(::tcgetattr(line.slave(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | INPCK), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  // With VMIN and VTIME both 0 a read returns at once with whatever is there, even nothing; the
  // waiting is left to waitForInput.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST_F(SerialPortOnPty, LinesArrivingDuringAnEmptyReplyTransactionAreReadAfterwardsInOrder) {
  // The reply holds three lines: "*IDN?\r", "SYST:ERR?\r" and a lone "\r". The lone CR ends the
  // transaction and is used up by it, while the two before it are set aside for readLine.
  std::thread scanner = respondTo("ORVA:RST\r", "*IDN?\rSYST:ERR?\r\r");
  EXPECT_TRUE(port.sendAndAwaitEmptyReply("ORVA:RST\r", 1000));
  scanner.join();
  EXPECT_EQ(received, "ORVA:RST\r");

  std::string text;
  ASSERT_TRUE(readLineWithin(port, text, milliseconds(100)));
  EXPECT_EQ(text, "*IDN?\r");
  ASSERT_TRUE(readLineWithin(port, text, milliseconds(100)));
  EXPECT_EQ(text, "SYST:ERR?\r");
  const char* view = nullptr;
  EXPECT_FALSE(port.readLine(view));
}

TEST_F(SerialPortOnPty, EmptyReplyTransactionTimesOutWhenNoEmptyLineComes) {
  std::thread scanner = respondTo("ORVA:OPEN1\r", "1\r");
  const uint32_t start = platform::tickCount();
  EXPECT_FALSE(port.sendAndAwaitEmptyReply("ORVA:OPEN1\r", 1000));
  // The start is taken before the call, so the elapsed time covers the whole time-out. The "1\r"
  // neither ends the transaction nor gets lost: it is queued as an ordinary line.
  EXPECT_GE(platform::elapsedSince(start), 1000u);
  scanner.join();
  std::string text;
  ASSERT_TRUE(readLineWithin(port, text, milliseconds(100)));
  EXPECT_EQ(text, "1\r");
}

struct NumberCase {
  const char* name;
  std::string reply;  // what the scanner sends after the command
  bool answered;
  double value;        // when answered
  std::string queued;  // the line readLine delivers afterwards ("" none)
};

class NumberTransaction : public SerialPortOnPty, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(NumberTransaction, TakesOnlyAWholeLineNumberAsTheReply) {
  const NumberCase& c = GetParam();
  std::thread scanner = respondTo("ORVA:RJC:TEMP1?\r", c.reply);
  // A value that no row expects, so a transaction that reports success without storing a number is
  // caught, even where the number is 0.
  double value = -999.0;
  const uint32_t start = platform::tickCount();
  EXPECT_EQ(port.sendAndAwaitNumber("ORVA:RJC:TEMP1?\r", value, 1000), c.answered);
  const uint32_t elapsed = platform::elapsedSince(start);
  scanner.join();
  if (c.answered) {
    EXPECT_DOUBLE_EQ(value, c.value);
    EXPECT_LT(elapsed, 1000u);
  } else {
    // A line that is not a number does not end the wait early: the transaction queues it and goes
    // on listening until its time is up.
    EXPECT_GE(elapsed, 1000u);
  }
  std::string text;
  if (c.queued.empty()) {
    const char* view = nullptr;
    EXPECT_FALSE(port.readLine(view));
  } else {
    ASSERT_TRUE(readLineWithin(port, text, milliseconds(100)));
    EXPECT_EQ(text, c.queued);
  }
}

// "-1.25e2" is -1.25 times 100, so -125. With "OK\r7\r" the OK is queued and the 7 answers. "23,5"
// would parse as far as 23, but the rest of the line makes it no number. An empty line counts as
// 0, while a line with a single blank does not.
INSTANTIATE_TEST_SUITE_P(SerialPort, NumberTransaction,
                         ::testing::Values(NumberCase{"Decimal", "23.5\r", true, 23.5, ""},
                                           NumberCase{"Exponent", "-1.25e2\r", true, -125.0, ""},
                                           NumberCase{"EmptyLineIsZero", "\r", true, 0.0, ""},
                                           NumberCase{"AfterAnotherLine", "OK\r7\r", true, 7.0, "OK\r"},
                                           NumberCase{"TrailingTextIsQueued", "23.5 x\r", false, 0.0, "23.5 x\r"},
                                           NumberCase{"DecimalCommaIsNotANumber", "23,5\r", false, 0.0, "23,5\r"},
                                           NumberCase{"BlankLineIsNotANumber", " \r", false, 0.0, " \r"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SerialPortOnPty, FullQueueDropsTheLineBeingSetAside) {
  // Two lines of 600 bytes do not fit the 1023 bytes of the queue together.
  const std::string first = std::string(599, 'p') + "\r";
  // The first line takes 600 of the 1023 bytes and leaves 423, too few for this one, which is
  // dropped whole. The 6 bytes of "short\r" still fit afterwards, so a later line can be kept
  // although an earlier one was lost. The transaction itself still succeeds.
  const std::string second = std::string(599, 'q') + "\r";
  std::thread scanner = respondTo("ORVA:RST\r", first + second + "short\r\r");
  EXPECT_TRUE(port.sendAndAwaitEmptyReply("ORVA:RST\r", 1000));
  scanner.join();
  std::string text;
  ASSERT_TRUE(readLineWithin(port, text, milliseconds(100)));
  EXPECT_EQ(text, first);
  ASSERT_TRUE(readLineWithin(port, text, milliseconds(100)));
  EXPECT_EQ(text, "short\r");
  const char* view = nullptr;
  EXPECT_FALSE(port.readLine(view));
}

TEST_F(SerialPortOnPty, EmptyTextWritesNothing) {
  EXPECT_EQ(port.writeText(""), 0);
  EXPECT_EQ(line.drain(milliseconds(20)), "");
}

TEST_F(SerialPortOnPty, ClosedPortRefusesEveryOperation) {
  EXPECT_EQ(port.close(), 0);
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(port.close(), -1);
  char byte = 0;
  EXPECT_EQ(port.readBytes(&byte, 1), -1);
  EXPECT_EQ(port.writeText("*IDN?\r"), -1);
  EXPECT_EQ(port.purgeInput(), -1);
  EXPECT_EQ(port.purgeOutput(), -1);
  EXPECT_EQ(port.readState(), -1);
  EXPECT_EQ(port.writeState(), -1);
  EXPECT_EQ(port.setTimeouts(), -1);
  const char* view = nullptr;
  EXPECT_FALSE(port.readLine(view));
  double value = 0;
  EXPECT_FALSE(port.sendAndAwaitNumber("ORVA:RJC:TEMP1?\r", value, 100));
  // The terminal outlives the closed port, so a command let through by writeText or by the number
  // transaction would show up here.
  EXPECT_EQ(line.drain(milliseconds(10)), "");
}

TEST_F(SerialPortOnPty, WaitForInputReturnsAsSoonAsInputArrives) {
  // The clock starts before the sender does, so the input comes at least
  // 10 ms after it however the two threads are scheduled.
  const auto start = Clock::now();
  std::thread sender([this] {
    std::this_thread::sleep_for(milliseconds(10));
    line.send("*");
  });
  port.waitForInput(200000);  // scaled: 10 s of real time here
  const auto waited = Clock::now() - start;
  sender.join();
  EXPECT_GE(waited, milliseconds(10));
  // Half of the 10 s that the wait could last, so staying below it proves that the input ended the
  // wait. The lower bound proves that it did not return before the input came.
  EXPECT_LT(waited, milliseconds(5000));
}

TEST_F(SerialPortOnPty, WaitForInputWaitsItsTimeWhenNothingArrives) {
  const auto start = Clock::now();
  port.waitForInput(200);
  // waitForInput takes milliseconds of scaled time. If 200000 ms last 10 s here, the scale is 20,
  // and these 200 ms come to 10 ms or 10000 microseconds.
  EXPECT_GE(Clock::now() - start, std::chrono::microseconds(platform::scaledMicroseconds(200)));
}

TEST(SerialPort, WaitForInputStillPacesWhenTheFarEndHasGone) {
  int master = -1;
  int slave = -1;
  char name[128] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::setenv("VARNEX_COM8", name, 1);
  SerialPort port;
  port.setPortNumber(8);
  // The port opens the device by name and so has a descriptor of its own, which stays open when
  // both ends below are closed. Polling such a descriptor reports the hang-up at once, so without
  // pacing a loop around waitForInput would spin.
  ASSERT_EQ(port.open(), 0);
  ::close(slave);
  ::close(master);
  const auto start = Clock::now();
  port.waitForInput(200);
  EXPECT_GE(Clock::now() - start, std::chrono::microseconds(platform::scaledMicroseconds(200)));
}

TEST_F(SerialPortOnPty, StalledLineEndsTheWriteWithinItsBound) {
  // Nobody reads the far end, so the driver's buffers fill up.
  ASSERT_EQ(port.close(), 0);
  // The high rate keeps the bound short. At ten bits a byte, 262144 bytes take about 0.66 s, so
  // the bound is 1 s plus 1.31 s before scaling. At 9600 baud the same text would take about 273
  // s, and twice that would exceed the 5 s limit below even when scaled.
  port.setBaudRate(4000000);
  ASSERT_EQ(port.open(), 0);
  const std::string text(256 * 1024, 'w');
  ::testing::internal::CaptureStdout();
  const auto start = Clock::now();
  const int written = port.writeText(text.c_str());
  const auto took = Clock::now() - start;
  // 110 is ETIMEDOUT on Linux. The return value is still the number of bytes that the driver took
  // before the stall, not -1.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error Writing to Port!, 110\r\n");
  EXPECT_GT(written, 0);
  EXPECT_LT(written, static_cast<int>(text.size()));
  // 1 s plus twice the text's time on the line, scaled.
  EXPECT_GE(took, std::chrono::microseconds(platform::scaledMicroseconds(1000)));
  EXPECT_LT(took, milliseconds(5000));
}

TEST_F(SerialPortOnPty, TextsWrittenTogetherFromTwoThreadsStayWhole) {
  // Each text is larger than the terminal's buffers, so it goes out in parts.
  const std::string a = std::string(256 * 1024, 'a') + "\r";
  const std::string b = std::string(256 * 1024, 'b') + "\r";
  std::thread first([&] { EXPECT_EQ(port.writeText(a.c_str()), static_cast<int>(a.size())); });
  std::thread second([&] { EXPECT_EQ(port.writeText(b.c_str()), static_cast<int>(b.size())); });
  // Has to run before the joins: the writers can finish only while somebody empties the far end,
  // and without a reader they would end as in the stalled-line test.
  const std::string got = line.receiveBytes(a.size() + b.size());
  first.join();
  second.join();
  // Either thread may go first, so both orders are right; a mixture means that the parts of one
  // text were let in between those of the other.
  EXPECT_TRUE(got == a + b || got == b + a) << "interleaved";
}

struct OpenFailureCase {
  const char* name;
  enum Device { Missing, AlreadyOpen, RegularFile, UnknownBaudRate, NineDataBits } device;
  std::string expected;  // the whole output of the failed open
};

class OpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailure, PrintsItsMessageAndLeavesThePortClosed) {
  const OpenFailureCase& c = GetParam();
  test::PtyLine line;
  line.becomeComPort(9);
  SerialPort holder;  // keeps the device when the case needs it taken
  holder.setPortNumber(9);
  SerialPort port;
  port.setPortNumber(9);
  std::string file;
  switch (c.device) {
    case OpenFailureCase::Missing:
      ::setenv("VARNEX_COM9", "/nonexistent/ttyVARNEX9", 1);
      break;
    case OpenFailureCase::AlreadyOpen:
      ASSERT_EQ(holder.open(), 0);
      break;
    case OpenFailureCase::RegularFile:
      file = test::makeTempFolder("varnex-serial") + "/not-a-terminal";
      std::ofstream(file) << "x";
      ::setenv("VARNEX_COM9", file.c_str(), 1);
      break;
    case OpenFailureCase::UnknownBaudRate:
      // The setter accepts the rate without complaint; the refusal surfaces when open applies the
      // settings. The same goes for the 9 data bits below.
      port.setBaudRate(12345);
      break;
    case OpenFailureCase::NineDataBits:
      port.setDataBits(9);
      break;
  }
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(port.open(), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected);
  EXPECT_FALSE(port.isOpen());

  // The failed port has let the device go: a correct open succeeds now.
  holder.close();
  ::setenv("VARNEX_COM9", line.path().c_str(), 1);
  // A fresh port, because the failed one still carries the bad rate or byte size and would be
  // refused again.
  SerialPort again;
  again.setPortNumber(9);
  EXPECT_EQ(again.open(), 0);
  if (!file.empty()) std::filesystem::remove_all(std::filesystem::path(file).parent_path());
}

// The numbers are Linux errno values: 2 ENOENT, 16 EBUSY, 25 ENOTTY and 22 EINVAL. A regular file
// can be opened but is no terminal, which is reported as an opening error; refused settings get a
// message of their own.
INSTANTIATE_TEST_SUITE_P(
    SerialPort, OpenFailure,
    ::testing::Values(
        OpenFailureCase{"MissingDevice", OpenFailureCase::Missing, "Error Opening Port, 2\r\n"},
        OpenFailureCase{"DeviceAlreadyOpen", OpenFailureCase::AlreadyOpen, "Error Opening Port, 16\r\n"},
        OpenFailureCase{"NotATerminal", OpenFailureCase::RegularFile, "Error Opening Port, 25\r\n"},
        OpenFailureCase{"UnknownBaudRate", OpenFailureCase::UnknownBaudRate, "Error Setting Port State, 22\r\n"},
        OpenFailureCase{"NineDataBits", OpenFailureCase::NineDataBits, "Error Setting Port State, 22\r\n"}),
    [](const auto& row) { return std::string(row.param.name); });

struct OutputCase {
  const char* name;
  test::RedirectedOutput::Target target;
};

TEST(SerialPort, MessagesNeitherBlockOnAStalledOutputNorEndTheProcess) {
  const OutputCase cases[] = {
      {"a full pipe nobody drains", test::RedirectedOutput::Target::FullPipe},
      {"a pipe whose reader has gone", test::RedirectedOutput::Target::ReaderGone},
  };
  ::setenv("VARNEX_COM9", "/nonexistent/ttyVARNEX9", 1);
  for (const OutputCase& c : cases) {
    test::RedirectedOutput output(c.target);
    // Atomic because the opener thread sets them while this thread polls. Writing to a pipe
    // without a reader raises SIGPIPE, which by default ends the process, so for that case getting
    // past open is itself part of the check.
    std::atomic<bool> returned{false};
    std::atomic<int> result{0};
    std::thread opener([&] {
      SerialPort port;
      port.setPortNumber(9);
      result = port.open();  // prints "Error Opening Port, 2"
      returned = true;
    });
    const bool done = test::eventually([&] { return returned.load(); });
    // Comes after `done` is settled, so it cannot hide a blocked open. It lets a stuck thread
    // finish, and the test then fails instead of hanging in join.
    if (c.target == test::RedirectedOutput::Target::FullPipe) output.drain();  // frees a blocked writer
    opener.join();
    EXPECT_TRUE(done) << c.name;
    EXPECT_EQ(result.load(), -1) << c.name;
  }
}

TEST(SerialPort, AHangUpIsReportedOnceAndAReopenServesTheLineThatCameBack) {
  const std::string folder = test::makeTempFolder("varnex-line");
  const std::string link = folder + "/com8";
  auto first = std::make_unique<test::PtyLine>();
  // The port is given the link and not the terminal, so another device can later be put behind the
  // same path without a change to the port's settings.
  ASSERT_EQ(::symlink(first->path().c_str(), link.c_str()), 0);
  ::setenv("VARNEX_COM8", link.c_str(), 1);
  SerialPort port;
  port.setPortNumber(8);
  ASSERT_EQ(port.open(), 0);

  test::RedirectedOutput output(test::RedirectedOutput::Target::File);
  first.reset();  // the far end goes away
  // The hang-up closes the port as well, and that is why the next wait answers Failed and not
  // HungUp again.
  EXPECT_EQ(port.awaitInput(platform::scaledMicroseconds(200)), platform::SerialWait::HungUp);
  EXPECT_TRUE(port.hungUp());
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(port.awaitInput(1000), platform::SerialWait::Failed);  // reported once only
  EXPECT_EQ(port.reopen(), -1);                                    // not back yet, and silent
  // Still a single message after the second wait and the failed reopen; 5 is EIO on Linux.
  EXPECT_EQ(output.text(), "Error Port Hung Up, 5\r\n");

  test::PtyLine second;
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink(second.path().c_str(), link.c_str()), 0);
  ASSERT_EQ(port.reopen(), 0);
  EXPECT_FALSE(port.hungUp());
  second.send("back\r");
  std::string text;
  ASSERT_TRUE(readLineWithin(port, text));
  EXPECT_EQ(text, "back\r");
  std::filesystem::remove_all(folder);
}

TEST_F(SerialPortOnPty, SecondOpenOfAnOpenPortFailsSilently) {
  ::testing::internal::CaptureStdout();
  // The same object is opened twice here, which prints nothing and leaves the first opening
  // usable. A second object on the same device gets the message with 16 instead, as in the
  // DeviceAlreadyOpen row.
  EXPECT_EQ(port.open(), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(port.isOpen());
}

}  // namespace
}  // namespace varnex
