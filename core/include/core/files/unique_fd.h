#pragma once
// An owned file descriptor (a HANDLE on Windows), the one wrapper every module holds its
// descriptors in. Only the standard library here, so the Windows-facing code can use it.

namespace noru {

#ifdef _WIN32
using NativeHandle = void*;  // a HANDLE
inline constexpr NativeHandle kNoHandle = nullptr;
#else
using NativeHandle = int;  // a file descriptor
inline constexpr NativeHandle kNoHandle = -1;
#endif

// Closed when destroyed or reset. Movable; use from one thread at a time.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(NativeHandle fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd() { reset(); }

  NativeHandle get() const { return fd_; }
#ifdef _WIN32
  bool is_open() const { return fd_ != kNoHandle; }
#else
  bool is_open() const { return fd_ >= 0; }
#endif
  explicit operator bool() const { return is_open(); }
  // Gives the descriptor up without closing it.
  NativeHandle release();
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(NativeHandle fd = kNoHandle);
  // Closes now, for a caller that must know the OS kept every write: false when closing
  // reported an error (errno, GetLastError on Windows, says which). Closed either way: Linux
  // frees the descriptor even when close() fails, so it is never retried.
  bool close();

 private:
  NativeHandle fd_ = kNoHandle;
};

}  // namespace noru
