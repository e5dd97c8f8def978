/*
 * Fetches one file from the hub into the shared cache, resuming an earlier partial download. A
 * metadata request gives the commit, tag, size and chunk address; then, under a lock named by the
 * tag, ranged chunks fill a partial file in order, its digest is checked where there is one, and a
 * rename makes it the blob. The snapshot entry and then the ref are written last. Errors travel up
 * as `Result`s and their kind steers the flow: within a transfer only Unavailable is tried again.
 * The sink hears of the progress, and the token can end the waits early.
 */
#include "managers/model/hub/hub_client.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/env/env.h"
#include "core/error/error.h"
#include "core/files/unique_fd.h"
#include "core/utf/ascii.h"
#include "managers/model/download/verify.h"
#include "managers/model/hub_cache.h"
#include "shell/runtime.h"

namespace noru::hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Error cancelled() { return Error{ErrorKind::Cancelled, std::string(kCancelledText)}; }
Error io_error(int code) {
  return Error{ErrorKind::Io, fmt::format("I/O error {}", os_error_text(code))};
}
Error io_error(const std::error_code& ec) { return io_error(ec.value()); }
// The kind matters: `transfer` retries a chunk that failed as Unavailable, while the Protocol
// errors below end the fetch.
Error request_error(std::string_view text) {
  return Error{ErrorKind::Unavailable, fmt::format("request error: {}", text)};
}
Error missing_header(std::string_view name) {
  return Error{ErrorKind::Protocol, fmt::format("Header {} is missing", name)};
}
Error invalid_header(std::string_view name) {
  return Error{ErrorKind::Protocol, fmt::format("Header {} is invalid", name)};
}
Error link_refused(const fs::path& path) {
  return Error{ErrorKind::InvalidInput,
               fmt::format("Refusing to write through a link in the hub cache: {}", path.string())};
}
Error entry_refused(const fs::path& path) {
  return Error{
      ErrorKind::InvalidInput,
      fmt::format("Refusing a hub cache entry that is not a plain file: {}", path.string())};
}
Error outside_refused(const fs::path& path) {
  return Error{ErrorKind::InvalidInput,
               fmt::format("Refusing a hub cache folder that resolves outside its repository: {}",
                           path.string())};
}
Error checksum_mismatch(const fs::path& blob, std::string_view expected, std::string_view got) {
  return Error{ErrorKind::Protocol,
               fmt::format("Checksum mismatch for blob {}: expected {}, got {}", blob.string(),
                           expected, got)};
}

// Holds for signed and unsigned char alike: a byte from 0x80 up is either negative or above 0x7e.
// CR and LF are out too, so a value that passes cannot start a new header line.
bool is_header_char(char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); }

// The header's value when present; the hub error for one that is not text.
Result<std::optional<std::string>> header_text(const http::ResponseHead& head,
                                               std::string_view name) {
  auto value = head.header(name);
  // Absence is not an error here; each caller decides what a missing header means.
  if (!value) return std::nullopt;
  if (!std::all_of(value->begin(), value->end(), is_header_char))
    return fail(ErrorKind::Protocol, "header value is not a string");
  return std::string(*value);
}

// The tag becomes a file name, so "abc" in quotes is kept as abc. Each end is treated by itself,
// and a lone quote leaves an empty text.
std::string unquoted(std::string text) {
  if (text.starts_with('"')) text.erase(0, 1);
  if (text.ends_with('"')) text.pop_back();
  return text;
}

Result<std::uint64_t> parse_size(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number: "12a" is caught by the end test, "*" and "-1" by the error
  // code, and so is a number that does not fit 64 bits.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return fail(ErrorKind::Protocol, "Cannot parse int");
  return value;
}

Error from_failure(const http::Failure& failure) {
  if (failure.kind == http::FailureKind::Cancelled) return cancelled();
  // A handler's own error keeps its kind, so a wrong range (Protocol) ends the fetch while a
  // refused status (Unavailable) is tried again.
  if (failure.kind == http::FailureKind::Handler) return failure.error;
  return request_error(failure.error.message);
}

Status check_status(const http::ResponseHead& head) {
  // A redirect passes, because `metadata` reads the hub's headers from it.
  if (head.status >= 400 && head.status <= 599)
    return tl::unexpected(request_error(
        fmt::format("HTTP status {} for {}", http::status_text(head.status), head.url)));
  return {};
}

// "bytes a-b/size" → (a, b); none when it is not that form.
std::optional<std::pair<std::uint64_t, std::uint64_t>> content_range_span(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  // From "bytes 0-9/100" this leaves "0-9/100", with the dash at 1 and the slash at 3, which gives
  // 0 and 9. The size behind the slash is not looked at.
  v.remove_prefix(6);
  const std::size_t dash = v.find('-');
  const std::size_t slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return std::nullopt;
  auto first = parse_size(v.substr(0, dash));
  auto last = parse_size(v.substr(dash + 1, slash - dash - 1));
  if (!first || !last) return std::nullopt;
  return std::pair(*first, *last);
}

Status write_all_at(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    // `pwrite` may take fewer bytes than it is given, so the rest goes out again at the moved
    // offset. The descriptor's own position plays no part.
    const ::ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<::off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(io_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Opens the cache file `path` (`access` O_WRONLY or O_RDWR), made when missing. Whoever else
// writes the cache may have put a link, a FIFO or a second name of an outside file there:
// the final link is never followed, a FIFO never waited on, and only a regular file with one
// name is taken.
Result<UniqueFd> open_cache_file(const fs::path& path, int access) {
  UniqueFd fd(::open(path.c_str(), access | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
  if (fd.get() < 0) {
    if (errno == ELOOP) return tl::unexpected(link_refused(path));
    if (errno == ENXIO) return tl::unexpected(entry_refused(path));  // a FIFO nobody reads
    return tl::unexpected(io_error(errno));
  }
  // Asked of the open descriptor and not of the path, so the answer holds for the very file that
  // will be written, even if the name changes hands meanwhile. A FIFO that has a reader opens
  // without ENXIO and is turned away here.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return tl::unexpected(io_error(errno));
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return tl::unexpected(entry_refused(path));
  // O_NONBLOCK was needed for the open alone and would otherwise stay set on the descriptor.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return tl::unexpected(io_error(errno));
  return fd;
}

// Truncated only once opened, so a refused entry keeps its contents.
Status write_text_file(const fs::path& path, std::string_view text) {
  UniqueFd fd = NORU_TRY(open_cache_file(path, O_WRONLY));
  NORU_TRY(write_all_at(fd.get(), text, 0));
  // Drops the rest of a longer earlier text: 7 new bytes over 40 old ones would otherwise leave 33
  // of the old behind.
  if (::ftruncate(fd.get(), static_cast<::off_t>(text.size())) != 0)
    return tl::unexpected(io_error(errno));
  return {};
}

// Makes the folders of `relative` below `repo_dir` one at a time and answers the last. Each
// must resolve inside `real_repo` (the resolved repository folder) before anything is made in
// it, so a link that another program put in the cache never takes a write elsewhere.
Result<fs::path> make_dirs_inside(const fs::path& repo_dir, const fs::path& real_repo,
                                  const fs::path& relative) {
  fs::path dir = repo_dir;
  for (const fs::path& component : relative) {
    dir /= component;
    std::error_code ec;
    // `symlink_status` looks at the link itself, so a broken link counts as present and goes to
    // the check below instead of to `create_directory`.
    if (!fs::exists(fs::symlink_status(dir, ec))) {
      fs::create_directory(dir, ec);
      if (ec) return tl::unexpected(io_error(ec));
    }
    if (!resolves_inside_real(dir, real_repo)) return tl::unexpected(outside_refused(dir));
    if (!fs::is_directory(dir, ec)) return tl::unexpected(io_error(ENOTDIR));
  }
  return dir;
}

// True for a relative path whose every component is a name, not "." or "..".
bool is_downward_path(const fs::path& path) {
  // A trailing slash ends a path with an empty component, so "a/" is refused as well.
  if (path.empty() || path.is_absolute()) return false;
  return std::all_of(path.begin(), path.end(),
                     [](const fs::path& c) { return !c.empty() && c != "." && c != ".."; });
}

// The exclusive lock on `path`, tried once and then once a second `kLockRetries` more times.
Result<UniqueFd> acquire_lock(const fs::path& path, Clock& clock, const CancellationToken& token) {
  UniqueFd fd = NORU_TRY(open_cache_file(path, O_RDWR));
  // Makes `kLockRetries` + 1 tries in all; an interrupted one counts. The lock lasts as long as
  // the returned descriptor, so the caller must keep that for the whole of the guarded work.
  for (int attempt = 0;; ++attempt) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) return tl::unexpected(io_error(errno));
    if (attempt == kLockRetries)
      return fail(ErrorKind::Unavailable, "Lock acquisition failed: {}", path.string());
    if (token.sleep_for(clock, 1s)) return tl::unexpected(cancelled());
  }
}

// What the metadata request tells of the file.
struct FileMetadata {
  // Like `etag`, checked to be a plain path component before it is stored: the commit names the
  // snapshot folder, the tag names the blob, its partial file and its lock.
  std::string commit;
  std::string etag;
  std::uint64_t size = 0;
  std::string chunk_url;
};

// One range of the file with its bytes in memory. It is either running, waiting for `retry_at`, or
// received and waiting to be written, and it leaves the map only once written. The transfer's
// handlers hold a pointer to it, so it must not move or go while its transfer runs.
struct Chunk {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::string data;
  unsigned failures = 0;
  std::optional<Clock::time_point> retry_at;
  bool is_received = false;
  // Reported to the sink, over all tries: what a retry brings again is no progress, so a
  // server that stalls at the same place each time still reads as stalled to the watchdog.
  std::uint64_t reported = 0;
  // Both ends count: 10 to 19 is 19 - 10 + 1 = 10 bytes.
  std::uint64_t length() const { return last - first + 1; }
};

}  // namespace

Result<HubClientSettings> hub_client_settings(const std::optional<std::string>& hf_home,
                                              const std::optional<fs::path>& profile,
                                              const std::optional<std::string>& hf_endpoint) {
  fs::path home;
  // An empty HF_HOME, profile or endpoint counts as unset.
  if (hf_home && !hf_home->empty()) {
    home = fs::path(*hf_home);
  } else if (profile && !profile->empty()) {
    home = *profile / ".cache" / "huggingface";
  } else {
    return fail(ErrorKind::Unavailable, "no cache folder: neither HF_HOME nor a profile folder");
  }
  HubClientSettings settings;
  settings.cache_root = home / "hub";
  // Trailing slashes are taken off below, because `Fetch::run` puts its own slash after the
  // endpoint.
  settings.endpoint =
      hf_endpoint && !hf_endpoint->empty() ? *hf_endpoint : std::string(kDefaultEndpoint);
  while (settings.endpoint.ends_with('/')) settings.endpoint.pop_back();

  UniqueFd fd(::open((home / "token").c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // With no token file the client goes on without a token. A file that is there but cannot be
    // read is an error, so requests do not go out unsigned without notice.
    if (errno == ENOENT || errno == ENOTDIR) return settings;
    return tl::unexpected(io_error(errno));
  }
  std::string token;
  char buffer[4096];
  for (;;) {
    const ::ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(io_error(errno));
    if (n == 0) break;
    token.append(buffer, static_cast<std::size_t>(n));
  }
  // A newline at the end of the file would otherwise fail the header check below.
  const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!token.empty() && is_blank(token.back())) token.pop_back();
  while (!token.empty() && is_blank(token.front())) token.erase(0, 1);
  if (token.empty()) return settings;
  // The value itself stays out of the text: it is a secret.
  if (!std::all_of(token.begin(), token.end(), is_header_char))
    return fail(ErrorKind::InvalidInput, "Invalid header value authorization");
  settings.token = std::move(token);
  return settings;
}

std::chrono::milliseconds chunk_retry_pause(unsigned failures, unsigned jitter_ms) {
  // Grows with the square of the failures: the third with a jitter of 200 waits 300 + 9 + 200 =
  // 509 ms, and from the hundredth on the cap of 10,000 holds. The cast makes the product 64 bits
  // wide, so it cannot wrap.
  const std::uint64_t ms =
      300 + static_cast<std::uint64_t>(failures) * failures + std::min<unsigned>(jitter_ms, 500);
  return std::chrono::milliseconds(std::min<std::uint64_t>(ms, 10'000));
}

// Brings scheme, host and port into one comparable form, in lower case and with the default port
// written out, so an https host with and without ":443" compares equal. Other schemes and an empty
// host have no origin, and `auth_headers` then sends no token.
std::optional<std::string> url_origin(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string scheme = utf::to_ascii_lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view authority = url.substr(colon + 3);
  // Cut off first, because '@' and ':' may also occur in a path or query, where they say nothing
  // about the host.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host has colons of its own, so the port is looked for only behind the closing
  // bracket, which stays part of the host.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    if (authority.size() > close + 1) {
      if (authority[close + 1] != ':') return std::nullopt;
      port = authority.substr(close + 2);
    }
  } else if (const std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return std::nullopt;
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  return fmt::format("{}://{}:{}", scheme, utf::to_ascii_lower(host), port);
}

HubClient::HubClient(HubClientSettings settings, HubClientSeams seams)
    : settings_(std::move(settings)), seams_(std::move(seams)) {
  // Must come before the clock, which is taken from the HTTP client when none is given.
  if (!seams_.http) seams_.http = &http::shared_client();
  if (!seams_.clock) seams_.clock = &seams_.http->clock();
  if (!seams_.create_symlink)
    seams_.create_symlink = [](const fs::path& target, const fs::path& link) {
      std::error_code ec;
      fs::create_symlink(target, link, ec);
      return ec;
    };
  if (!seams_.retry_pause) {
    // Held by pointer so that copies of the pause function share one generator; copies with a
    // state of their own would repeat each other's jitter. The pointer also lets the lambda, whose
    // captures are const, advance it.
    auto random = std::make_shared<std::minstd_rand>(std::random_device{}());
    seams_.retry_pause = [random](unsigned failures) -> Clock::duration {
      std::uniform_int_distribution<unsigned> jitter(0, 500);
      return chunk_retry_pause(failures, jitter(*random));
    };
  }
}

Result<HubClient> HubClient::from_environment(const Environment& env, HubClientSeams seams) {
  const HubCacheInputs inputs = hub_cache_inputs(env);
  HubClientSettings settings =
      NORU_TRY(hub_client_settings(inputs.hf_home, inputs.profile_dir, env.get("HF_ENDPOINT")));
  return HubClient(std::move(settings), std::move(seams));
}

namespace {

// One fetch's conversation: the client's settings and seams, the sink and the token.
class Fetch {
 public:
  // Keeps mostly references, so what is passed in must outlive the object. `HubClient::fetch`
  // makes it as a temporary and runs it within the same expression.
  Fetch(const HubClientSettings& settings, const HubClientSeams& seams, std::size_t streams,
        const shell::AppHandle& app, const std::optional<ExpectedFile>& expected,
        HubProgressSink& sink, const CancellationToken& token)
      : settings_(settings),
        seams_(seams),
        streams_(streams),
        app_(app),
        expected_(expected),
        sink_(sink),
        token_(token) {}

  Result<fs::path> run(std::string_view repo_id, std::string_view revision,
                       std::string_view filename);

 private:
  std::vector<http::Header> auth_headers(const std::string& url) const;
  Result<FileMetadata> metadata(const std::string& url);
  Result<http::ResponseHead> head_request(const std::string& url);
  Status transfer(const FileMetadata& meta, const fs::path& part);
  Status start_chunk(http::MultiTransfer& transfers, Chunk& chunk, const FileMetadata& meta,
                     std::map<http::MultiTransfer::Id, Chunk*>& running);
  Status check(const fs::path& part, const fs::path& blob, const FileMetadata& meta);
  Status verify(const fs::path& part, const fs::path& blob, const std::string& expected);
  Result<fs::path> link_snapshot(const fs::path& repo_dir, const fs::path& real_repo,
                                 const fs::path& blob, const FileMetadata& meta,
                                 std::string_view filename);

  const HubClientSettings& settings_;
  const HubClientSeams& seams_;
  std::size_t streams_;
  const shell::AppHandle& app_;
  const std::optional<ExpectedFile>& expected_;
  HubProgressSink& sink_;
  const CancellationToken& token_;
};

std::vector<http::Header> Fetch::auth_headers(const std::string& url) const {
  if (!settings_.token) return {};
  const auto origin = url_origin(url);
  // The token goes to the endpoint's own origin and not to another host that a redirect names. The
  // first test is needed: two addresses without an origin would compare equal as empty optionals.
  if (!origin || origin != url_origin(settings_.endpoint)) return {};
  return {{"authorization", fmt::format("Bearer {}", *settings_.token)}};
}

Result<http::ResponseHead> Fetch::head_request(const std::string& url) {
  // Asks for the first byte alone, enough to bring the headers and, in content-range, the full
  // size. Redirects are handed back, because the commit and the tag are read from the hub's own
  // answer and not from the target's.
  http::Request request{.url = url,
                        .headers = auth_headers(url),
                        .range = http::ByteRange{0, 0},
                        .redirects = http::Redirects::HandBack};
  const http::Handlers handlers{[](const http::ResponseHead&) { return Status{}; },
                                [](std::string_view) { return Status{}; }};
  auto head = http::fetch(*seams_.http, request, handlers, token_.stop_token());
  if (!head) return tl::unexpected(from_failure(head.error()));
  NORU_TRY(check_status(*head));
  return std::move(*head);
}

Result<FileMetadata> Fetch::metadata(const std::string& url) {
  const http::ResponseHead head = NORU_TRY(head_request(url));
  FileMetadata meta;
  auto commit = NORU_TRY(header_text(head, "x-repo-commit"));
  if (!commit) return tl::unexpected(missing_header("x-repo-commit"));
  // The commit becomes a folder name, so a text that is not one plain name stops here, before a
  // path is built from it.
  if (!is_plain_path_component(*commit)) return tl::unexpected(invalid_header("x-repo-commit"));
  meta.commit = std::move(*commit);

  // The linked tag goes first and the plain one stands in when it is missing. `etag_name` follows
  // the choice, so that an invalid tag is reported under the header it came from.
  std::string_view etag_name = "x-linked-etag";
  auto etag = NORU_TRY(header_text(head, etag_name));
  if (!etag) {
    etag_name = "etag";
    etag = NORU_TRY(header_text(head, etag_name));
  }
  if (!etag) return tl::unexpected(missing_header("etag"));
  meta.etag = unquoted(std::move(*etag));
  if (!is_plain_path_component(meta.etag)) return tl::unexpected(invalid_header(etag_name));

  // The chunks go where the hub sent the metadata request, and no further.
  meta.chunk_url = url;
  if (head.is_redirect()) {
    if (!head.redirect_url) return tl::unexpected(missing_header("location"));
    meta.chunk_url = *head.redirect_url;
  }

  if (auto linked = NORU_TRY(header_text(head, "x-linked-size"))) {
    meta.size = NORU_TRY(parse_size(*linked));
    return meta;
  }
  // Without a linked size the total is read from content-range: "bytes 0-0/1234" gives 1234. After
  // a redirect the target is asked for it with a second request. A total of "*" fails in
  // `parse_size`.
  const http::ResponseHead sized =
      head.is_redirect() ? NORU_TRY(head_request(meta.chunk_url)) : head;
  auto range = NORU_TRY(header_text(sized, "content-range"));
  if (!range) return tl::unexpected(missing_header("content-range"));
  const std::size_t slash = range->rfind('/');
  if (slash == std::string::npos) return tl::unexpected(invalid_header("content-range"));
  meta.size = NORU_TRY(parse_size(std::string_view(*range).substr(slash + 1)));
  return meta;
}

// Asks for the chunk's whole range from its first byte, on a first try and a retry alike, so the
// bytes of a failed try are thrown away. `running` leads from the transfer's id back to the chunk
// when it ends.
Status Fetch::start_chunk(http::MultiTransfer& transfers, Chunk& chunk, const FileMetadata& meta,
                          std::map<http::MultiTransfer::Id, Chunk*>& running) {
  chunk.data.clear();
  chunk.retry_at.reset();
  http::Request request{.url = meta.chunk_url,
                        .headers = auth_headers(meta.chunk_url),
                        .range = http::ByteRange{chunk.first, chunk.last},
                        .redirects = http::Redirects::HandBack};
  Chunk* c = &chunk;
  HubProgressSink* sink = &sink_;
  http::Handlers handlers{
      [c](const http::ResponseHead& head) -> Status {
        if (head.status == 206) {
          auto range = head.header("content-range");
          auto span = range ? content_range_span(*range) : std::nullopt;
          // Any other span would put wrong bytes at this chunk's place in the file. Being a
          // Protocol error, it is not tried again.
          if (!span || span->first != c->first || span->second != c->last)
            return tl::unexpected(invalid_header("content-range"));
          c->data.reserve(c->length());
          return {};
        }
        // A success other than 206 need not begin at the chunk's first byte, so its body cannot be
        // used.
        if (head.status >= 200 && head.status <= 299)
          return fail(ErrorKind::Protocol, "Server ignored Range request (status {})", head.status);
        return tl::unexpected(request_error(
            fmt::format("HTTP status {} for {}", http::status_text(head.status), head.url)));
      },
      [c, sink](std::string_view bytes) -> Status {
        // Tested before the append, so a chunk never holds more than its range. The kind is
        // Unavailable, so the chunk gets another try.
        if (c->data.size() + bytes.size() > c->length())
          return fail(ErrorKind::Unavailable, "Expected {} bytes, received {}", c->length(),
                      c->data.size() + bytes.size());
        c->data.append(bytes);
        // When a first try broke off after 600 bytes, the second reports nothing up to 600, and at
        // 1,000 it reports 400.
        if (c->data.size() <= c->reported) return {};
        const std::uint64_t fresh = c->data.size() - c->reported;
        c->reported = c->data.size();
        return sink->update(fresh);
      }};
  const http::MultiTransfer::Id id = NORU_TRY(transfers.add(std::move(request), handlers));
  running.emplace(id, c);
  return {};
}

// Fills `part` from its length to the size. Chunks that end early wait in memory until those
// before them are written, so the file is always a true prefix; at most `streams_` chunks are
// running, waiting to retry or waiting to be written at once.
Status Fetch::transfer(const FileMetadata& meta, const fs::path& part) {
  std::error_code ec;
  // Must be asked before the open, which makes a missing file. The sink is told of a starting
  // point only when a partial file was already there.
  const bool existed = fs::exists(fs::symlink_status(part, ec));
  UniqueFd fd = NORU_TRY(open_cache_file(part, O_WRONLY));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return tl::unexpected(io_error(errno));
  // The length is the point to resume from: chunks are written strictly in order, so everything
  // before it is in place.
  std::uint64_t written = static_cast<std::uint64_t>(st.st_size);
  if (written > meta.size) {  // not a prefix of this blob: start over
    if (::ftruncate(fd.get(), 0) != 0) return tl::unexpected(io_error(errno));
    written = 0;
  }
  if (existed) NORU_TRY(sink_.update(written));
  if (token_.is_cancelled()) return tl::unexpected(cancelled());

  Clock& clock = *seams_.clock;
  std::map<std::uint64_t, std::unique_ptr<Chunk>> chunks;  // by first byte
  std::map<http::MultiTransfer::Id, Chunk*> running;
  http::MultiTransfer transfers(*seams_.http);  // ends before the chunks its handlers fill
  // `written` is the end of the prefix on disk, `next` the first byte that no chunk covers yet. A
  // partial file that already has the full size skips the loop and goes straight to the sync.
  std::uint64_t next = written;
  while (written < meta.size) {
    const Clock::time_point now = clock.now();
    for (auto& entry : chunks) {
      Chunk& c = *entry.second;
      if (c.retry_at && *c.retry_at <= now) NORU_TRY(start_chunk(transfers, c, meta, running));
    }
    while (chunks.size() < streams_ && next < meta.size) {
      auto chunk = std::make_unique<Chunk>();
      chunk->first = next;
      // The last chunk is cut to the size: with chunks of 10 bytes and a file of 25 the ranges are
      // 0-9, 10-19 and 20-24.
      chunk->last = std::min(next + kChunkSize, meta.size) - 1;
      next = chunk->last + 1;
      Chunk& c = *chunk;
      chunks.emplace(c.first, std::move(chunk));
      NORU_TRY(start_chunk(transfers, c, meta, running));
    }
    std::optional<Clock::time_point> retry_due;
    for (const auto& entry : chunks)
      if (entry.second->retry_at)
        retry_due = std::min(retry_due.value_or(*entry.second->retry_at), *entry.second->retry_at);
    // With no transfer to wait for, the thread sleeps until the earliest retry is due, and the
    // next round starts it.
    if (running.empty()) {
      if (retry_due && token_.sleep_for(clock, *retry_due - now))
        return tl::unexpected(cancelled());
      continue;
    }
    for (auto& finished : transfers.wait_any(token_.stop_token(), retry_due)) {
      Chunk& c = *running.at(finished.id);
      running.erase(finished.id);
      Status outcome =
          finished.result ? Status{} : tl::unexpected(from_failure(finished.result.error()));
      // A transfer may end without error and still be short. Written as it is, it would leave a
      // gap before the next chunk, so it counts as a failed try.
      if (outcome && c.data.size() != c.length())
        outcome = fail(ErrorKind::Unavailable, "Expected {} bytes, received {}", c.length(),
                       c.data.size());
      if (outcome) {
        c.is_received = true;
        continue;
      }
      // Only a refused transfer is retried; a wrong answer or our own failure ends the fetch.
      if (outcome.error().kind != ErrorKind::Unavailable) return tl::unexpected(outcome.error());
      // Each chunk is forgiven `kChunkRetries` failures over its life, and one more ends the
      // fetch. What is already written stays in the partial file for a later fetch to resume.
      if (++c.failures > kChunkRetries)
        return fail(ErrorKind::Unavailable, "Too many retries: {}", outcome.error().message);
      c.data = std::string();
      c.retry_at = clock.now() + seams_.retry_pause(c.failures);
    }
    // Writes the unbroken run of received chunks that begins at `written`. If 10-19 arrives before
    // 0-9 it waits; once 0-9 is in, both are written and `written` goes from 0 to 20. Each erased
    // chunk makes room for a new one.
    for (auto it = chunks.find(written); it != chunks.end() && it->second->is_received;
         it = chunks.find(written)) {
      NORU_TRY(write_all_at(fd.get(), it->second->data, written));
      written += it->second->length();
      chunks.erase(it);
    }
  }
  // Forces the bytes to disk before the rename in `run`, so that the blob's final name does not
  // stand for contents a crash could still lose.
  if (::fsync(fd.get()) != 0) return tl::unexpected(io_error(errno));
  return sink_.finish();
}

// A catalog file against the catalog's digest, else a 64-hex tag against the file itself.
Status Fetch::check(const fs::path& part, const fs::path& blob, const FileMetadata& meta) {
  const std::string tag = utf::to_ascii_lower(meta.etag);
  // With no catalog entry, a tag that is not a SHA-256 digest leaves nothing to compare with, and
  // the file is accepted without a digest check.
  if (!expected_) return is_sha256_hex(tag) ? verify(part, blob, tag) : Status{};
  // Deletes the partial file itself on a mismatch. The zero-byte update adds nothing to the count,
  // but an error from it ends the wait.
  NORU_TRY(verify_download(app_, expected_->sha256, part, sink_.context().model_id,
                           direct_download_callback(app_, sink_.context()),
                           [this] { return sink_.update(0); }));
  // The blob is named by its tag: one that names another file's digest would replace it.
  if (is_sha256_hex(tag) && tag != expected_->sha256) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return tl::unexpected(checksum_mismatch(blob, tag, expected_->sha256));
  }
  return {};
}

// The finished partial file against the tag, on the blocking pool; the sink hears from the
// fetch every few seconds meanwhile, so a long check of a large file is not taken for a stall.
Status Fetch::verify(const fs::path& part, const fs::path& blob, const std::string& expected) {
  const DownloadCallback events = direct_download_callback(app_, sink_.context());
  events(DownloadEvent::verification_started());
  // Shared with the job, which a failed keep-alive leaves running.
  auto digest = std::make_shared<Result<std::string>>();
  auto ended = run_blocking_job(
      app_,
      [digest, part]() -> Status {
        *digest = sha256_file_hex(part);
        return {};
      },
      [this] { return sink_.update(0); });
  if (!ended) return fail(ErrorKind::Io, "I/O error background task failed");
  // Must come before `digest` is read: when the sink's error ended the wait, the job may still be
  // writing it. The partial file stays in that case.
  NORU_TRY(std::move(*ended));
  std::error_code ignored;
  if (!*digest) {
    fs::remove(part, ignored);
    return fail(ErrorKind::Io, "I/O error {}", digest->error().message);
  }
  // A file with wrong contents has to go, or the next fetch would find it at full length, download
  // nothing and fail the same way.
  if (**digest != expected) {
    fs::remove(part, ignored);
    return tl::unexpected(checksum_mismatch(blob, expected, **digest));
  }
  events(DownloadEvent::verification_completed());
  return {};
}

Result<fs::path> Fetch::link_snapshot(const fs::path& repo_dir, const fs::path& real_repo,
                                      const fs::path& blob, const FileMetadata& meta,
                                      std::string_view filename) {
  const fs::path relative = fs::path("snapshots") / meta.commit / fs::path(filename);
  const fs::path entry =
      NORU_TRY(make_dirs_inside(repo_dir, real_repo, relative.parent_path())) / relative.filename();
  std::error_code ec;
  if (is_present_hub_entry(entry, repo_dir)) return entry;
  // A link elsewhere or a broken one is replaced, never followed.
  if (fs::exists(fs::symlink_status(entry, ec))) fs::remove(entry, ec);

  std::string target;
  // The link is relative to the entry's own folder: two steps up for the commit and "snapshots",
  // and one more for each folder in the filename. "m.gguf" gets "../../blobs/" and the tag,
  // "a/m.gguf" gets "../../../blobs/" and the tag.
  const auto depth = std::count(filename.begin(), filename.end(), '/');
  for (std::ptrdiff_t i = 0; i < depth + 2; ++i) target += "../";
  target += "blobs/" + meta.etag;
  // Where no link can be made, the blob itself is moved to the entry's place, and the blobs folder
  // no longer holds it.
  if (seams_.create_symlink(target, entry)) {
    fs::rename(blob, entry, ec);
    if (ec) return tl::unexpected(io_error(ec));
  }
  return entry;
}

Result<fs::path> Fetch::run(std::string_view repo_id, std::string_view revision,
                            std::string_view filename) {
  if (token_.is_cancelled()) return tl::unexpected(cancelled());
  // Revision and filename both become paths below the repository folder, so they are checked
  // before a request is sent or a folder made.
  const fs::path ref_name(revision);
  for (const fs::path& path : {ref_name, fs::path(filename)})
    if (!is_downward_path(path))
      return fail(ErrorKind::InvalidInput, "Invalid repository path: {}", path.string());
  std::string escaped;
  // The revision is a single segment of the address, so "pr/1" goes out as "pr%2F1"; the filename
  // keeps its slashes.
  for (char c : revision) escaped += c == '/' ? std::string("%2F") : std::string(1, c);
  const std::string url =
      fmt::format("{}/{}/resolve/{}/{}", settings_.endpoint, repo_id, escaped, filename);
  const FileMetadata meta = NORU_TRY(metadata(url));
  // A catalog file's size is known: a hub that claims another is not let fill the disk.
  if (expected_ && meta.size != expected_->size)
    return fail(ErrorKind::Protocol, "server advertises {} bytes, expected {}", meta.size,
                expected_->size);

  const fs::path repo_dir = settings_.cache_root / hub_repo_folder_name(repo_id);
  std::error_code ec;
  fs::create_directories(repo_dir, ec);
  if (ec) return tl::unexpected(io_error(ec));
  // `canonical` needs an existing path, so the folder is made first. The result is what
  // `make_dirs_inside` measures each folder against.
  const fs::path real_repo = fs::canonical(repo_dir, ec);
  if (ec) return tl::unexpected(io_error(ec));
  const fs::path blobs = NORU_TRY(make_dirs_inside(repo_dir, real_repo, "blobs"));
  const fs::path blob = blobs / meta.etag;
  const fs::path part = blobs / (meta.etag + ".sync.part");
  {
    // Fetches of the same tag share one partial file, so the lock is held from before it is opened
    // until the rename has given it its final name; the end of the block lets it go.
    UniqueFd lock = NORU_TRY(acquire_lock(blobs / (meta.etag + ".lock"), *seams_.clock, token_));
    // Comes before `transfer`, which may report resumed bytes to the sink straight away.
    NORU_TRY(sink_.init(meta.size, filename));
    NORU_TRY(transfer(meta, part));
    NORU_TRY(check(part, blob, meta));
    // Both names lie in the same folder, so the blob appears in one step, complete and past its
    // check.
    fs::rename(part, blob, ec);
    if (ec) return tl::unexpected(io_error(ec));
  }
  const fs::path entry = NORU_TRY(link_snapshot(repo_dir, real_repo, blob, meta, filename));
  const fs::path ref = fs::path("refs") / ref_name;
  const fs::path refs = NORU_TRY(make_dirs_inside(repo_dir, real_repo, ref.parent_path()));
  // Written last, so that the ref names this commit only once the snapshot entry is in place. A
  // revision "pr/1" becomes the file "1" in "refs/pr".
  NORU_TRY(write_text_file(refs / ref.filename(), meta.commit));
  return entry;
}

}  // namespace

Result<fs::path> HubClient::fetch(const shell::AppHandle& app, std::string_view repo_id,
                                  std::string_view revision, std::string_view filename,
                                  const std::optional<ExpectedFile>& expected,
                                  HubProgressSink& sink, const CancellationToken& token) {
  return Fetch(settings_, seams_, streams_, app, expected, sink, token)
      .run(repo_id, revision, filename);
}

}  // namespace noru::hub
