#pragma once
// Holds the fake browser's start (tests/fake_browser.cpp, NORU_FAKE_BROWSER_HOLD) at its last
// answer, Page.navigate, while this lives, so a test can act while a browser still starts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace noru::shell::detail {

class FakeBrowserHold {
 public:
  explicit FakeBrowserHold(std::filesystem::path fifo) : fifo_(std::move(fifo)) {
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    ::setenv("NORU_FAKE_BROWSER_HOLD", fifo_.c_str(), 1);
  }
  FakeBrowserHold(const FakeBrowserHold&) = delete;
  FakeBrowserHold& operator=(const FakeBrowserHold&) = delete;
  ~FakeBrowserHold() {
    ::unsetenv("NORU_FAKE_BROWSER_HOLD");
    if (writer_ >= 0) ::close(writer_);
    std::filesystem::remove(fifo_);
  }

  // Returns once a browser holds: it opened its end of the FIFO.
  void wait_until_held() { writer_ = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC); }
  void release() { EXPECT_EQ(::write(writer_, "x", 1), 1); }

 private:
  std::filesystem::path fifo_;
  int writer_ = -1;
};

}  // namespace noru::shell::detail
