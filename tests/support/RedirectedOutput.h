#pragma once
// Standard output (descriptor 1) sent elsewhere for the life of the object:
// to a file the test reads, to a pipe that is full and never drained, or to
// a pipe whose reader has gone.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/TestCard.h"

namespace varnex::test {

class RedirectedOutput {
 public:
  enum class Target { File, FullPipe, ReaderGone };

  explicit RedirectedOutput(Target target) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    if (target == Target::File) {
      path_ = makeTempFolder("varnex-stdout") + "/stdout.txt";
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) std::abort();
      ::dup2(fd, STDOUT_FILENO);
      ::close(fd);
      return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
    reader_ = ends[0];
    if (target == Target::FullPipe) {
      // Filled through a description of its own, so that descriptor 1 keeps
      // blocking writes.
      const int filler = ::open(("/proc/self/fd/" + std::to_string(ends[1])).c_str(), O_WRONLY | O_NONBLOCK);
      if (filler < 0) std::abort();
      char block[4096] = {};
      while (::write(filler, block, sizeof block) > 0) {
      }
      ::close(filler);
    } else {
      ::close(reader_);
      reader_ = -1;
    }
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[1]);
  }

  ~RedirectedOutput() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    if (reader_ >= 0) ::close(reader_);
    if (!path_.empty()) std::remove(path_.c_str());
  }
  RedirectedOutput(const RedirectedOutput&) = delete;
  RedirectedOutput& operator=(const RedirectedOutput&) = delete;

  // Target::File: everything written so far.
  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // Target::FullPipe: empties the pipe (a writer blocked on it goes on).
  void drain() {
    const int flags = ::fcntl(reader_, F_GETFL);
    ::fcntl(reader_, F_SETFL, flags | O_NONBLOCK);
    char block[4096];
    while (::read(reader_, block, sizeof block) > 0) {
    }
  }

 private:
  int saved_ = -1;
  int reader_ = -1;
  std::string path_;
};

}  // namespace varnex::test
