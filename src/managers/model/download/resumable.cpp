/*
 * Fetches one file over HTTP into a partial file, continuing from the bytes already there, and
 * then has it verified. `download_resumable` first judges the partial file's size and either goes
 * straight to verification or calls `transfer`, which drives a single request and a `Transfer`
 * object. That object's handlers must run in order: `on_head` accepts the response and opens the
 * file, `on_body` appends chunks, and `finish` closes the file and checks its size. Between
 * chunks, `on_wake` keeps progress reports coming. A partial file that cannot be a prefix of the
 * wanted one is deleted, while one left by a cancellation or a broken connection stays for
 * resumption.
 */
#include "managers/model/download/resumable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/error/error.h"
#include "core/files/unique_fd.h"
#include "core/http/http.h"
#include "core/log/log.h"
#include "managers/model/download/verify.h"
#include "managers/model/progress.h"

namespace noru {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kConnectLimit = 15s;
constexpr std::chrono::milliseconds kHeadLimit = 60s;
constexpr std::chrono::milliseconds kGapLimit = 60s;
// The least time between reports caused by arriving data, so that small chunks do not flood the
// receiver.
constexpr Clock::duration kDataReportSpacing = 100ms;
// The beat of reports while no data arrives, which lets the shown rate change during a stall.
constexpr Clock::duration kTickSpacing = 1s;

// A failed removal is ignored, because callers are usually already returning a more useful error.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Unsigned addition wraps, and a wrapped sum is smaller than either operand. Stopping at the
// maximum keeps an enormous advertised length from wrapping to a small number that passes the size
// checks.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? UINT64_MAX : sum;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Separates a missing file and server trouble (5xx, 429) from other refusals: 503 gives
// Unavailable, 403 gives Protocol.
ErrorKind status_kind(int status) {
  if (status == 404) return ErrorKind::NotFound;
  if (status >= 500 || status == 429) return ErrorKind::Unavailable;
  return ErrorKind::Protocol;
}

// The partial file, written with plain system calls: each chunk goes straight to the kernel.
class PartialFile {
 public:
  // Appending keeps the bytes of an earlier call; otherwise whatever the file held is cut off on
  // opening.
  Status open(const std::filesystem::path& path, bool is_append) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (is_append ? O_APPEND : O_TRUNC);
    fd_.reset(::open(path.c_str(), flags, 0644));
    if (!fd_) return fail(ErrorKind::Io, os_error_text(errno));
    return {};
  }
  // The kernel may take only part of a chunk, so the loop goes on with the rest, and an
  // interrupted call is repeated. A write of zero bytes sets no `errno`, so it is reported as EIO
  // instead of looping forever.
  Status write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ::ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(ErrorKind::Io, os_error_text(n < 0 ? errno : EIO));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

// One call's working values. The HTTP handlers run on the calling thread, inside wait_any.
class Transfer {
 public:
  Transfer(Clock& clock, const ResumableDownload& download, const DownloadCallback& events,
           std::uint64_t existing)
      : clock_(clock),
        download_(download),
        events_(events),
        existing_(existing),
        written_(existing),
        rate_(existing) {}

  // Decides whether the response can continue the partial file. The checks come before the file is
  // opened, because opening it for a fresh download would truncate it.
  Status on_head(const http::ResponseHead& head) {
    const std::filesystem::path& path = download_.partial_path;
    if (existing_ > 0 && head.status == 416) {
      // A 416 to a resumption means that no bytes exist from that offset on, so the file may
      // already be whole. Without an expected size only the digest can tell; the flag makes
      // `transfer` go on to verification, and the error serves just to end the request.
      if (!download_.expected_size && download_.sha256) {
        is_verify_now_ = true;
        return fail(ErrorKind::Cancelled, "the partial file is taken as complete");
      }
      remove_quietly(path);
      return fail(ErrorKind::Protocol, "server object ends before the expected size (HTTP 416)");
    }
    // A 200 means the server ignored the range and sends the file from byte 0. Appending would
    // duplicate the start, so counters and rate begin again and the file is opened truncated
    // below.
    if (existing_ > 0 && head.status == 200) {
      remove_quietly(path);
      existing_ = 0;
      written_ = 0;
      rate_ = TransferRateEstimator(0);
    }
    if (head.status < 200 || head.status > 299)
      return fail(status_kind(head.status), "server returned HTTP {}",
                  http::status_text(head.status));
    if (existing_ > 0 && head.status == 206) {
      const auto value = head.header("content-range");
      const std::optional<std::uint64_t> start = value ? content_range_start(*value) : std::nullopt;
      // The range must start exactly where the partial file ends. With 100 bytes present, "bytes
      // 100-199/200" fits; a different start or a missing or unreadable header does not, as
      // appending would then corrupt the file.
      if (start != existing_) {
        remove_quietly(path);
        return fail(ErrorKind::Protocol,
                    "server returned Content-Range starting at {}, expected {}",
                    start ? fmt::format("Some({})", *start) : std::string("None"), existing_);
      }
    }
    const std::optional<std::uint64_t> expected = download_.expected_size;
    if (head.content_length) {
      // The content length covers only this response's body: 100 bytes present plus 100 announced
      // must equal an expected size of 200.
      const std::uint64_t advertised = saturating_add(existing_, *head.content_length);
      if (expected) {
        if (advertised != *expected)
          return fail(ErrorKind::Protocol, "server advertises {} bytes, expected {}", advertised,
                      *expected);
      } else if (download_.size_limit && advertised > *download_.size_limit) {
        return fail(ErrorKind::Protocol, "server advertises {} bytes, expected at most {}",
                    advertised, *download_.size_limit);
      }
    }
    // An expected or advertised size becomes the exact total. The upper limit is kept only when
    // neither is known, since an advertised total was already held against it.
    if (expected) total_ = expected;
    else if (head.content_length) total_ = saturating_add(existing_, *head.content_length);
    else limit_ = download_.size_limit;

    // `existing_` is read only now, after a 200 may have set it to 0.
    NORU_TRY(file_.open(path, existing_ > 0));
    const Clock::time_point now = clock_.now();
    events_(DownloadEvent::progress(written_, total_.value_or(0), std::nullopt));
    last_report_ = now;
    // Starts the beat; until then `on_wake` does nothing.
    next_tick_ = now + kTickSpacing;
    return {};
  }

  // The size is checked before writing, so the file does not grow past the total or limit: with 90
  // of 100 bytes written, an 11-byte chunk is refused and the file deleted.
  Status on_body(std::string_view bytes) {
    const std::uint64_t after = saturating_add(written_, bytes.size());
    if ((total_ && after > *total_) || (limit_ && after > *limit_)) {
      file_.close();
      remove_quietly(download_.partial_path);
      if (total_)
        return fail(ErrorKind::Protocol, "server sent more than the expected {} bytes", *total_);
      return fail(ErrorKind::Protocol, "server sent more than the {} bytes expected at most",
                  *limit_);
    }
    NORU_TRY(file_.write(bytes));
    written_ += bytes.size();
    const Clock::time_point now = clock_.now();
    if (now - last_report_ >= kDataReportSpacing) report(now);
    return {};
  }

  // When the transfers wait until: the next tick once the body has begun.
  Clock::time_point wake_at() const { return next_tick_.value_or(clock_.now() + kTickSpacing); }

  // Called when a wait ends without a result, which may be before the tick is due. A tick within a
  // second of the last report passes silently.
  void on_wake() {
    const Clock::time_point now = clock_.now();
    if (!next_tick_ || now < *next_tick_) return;
    if (now - last_report_ >= kTickSpacing) report(now);
    // A late tick starts the beat afresh rather than catching up.
    *next_tick_ += kTickSpacing;
    // A tick due at 10 s but handled at 12.5 s would next be due at 11 s, already past, so it
    // moves to 13.5 s.
    if (*next_tick_ <= now) next_tick_ = now + kTickSpacing;
  }

  // The body has ended: the final report and the size check.
  Status finish() {
    file_.close();
    // Sent whatever the spacing, so that the last bytes are reported.
    report(clock_.now());
    if (!total_) return {};
    std::error_code ec;
    // Measured on disk, not taken from `written_`, so the check covers what the file really holds.
    const std::uint64_t size = std::filesystem::file_size(download_.partial_path, ec);
    if (ec) return fail(ErrorKind::Io, os_error_text(ec.value()));
    if (size != *total_) {
      remove_quietly(download_.partial_path);
      return fail(ErrorKind::Unavailable, "download incomplete: expected {} bytes, got {}", *total_,
                  size);
    }
    return {};
  }

  void close() { file_.close(); }
  bool is_verify_now() const { return is_verify_now_; }

 private:
  // A total of 0 tells the receiver that the size is unknown. Each report also feeds the rate
  // estimator.
  void report(Clock::time_point now) {
    events_(DownloadEvent::progress(written_, total_.value_or(0), rate_.sample(written_, now)));
    last_report_ = now;
  }

  Clock& clock_;
  // A reference, like `clock_` and `events_`: the caller's objects must outlive this one, which
  // lives within a single `transfer` call.
  const ResumableDownload& download_;
  const DownloadCallback& events_;
  // Bytes kept from an earlier call; 0 once the server sends the whole file.
  std::uint64_t existing_;
  // The file's length so far, including `existing_`, not just this call's bytes.
  std::uint64_t written_;
  std::optional<std::uint64_t> total_;
  std::optional<std::uint64_t> limit_;  // the size limit of a body of unknown length
  TransferRateEstimator rate_;
  PartialFile file_;
  Clock::time_point last_report_;
  std::optional<Clock::time_point> next_tick_;  // from the body's start
  bool is_verify_now_ = false;
};

// A missing or unreadable file counts as empty, which makes the download start afresh.
std::uint64_t size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Requests and receives the body; Complete when it is there to be verified.
Result<DownloadOutcome> transfer(const shell::AppHandle& app, const ResumableDownload& download,
                                 const CancellationToken& token, const DownloadCallback& events,
                                 std::uint64_t existing) {
  http::Client client(app.clock());
  http::Request request{.url = download.url};
  if (existing > 0) request.range = http::ByteRange{existing};
  request.limits = http::Limits{kConnectLimit, kHeadLimit, kGapLimit};

  // Declared before `transfers`, whose handlers refer to it, so that it is destroyed after them.
  Transfer state(app.clock(), download, events, existing);
  http::MultiTransfer transfers(client);
  NORU_TRY(transfers.add(request, http::Handlers{
                                      [&](const http::ResponseHead& h) { return state.on_head(h); },
                                      [&](std::string_view b) { return state.on_body(b); },
                                  }));
  for (;;) {
    auto finished = transfers.wait_any(token.stop_token(), state.wake_at());
    // No result means the wake time came, not that the transfer ended.
    if (finished.empty()) {
      state.on_wake();
      continue;
    }
    http::HttpResult<http::ResponseHead>& result = finished.front().result;
    // Must come before the error test: `on_head` ended the request with a Cancelled error of its
    // own, which would otherwise pass for the user's cancellation.
    if (state.is_verify_now()) return DownloadOutcome::Complete;
    if (!result) {
      // Closed but not deleted here, so the bytes received so far can be resumed.
      state.close();
      if (result.error().kind == http::FailureKind::Cancelled) return DownloadOutcome::Cancelled;
      return tl::unexpected(std::move(result.error().error));
    }
    NORU_TRY(state.finish());
    return DownloadOutcome::Complete;
  }
}

}  // namespace

std::optional<std::uint64_t> content_range_start(std::string_view value) {
  for (const char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  value = trim(value);
  if (!value.starts_with("bytes")) return std::nullopt;
  value.remove_prefix(5);
  std::string_view start = trim(value.substr(0, value.find('-')));
  // `from_chars` accepts no plus sign, so one is dropped first.
  if (start.starts_with('+')) start.remove_prefix(1);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(start.data(), start.data() + start.size(), n);
  // The whole text must be digits; trailing characters and a number beyond 64 bits give none.
  if (start.empty() || ec != std::errc() || end != start.data() + start.size()) return std::nullopt;
  return n;
}

Result<DownloadOutcome> download_resumable(const shell::AppHandle& app, std::string_view model_id,
                                           const ResumableDownload& download,
                                           const CancellationToken& token,
                                           const DownloadCallback& events) {
  const std::filesystem::path& path = download.partial_path;
  std::uint64_t existing = size_or_zero(path);
  bool is_full_size = false;
  // A file already over the limit cannot be the wanted one, so its bytes are not resumed. With an
  // expected size, the stricter test below applies instead.
  if (!download.expected_size && download.size_limit && existing > *download.size_limit) {
    remove_quietly(path);
    existing = 0;
  }
  if (const auto expected = download.expected_size) {
    if (existing > *expected) {
      remove_quietly(path);
      // The stale size must be cleared too, or the request would ask for a range beyond the file
      // just removed.
      existing = 0;
    } else if (existing == *expected && existing != 0) {
      NORU_INFO(kDownloadTarget, "Partial download of {} is already full-size; verifying",
                model_id);
      is_full_size = true;
    }
  }
  if (!is_full_size) {
    if (existing > 0)
      NORU_INFO(kDownloadTarget, "Resuming download of {} from byte {}", model_id, existing);
    else
      NORU_INFO(kDownloadTarget, "Starting fresh download of {} from {}", model_id, download.url);
    const DownloadOutcome outcome = NORU_TRY(transfer(app, download, token, events, existing));
    // Returned before verification, since checking an incomplete file would fail and delete it.
    if (outcome == DownloadOutcome::Cancelled) return outcome;
  }
  NORU_TRY(verify_download(app, download.sha256, path, model_id, events));
  return DownloadOutcome::Complete;
}

Result<DownloadOutcome> download_resumable(const shell::AppHandle& app,
                                           const DownloadProgressContext& progress,
                                           const ResumableDownload& download,
                                           const CancellationToken& token) {
  return download_resumable(app, progress.model_id, download, token,
                            direct_download_callback(app, progress));
}

}  // namespace noru
