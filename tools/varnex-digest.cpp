// varnex-digest: reads one password (or, with --recovery, one recovery key)
// from standard input, never from the command line, and prints what the
// instrument maker needs:
//
//   varnex-digest              the password's digest, in the decimal form that
//                              VARNEX_FACTORY_DIGEST and VARNEX_MASTER_DIGEST take
//   varnex-digest --recovery   the recovery password that opens the slot whose
//                              recovery key was read
//
// The text is the first line of the input without its line end. On a
// terminal the typing is not echoed.
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "calibration/CalibrationRecord.h"

namespace {

// What the instrument keeps of a typed text.
constexpr size_t kLongestText = 127;

void usage(std::FILE* out) {
  std::fputs(
      "usage: varnex-digest [--recovery] < file\n"
      "  Reads a password from standard input and prints its digest (a decimal\n"
      "  number for VARNEX_FACTORY_DIGEST or VARNEX_MASTER_DIGEST).\n"
      "  --recovery  reads a recovery key (GetPasswordRecoveryKey) instead and\n"
      "              prints the recovery password that opens its slot.\n"
      "  --version   prints the version and exits.\n",
      out);
}

// Turns the terminal's echo off while it lives, when standard input is one.
class EchoOff {
 public:
  EchoOff() {
    if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (!active_) return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    std::fputc('\n', stderr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

// The first line of standard input without "\n" or "\r\n"; false at once
// when there is none.
bool readLine(std::string& out) {
  int c = 0;
  bool any = false;
  while ((c = std::fgetc(stdin)) != EOF) {
    any = true;
    if (c == '\n') break;
    out.push_back(static_cast<char>(c));
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return any;
}

// What GetPasswordRecoveryKey gives: a 32-bit number in lowercase
// hexadecimal without leading zeros, so 1 to 8 of 0-9 and a-f.
bool isRecoveryKey(const std::string& text) {
  return !text.empty() && text.size() <= 8 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  bool recovery = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--recovery") == 0) {
      recovery = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 0;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("varnex-digest %s\n", VARNEX_VERSION);
      return 0;
    } else {
      usage(stderr);
      return 2;
    }
  }

  std::string text;
  {
    if (::isatty(STDIN_FILENO) != 0) std::fputs(recovery ? "Recovery key: " : "Password: ", stderr);
    const EchoOff quiet;
    if (!readLine(text)) {
      std::fputs("varnex-digest: nothing on standard input\n", stderr);
      return 1;
    }
  }
  if (text.size() > kLongestText || text.find('\0') != std::string::npos) {
    std::fputs("varnex-digest: the instrument keeps at most 127 characters and no NUL; use a shorter text\n", stderr);
    return 1;
  }
  if (recovery && !isRecoveryKey(text)) {
    std::fputs("varnex-digest: a recovery key is 1 to 8 lowercase hexadecimal characters (0-9, a-f)\n", stderr);
    return 1;
  }
  const uint32_t digest = varnex::CalibrationRecord::passwordHash(text);
  if (recovery) {
    // A slot opens with the text whose digest is that of the key's digest
    // in lowercase hexadecimal: that text is the recovery password.
    std::printf("%x\n", static_cast<unsigned>(digest));
  } else {
    std::printf("%u\n", static_cast<unsigned>(digest));
  }
  return 0;
}
