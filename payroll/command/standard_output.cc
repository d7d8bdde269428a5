#include "payroll/command/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "payroll/command/command_support.h"

namespace tolvs::payroll {
namespace {

// std::cout's buffer: every character straight to stdout, where printf's go too, so their order is kept;
// stdio buffers them. A failed write does not fail the stream (std::cout would then drop all that follows
// without a word): later writes are still tried, and the first failure's errno is kept for the message.
class StdoutBuffer : public std::streambuf {
 public:
  int first_error() const { return first_error_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    errno = 0;
    if (std::fputc(traits_type::to_char_type(c), stdout) == EOF) Failed();
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    errno = 0;
    if (std::fwrite(text, 1, static_cast<std::size_t>(count), stdout) != static_cast<std::size_t>(count))
      Failed();
    return count;
  }
  int sync() override {
    errno = 0;
    if (std::fflush(stdout) != 0) Failed();
    return 0;
  }

 private:
  void Failed() {
    if (first_error_ == 0) first_error_ = errno != 0 ? errno : EIO;
  }
  int first_error_ = 0;
};

// Never destroyed: std::cout may be flushed at exit, after this file's objects are gone.
StdoutBuffer& Watched() {
  static StdoutBuffer* const buffer = new StdoutBuffer;
  return *buffer;
}

}  // namespace

void WatchStandardOutput() { std::cout.rdbuf(&Watched()); }

int FinishOutput(int status, bool committed) {
  std::cout.flush();
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  int reason = Watched().first_error();
  if (reason == 0 && !flushed) reason = errno;
  if (flushed && reason == 0 && !std::ferror(stdout)) return status;
  // An error flag with no reason kept: a printf whose failure left nothing buffered to fail again.
  std::cerr << "tolvs: error: cannot write the output" << (reason != 0 ? ": " : "")
            << (reason != 0 ? std::strerror(reason) : "")
            << (committed && status == kDone
                    ? "; the database changes were committed, only this report was lost"
                    : "")
            << "\n";
  return status == kDone ? kFailed : status;
}

}  // namespace tolvs::payroll
