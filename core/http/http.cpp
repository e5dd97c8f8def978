/*
 * Runs HTTP requests on libcurl's multi interface and returns a response head or a Failure for
 * each. MultiTransfer::add borrows an easy handle from the client's pool, points its callbacks at
 * a heap-held Transfer and attaches it; wait_any then drives curl, whose callbacks fill the
 * Transfer and call the caller's handlers. Finished, overdue and cancelled transfers leave through
 * State::finish, which gives the handle back. fetch wraps this for a single request. The pool is
 * held by reference, so a Client must outlive the MultiTransfers made from it.
 */
#include "core/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/error/panic.h"
#include "core/format/format.h"
#include "core/sync/guarded.h"
#include "core/utf/ascii.h"

namespace noru::http {

namespace {

constexpr std::string_view kTarget = "noru::http";
constexpr OnPoison kPoolPoisoned = OnPoison::warn(kTarget, "HTTP handle pool was poisoned");
// Curl's own waits end at least this often, so limits on a test clock move without a thread
// of their own.
constexpr int kLongestPollMs = 100;
// These cap what the pool keeps, not how many handles can be in use; one returned beyond the cap
// is freed.
constexpr std::size_t kIdleEasyHandles = 32;
constexpr std::size_t kIdleMultiHandles = 8;

struct CurlFree {
  void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct CurlMultiFree {
  void operator()(CURLM* p) const { curl_multi_cleanup(p); }
};
struct CurlShareFree {
  void operator()(CURLSH* p) const { curl_share_cleanup(p); }
};
struct CurlSlistFree {
  void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};
struct CurlUrlFree {
  void operator()(CURLU* p) const { curl_url_cleanup(p); }
};
using CurlEasy = std::unique_ptr<CURL, CurlFree>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiFree>;
using CurlShare = std::unique_ptr<CURLSH, CurlShareFree>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

// Curl's process-wide set-up is not thread-safe and must come before any handle.
void init_curl_once() {
  static std::once_flag once;
  // A thread that arrives during the first call blocks until curl is ready, so no pool goes on
  // with the set-up half done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Line endings are cut at the back only, where curl's header lines carry them. The result is a
// view into the argument and must not outlive its buffer.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The whole text must be one number: "12, 12", "-1", an empty value and anything past 64 bits all
// give nullopt rather than a partial or wrapped length.
std::optional<std::uint64_t> exact_length(std::string_view text) {
  text = trim(text);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Statuses curl follows by itself when asked to.
bool is_followed(int status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// Curl allocates the text, so it is copied and then released with curl_free. A part that is not
// set comes back as an empty string, the same as a failed look-up.
std::string part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// Setting a URL on a handle that already holds one resolves the second against the first, so the
// base must go in first. With a base path of /a/b, the location "c" gives /a/c.
std::optional<std::string> resolve(const std::string& base, std::string_view location) {
  CurlUrl url(curl_url());
  if (!url) return std::nullopt;
  const std::string target(location);
  if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  std::string resolved = part(url.get(), CURLUPART_URL);
  if (resolved.empty()) return std::nullopt;
  return resolved;
}

// Flags passed by a caller replace the default, so request must be named again where it is still
// wanted.
Failure make_failure(FailureKind kind, ErrorKind error_kind, std::string message,
                     FailureFlags flags = {.request = true}, std::vector<std::string> causes = {},
                     std::optional<std::string> url = std::nullopt) {
  return Failure{kind, Error{error_kind, std::move(message)}, flags, std::move(causes),
                 std::move(url)};
}

// "HTTP/1.1" as written; HTTP/2 and 3 name no minor version on the wire.
std::string version_text(std::string_view protocol) {
  if (protocol == "HTTP/2" || protocol == "HTTP/3") return std::string(protocol) + ".0";
  return std::string(protocol);
}

}  // namespace

// Names follow the order of the table, not the order of setting: a timed-out connect gives
// "connect, request, timeout".
std::string flag_names(const FailureFlags& f) {
  const std::pair<bool, std::string_view> named[] = {
      {f.builder, "builder"},   {f.connect, "connect"}, {f.request, "request"},
      {f.redirect, "redirect"}, {f.timeout, "timeout"}, {f.status, "status"},
      {f.body, "body"},         {f.decode, "decode"},   {f.upgrade, "upgrade"}};
  std::string out;
  for (const auto& [is_set, name] : named) {
    if (!is_set) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out.empty() ? "unknown" : out;
}

// The first match wins, so the order ranks the flags. Connect and timeout have no text of their
// own: a failure with connect, request and timeout reads "error sending request".
std::string_view failure_description(const FailureFlags& f) {
  if (f.builder) return "builder error";
  if (f.request) return "error sending request";
  if (f.redirect) return "error following redirect";
  if (f.status) return "HTTP status error";
  if (f.body) return "request or response body error";
  if (f.decode) return "error decoding response body";
  if (f.upgrade) return "error upgrading connection";
  return "unknown error";
}

// Returns the first header of that name. The view points into this head, so it ends with the head
// or with a change to its headers; a header present but empty gives an empty view, not nullopt.
std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const Header& h : headers)
    if (utf::equals_ascii_ignoring_case(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

Result<ParsedUrl> parse_url(std::string_view text) {
  CurlUrl url(curl_url());
  if (!url) return fail(ErrorKind::Internal, "cannot parse a URL");
  // Curl wants a terminated string, which a string_view does not promise.
  const std::string copy(text);
  const CURLUcode rc =
      curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(ErrorKind::InvalidInput, curl_url_strerror(rc));

  ParsedUrl parsed;
  parsed.scheme = utf::to_ascii_lower(part(url.get(), CURLUPART_SCHEME));
  parsed.host = utf::to_ascii_lower(part(url.get(), CURLUPART_HOST));
  // The lower-cased host and scheme are written back before the text is read, so URLs that differ
  // only in the case of these parts yield the same text.
  if (!parsed.host.empty()) curl_url_set(url.get(), CURLUPART_HOST, parsed.host.c_str(), 0);
  curl_url_set(url.get(), CURLUPART_SCHEME, parsed.scheme.c_str(), CURLU_NON_SUPPORT_SCHEME);
  parsed.text = part(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  // Here the default port is filled in, while text leaves it out: an http URL with or without
  // ":80" gets an origin ending in ":80". A scheme with no known port adds no colon.
  const std::string port = part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  parsed.origin = parsed.scheme + "://" + parsed.host + (port.empty() ? "" : ":" + port);
  // This strips the handle itself, so text and origin have to be taken before it and redacted
  // after it.
  for (CURLUPart gone : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_QUERY, CURLUPART_FRAGMENT})
    curl_url_set(url.get(), gone, nullptr, 0);
  parsed.redacted = part(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  return parsed;
}

// ---- The pool ----

struct Client::Pool {
  Pool(Clock& c, ClientOptions o) : clock(c), options(o) {
    init_curl_once();
    // The share is optional: if curl cannot make one, configure skips it and transfers run without
    // shared look-ups and sessions.
    share.reset(curl_share_init());
    if (share) {
      // Name look-ups and TLS sessions are shared; connections stay with their multi handle,
      // which curl does not let threads share.
      curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, lock);
      curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, unlock);
      curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
      curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }
  ~Pool() {
    // Handles that use the share go before it.
    idle.with([](Idle& i) { i = Idle(); }, kPoolPoisoned);
  }

  // The requested access is ignored, so readers exclude each other as well. Curl passes the kind
  // of data, which is the index of its mutex.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  // Takes the handle returned most recently, or makes a new one outside the lock. The result is
  // null when curl cannot make one, which add checks for.
  CurlEasy take_easy() {
    CurlEasy easy = idle.with(
        [](Idle& i) {
          if (i.easy.empty()) return CurlEasy();
          CurlEasy e = std::move(i.easy.back());
          i.easy.pop_back();
          return e;
        },
        kPoolPoisoned);
    if (!easy) easy.reset(curl_easy_init());
    return easy;
  }
  // The handle must already be off its multi handle. If the pool is full it stays in the parameter
  // and is cleaned up on return, after the lock is released.
  void give_easy(CurlEasy easy) {
    curl_easy_reset(easy.get());  // keeps its caches, forgets the last request's options
    idle.with(
        [&](Idle& i) {
          if (i.easy.size() < kIdleEasyHandles) i.easy.push_back(std::move(easy));
        },
        kPoolPoisoned);
  }
  // Removing the handle from the list gives one MultiTransfer sole use of it, along with the
  // connections it still holds open.
  CurlMulti take_multi() {
    CurlMulti multi = idle.with(
        [](Idle& i) {
          if (i.multi.empty()) return CurlMulti();
          CurlMulti m = std::move(i.multi.back());
          i.multi.pop_back();
          return m;
        },
        kPoolPoisoned);
    if (!multi) multi.reset(curl_multi_init());
    return multi;
  }
  void give_multi(CurlMulti multi) {
    // Kept for its open connections.
    idle.with(
        [&](Idle& i) {
          if (i.multi.size() < kIdleMultiHandles) i.multi.push_back(std::move(multi));
        },
        kPoolPoisoned);
  }

  struct Idle {
    std::vector<CurlMulti> multi;
    std::vector<CurlEasy> easy;
  };

  // Held by reference, so the clock must outlive the client and its transfers.
  Clock& clock;
  const ClientOptions options;
  // Declared before share and idle and therefore destroyed after them, since curl may still call
  // the lock functions while it cleans those up.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  CurlShare share;
  Guarded<Idle> idle;
};

Client::Client(Clock& clock, ClientOptions options)
    : pool_(std::make_unique<Pool>(clock, options)) {}
// Defined where Pool is a complete type, which unique_ptr needs in order to delete it.
Client::~Client() = default;
Clock& Client::clock() const { return pool_->clock; }

// Initialising a local static is thread-safe, so simultaneous first calls still create one client.
Client& shared_client() {
  // NOTE: never destroyed, so no transfer on a detached thread outlives its pool at exit.
  static Client* client = new Client(system_clock());
  return *client;
}

// ---- One transfer ----

namespace {

// State of one request, from add until finish. Curl keeps raw pointers to this object, its error
// buffer, header list and request body, so it must stay at one address and keep these unchanged
// while the easy handle is attached.
struct Transfer {
  MultiTransfer::Id id = 0;
  Request request;
  Handlers handlers;
  Clock* clock = nullptr;
  CurlEasy easy;
  CurlSlist header_list;
  std::string range;
  // Curl writes its detailed message here; an empty string means it had nothing beyond the result
  // code.
  char error_text[CURL_ERROR_SIZE] = {};

  Clock::time_point started;
  std::optional<Clock::time_point> sent;       // the connection is up, the request goes
  std::optional<Clock::time_point> last_byte;  // of the answer, head or body

  // The head being read; replaced by each new status line.
  int status = 0;
  std::string reason;
  std::string version;
  std::vector<Header> headers;
  std::optional<ResponseHead> head;  // once handed to on_head
  std::optional<Failure> failure;    // what a callback ended the transfer with

  // After redirects this is the URL last used; the requested one stands in when curl has none to
  // give.
  std::string effective_url() const {
    char* url = nullptr;
    if (easy && curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
      return url;
    return request.url;
  }

  // A failure in the step the transfer was in: the body once the head was handed on.
  Failure failure_of(FailureKind kind, ErrorKind error_kind, std::string message,
                     std::vector<std::string> causes, FailureFlags flags = {}) const {
    (head ? flags.body : flags.request) = true;
    return make_failure(kind, error_kind, std::move(message), flags, std::move(causes),
                        effective_url());
  }
  Failure handler_failure(Error error) const {
    // The message is copied before the error is moved. failure_of fills in flags and URL around an
    // empty error, which the handler's own then replaces, so its kind is kept.
    std::string cause = error.message;
    Failure f = failure_of(FailureKind::Handler, ErrorKind::Internal, "", {std::move(cause)});
    f.error = std::move(error);
    return f;
  }

  ResponseHead make_head() const {
    ResponseHead h{.status = status, .reason = reason, .version = version, .headers = headers};
    h.url = effective_url();
    // With chunked coding the chunks mark the end of the body and Content-Length does not count,
    // so content_length stays unset.
    const bool is_chunked = [&] {
      auto te = h.header("transfer-encoding");
      return te && utf::to_ascii_lower(*te).find("chunked") != std::string::npos;
    }();
    if (auto length = h.header("content-length"); length && !is_chunked)
      h.content_length = exact_length(*length);
    // A Location may be relative, so h.url has to be set before this step.
    if (h.is_redirect())
      if (auto location = h.header("location")) h.redirect_url = resolve(h.url, *location);
    return h;
  }

  // False when the handler refused the head (the transfer then ends).
  bool deliver_head() {
    // Called from the header end, from on_body and on completion, so repeats must do nothing. The
    // head is stored before the handler runs; a handler that refuses it therefore yields a failure
    // flagged as body.
    if (head) return true;
    head = make_head();
    Status st;
    if (handlers.on_head) {
      if (auto what = catch_panic([&] { st = handlers.on_head(*head); }))
        st = fail(ErrorKind::Internal, "an HTTP handler failed: {}", *what);
    }
    if (!st) {
      failure = handler_failure(std::move(st.error()));
      return false;
    }
    return true;
  }

  // Gets one line at a time, from the status line to the blank line that closes the head. Any line
  // counts as a byte of the answer, even from a 100 response or a redirect, and so ends the wait
  // for the first byte.
  void on_header_line(std::string_view line) {
    last_byte = clock->now();
    if (head) return;  // trailers
    if (line.starts_with("HTTP/")) {
      // Interim answers and followed redirects bring several heads, and clearing here keeps the
      // headers of one out of the next. "HTTP/1.1 404 Not Found" gives version HTTP/1.1, status
      // 404 and reason "Not Found".
      headers.clear();
      reason.clear();
      status = 0;
      version = version_text(trim(line.substr(0, line.find(' '))));
      // Without a space find returns npos, and substr would throw on it; the min turns that into
      // an empty rest and leaves status at 0.
      std::string_view rest = line.substr(std::min(line.size(), line.find(' ')));
      rest = trim(rest);
      const std::string_view code = rest.substr(0, rest.find(' '));
      std::from_chars(code.data(), code.data() + code.size(), status);
      if (code.size() < rest.size()) reason = std::string(trim(rest.substr(code.size())));
      return;
    }
    const std::string_view text = trim(line);
    if (text.empty()) {
      // An interim answer: the real status line is still to come, so the handler does not see this
      // head.
      if (status >= 100 && status <= 199) return;
      const bool is_follow = request.redirects == Redirects::Follow && is_followed(status);
      bool has_location = false;
      // Names were lower-cased when stored, so an exact comparison is enough. A redirect without a
      // location has nowhere to go and is handed on as the final answer.
      for (const Header& h : headers) has_location = has_location || h.name == "location";
      if (is_follow && has_location) return;  // curl goes on to the next answer
      deliver_head();
      return;
    }
    // A folded line continues the previous value, joined by one space: "a" followed by " b"
    // becomes "a b".
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
      headers.back().value += ' ';
      headers.back().value += text;
      return;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    // Only the first colon separates, so a value such as "a:b" stays whole.
    Header h{utf::to_ascii_lower(trim(line.substr(0, colon))),
             std::string(trim(line.substr(colon + 1)))};
    headers.push_back(std::move(h));
  }

  bool on_body(std::string_view bytes) {
    last_byte = clock->now();
    if (!deliver_head()) return false;
    // deliver_head returns true for a head already stored, even one the handler refused, so the
    // failure needs its own check.
    if (failure) return false;
    // Without a body handler the bytes are dropped and the transfer still runs to its end.
    if (!handlers.on_body) return true;
    Status st;
    if (auto what = catch_panic([&] { st = handlers.on_body(bytes); }))
      st = fail(ErrorKind::Internal, "an HTTP handler failed: {}", *what);
    if (!st) {
      failure = handler_failure(std::move(st.error()));
      return false;
    }
    return true;
  }

  // The limit that has run out, if any.
  std::optional<Failure> overdue(Clock::time_point now) const {
    const Limits& l = request.limits;
    auto seconds = [](std::chrono::milliseconds d) { return format::duration_short(d); };
    const FailureFlags timeout{.timeout = true};
    const FailureFlags connect_timeout{.connect = true, .timeout = true};
    // Checked first because it covers every phase; the other limits each cover one. A limit that
    // is not set does not expire, and one reached exactly counts as run out.
    if (l.whole && now - started >= *l.whole) {
      const std::string text = fmt::format("the request took longer than {}", seconds(*l.whole));
      return failure_of(FailureKind::TimedOut, ErrorKind::Unavailable, text, {text},
                        sent ? timeout : connect_timeout);
    }
    // sent is set once the connection is ready, so this limit spans name look-up, connecting and
    // the TLS handshake.
    if (!sent) {
      if (l.connect && now - started >= *l.connect)
        return failure_of(
            FailureKind::ConnectTimeout, ErrorKind::Unavailable,
            fmt::format("no connection within {} to {}", seconds(*l.connect), request.url),
            {fmt::format("no connection within {}", seconds(*l.connect))}, connect_timeout);
      return std::nullopt;
    }
    // Counted from sent, not from the start, so a slow connect does not use up this limit, but
    // sending a request body does.
    if (!last_byte) {
      if (l.first_byte && now - *sent >= *l.first_byte)
        return failure_of(
            FailureKind::NoResponse, ErrorKind::Unavailable,
            fmt::format("no response within {} from {}", seconds(*l.first_byte), request.url),
            {fmt::format("no response within {}", seconds(*l.first_byte))}, timeout);
      return std::nullopt;
    }
    // Each header line or body piece restarts the count: with a gap of 30 s and the last byte at
    // 12 s, the transfer is overdue at 42 s.
    if (l.body_gap && now - *last_byte >= *l.body_gap) {
      std::string text = fmt::format("transfer stalled: no data for {}", seconds(*l.body_gap));
      return failure_of(FailureKind::Stalled, ErrorKind::Unavailable, text, {text}, timeout);
    }
    return std::nullopt;
  }

  // Collects causes from general to specific: curl's text for the code, its detail when that
  // differs, then the system error if there was one. The message prefers the detail.
  Failure curl_failure(CURLcode rc) const {
    const std::string code_text = curl_easy_strerror(rc);
    std::vector<std::string> causes{code_text};
    if (error_text[0] != '\0' && code_text != error_text) causes.emplace_back(error_text);
    long os_error = 0;
    if (curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &os_error) == CURLE_OK && os_error != 0)
      causes.push_back(
          fmt::format("{} (os error {})", std::strerror(static_cast<int>(os_error)), os_error));
    std::string message = error_text[0] != '\0' ? std::string(error_text) : code_text;
    // The code decides which step is blamed. Codes not listed fall to failure_of, which picks
    // request or body by whether the head was stored.
    switch (rc) {
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
        return make_failure(FailureKind::Transport, ErrorKind::Unavailable, std::move(message),
                            {.builder = true}, std::move(causes));
      case CURLE_TOO_MANY_REDIRECTS:
        return make_failure(FailureKind::Transport, ErrorKind::Unavailable, std::move(message),
                            {.redirect = true}, std::move(causes), effective_url());
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CERTPROBLEM:
        return make_failure(FailureKind::Transport, ErrorKind::Unavailable, std::move(message),
                            {.connect = true, .request = true}, std::move(causes), effective_url());
      // configure sets no time limit on the handle, so this is a timeout of curl's own; it counts
      // as a connect failure if the request had not gone out.
      case CURLE_OPERATION_TIMEDOUT:
        return failure_of(FailureKind::Transport, ErrorKind::Unavailable, std::move(message),
                          std::move(causes), {.connect = !sent, .timeout = true});
      default:
        return failure_of(FailureKind::Transport, ErrorKind::Unavailable, std::move(message),
                          std::move(causes));
    }
  }
};

// C callbacks: nothing unwinds through curl (the handlers are wrapped above).
size_t on_curl_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->on_header_line(std::string_view(data, size * count));
  // Returning a count other than the one given makes curl abort with a write error. wait_any looks
  // at t->failure first, so the caller gets the handler's error instead.
  return t->failure ? 0 : size * count;
}

size_t on_curl_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return t->on_body(std::string_view(data, size * count)) ? size * count : 0;
}

int on_curl_prereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  // Curl calls this before every request, including those after a redirect; keeping the first time
  // makes later hops count against the same start.
  if (!t->sent) t->sent = t->clock->now();
  return CURL_PREREQFUNC_OK;
}

// Must run once t has its final address, since curl is given pointers into it. On an error the
// handle is left partly set up and add returns it to the pool, which resets it.
Status configure(Transfer& t, CURLSH* share, const ClientOptions& options) {
  CURL* c = t.easy.get();
  const Request& r = t.request;
  curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  if (r.method == Method::Post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The explicit size lets the body contain NUL bytes; curl would otherwise measure it as a C
    // string. Curl does not copy POSTFIELDS, so request.body must stay untouched until the end.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.data());
  }
  if (options.idle_close)
    curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_close->count()));
  if (options.tcp_keepalive) {
    const long seconds = static_cast<long>(options.tcp_keepalive->count());
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, seconds);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, seconds);
  }
  // Redirects have a list of their own, so both are set: a redirect to another scheme, such as
  // file, fails instead of being followed.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, r.redirects == Redirects::Follow ? 1L : 0L);
  // An eleventh redirect ends the transfer with CURLE_TOO_MANY_REDIRECTS.
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Keeps curl from using signals, which act on the whole process and do not suit transfers on
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (share) curl_easy_setopt(c, CURLOPT_SHARE, share);
  if (!r.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, r.user_agent.c_str());
  auto add_line = [&](const std::string& line) -> Status {
    curl_slist* next = curl_slist_append(t.header_list.get(), line.c_str());
    if (!next) return fail(ErrorKind::Internal, "cannot build the request headers");
    (void)t.header_list.release();
    // The append returns the head of the same list, so the old pointer is released without
    // freeing; a bare reset would free the list just extended. On failure the old list is still
    // owned and intact.
    t.header_list.reset(next);
    return {};
  };
  for (const Header& h : r.headers) NORU_TRY(add_line(fmt::format("{}: {}", h.name, h.value)));
  // A body goes at once, not after a wait for "100 Continue" that many servers never send.
  if (r.method == Method::Post) NORU_TRY(add_line("Expect:"));
  if (t.header_list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, t.header_list.get());
  if (r.range) {
    // First 0 and last 499 give "0-499", both ends included; without a last byte, "500-" asks for
    // everything from 500 on.
    t.range = r.range->last ? fmt::format("{}-{}", r.range->first, *r.range->last)
                            : fmt::format("{}-", r.range->first);
    curl_easy_setopt(c, CURLOPT_RANGE, t.range.c_str());
  }
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.error_text);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_curl_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_curl_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_curl_prereq);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  // Lets wait_any get from curl's completion message back to this Transfer.
  curl_easy_setopt(c, CURLOPT_PRIVATE, &t);
  return {};
}

}  // namespace

// ---- Several transfers on one multi handle ----

struct MultiTransfer::State {
  explicit State(Client::Pool& p) : pool(p), multi(p.take_multi()) {}
  // Transfers still running are dropped without a result. They come off the multi handle before it
  // returns to the pool, so its next user starts with none attached.
  ~State() {
    for (auto& [id, t] : transfers) end(*t);
    if (multi) pool.give_multi(std::move(multi));
  }

  // Takes the transfer off the multi handle and gives its handle back.
  void end(Transfer& t) {
    // The handle is null once given back, so ending a transfer again does nothing.
    if (!t.easy) return;
    // Detaching comes first, because give_easy resets the handle and may pass it to another thread
    // at once.
    curl_multi_remove_handle(multi.get(), t.easy.get());
    pool.give_easy(std::move(t.easy));
  }

  // The id must be present. This destroys the Transfer and erases its map entry, so the result
  // must be built beforehand and no caller may be iterating over transfers.
  Finished finish(Id id, HttpResult<ResponseHead> result) {
    auto it = transfers.find(id);
    end(*it->second);
    transfers.erase(it);
    return Finished{id, std::move(result)};
  }

  Client::Pool& pool;
  CurlMulti multi;
  std::map<Id, std::unique_ptr<Transfer>> transfers;
  // Counts up without reuse within this object, so the map's order is the order of adding.
  Id next_id = 1;
};

MultiTransfer::MultiTransfer(Client& client) : state_(std::make_unique<State>(*client.pool_)) {}
MultiTransfer::~MultiTransfer() = default;

std::size_t MultiTransfer::running() const { return state_->transfers.size(); }

Result<MultiTransfer::Id> MultiTransfer::add(Request request, Handlers handlers) {
  State& s = *state_;
  if (!s.multi) return fail(ErrorKind::Internal, "cannot start a transfer");
  auto t = std::make_unique<Transfer>();
  t->id = s.next_id++;
  t->request = std::move(request);
  t->handlers = std::move(handlers);
  t->clock = &s.pool.clock;
  t->easy = s.pool.take_easy();
  if (!t->easy) return fail(ErrorKind::Internal, "cannot start a transfer");
  if (auto st = configure(*t, s.pool.share.get(), s.pool.options); !st) {
    // The handle goes back before t is destroyed, and the reset there makes it forget its pointers
    // into t.
    s.pool.give_easy(std::move(t->easy));
    return tl::unexpected(std::move(st.error()));
  }
  // The limits run from here, although nothing is sent until wait_any drives curl; a delay between
  // the two counts against them.
  t->started = t->clock->now();
  if (curl_multi_add_handle(s.multi.get(), t->easy.get()) != CURLM_OK) {
    s.pool.give_easy(std::move(t->easy));
    return fail(ErrorKind::Internal, "cannot start a transfer");
  }
  const Id id = t->id;
  // Moves the owning pointer, not the Transfer, so the addresses given to curl stay valid.
  s.transfers.emplace(id, std::move(t));
  return id;
}

// Blocks until at least one transfer has ended, until has passed, or a stop is requested. An empty
// result means that time ran out or nothing was running. Handlers run on the calling thread,
// inside these calls.
std::vector<MultiTransfer::Finished> MultiTransfer::wait_any(
    std::stop_token stop, std::optional<Clock::time_point> until) {
  State& s = *state_;
  std::vector<Finished> done;
  CURLM* multi = s.multi.get();
  // Cuts a poll short when the stop comes from another thread; curl_multi_wakeup is made for calls
  // from outside. The callback's destructor waits for a wake-up in progress, so the handle is not
  // used after return.
  std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
  Clock& clock = s.pool.clock;
  bool has_polled = false;  // a wait for a moment that has passed still looks once
  while (!s.transfers.empty()) {
    if (stop.stop_requested()) {
      // finish erases from the map, so the ids are collected before any transfer is ended.
      std::vector<Id> ids;
      for (const auto& entry : s.transfers) ids.push_back(entry.first);
      for (Id id : ids) {
        const Transfer& t = *s.transfers.at(id);
        done.push_back(
            s.finish(id, tl::unexpected(t.failure_of(FailureKind::Cancelled, ErrorKind::Cancelled,
                                                     "the transfer was cancelled",
                                                     {"the transfer was cancelled"}))));
      }
      return done;
    }
    int still_running = 0;
    curl_multi_perform(multi, &still_running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      // Copied now because the message becomes invalid when finish takes the handle off the multi
      // handle.
      const CURLcode rc = msg->data.result;
      HttpResult<ResponseHead> result = [&]() -> HttpResult<ResponseHead> {
        // The handler's failure goes first: curl would report it as a mere write error. The later
        // deliver_head covers an answer whose head was not handed on by a callback.
        if (t->failure) return tl::unexpected(std::move(*t->failure));
        if (rc != CURLE_OK) return tl::unexpected(t->curl_failure(rc));
        if (!t->deliver_head()) return tl::unexpected(std::move(*t->failure));
        return *t->head;
      }();
      done.push_back(s.finish(t->id, std::move(result)));
    }
    const Clock::time_point now = clock.now();
    // Runs after the completions, so a transfer that ended in this round is not reported as late.
    // Failures are gathered first because finish changes the map.
    std::vector<std::pair<Id, Failure>> overdue;
    for (const auto& entry : s.transfers)
      if (auto f = entry.second->overdue(now)) overdue.emplace_back(entry.first, std::move(*f));
    for (auto& entry : overdue)
      done.push_back(s.finish(entry.first, tl::unexpected(std::move(entry.second))));
    // With until already past, the first round polls once and the second returns, picking up
    // whatever arrived in between.
    if (!done.empty() || (until && now >= *until && has_polled)) return done;

    long suggested = -1;
    curl_multi_timeout(multi, &suggested);
    // Curl gives -1 when it has no timer. A suggestion of 20 ms is kept, 5000 ms is cut to 100,
    // and 0 makes the poll return at once.
    const int wait_ms = suggested < 0 ? kLongestPollMs
                                      : static_cast<int>(std::min<long>(suggested, kLongestPollMs));
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    has_polled = true;
  }
  return done;
}

// Copies the request and handlers into the transfer and blocks until it ends. Its multi handle
// returns to the pool on exit, so a later fetch can reuse the connection.
HttpResult<ResponseHead> fetch(Client& client, const Request& request, const Handlers& handlers,
                               std::stop_token stop) {
  MultiTransfer transfers(client);
  auto id = transfers.add(request, handlers);
  if (!id) {
    // Copied before the error is moved into the Failure, since the message is needed in both
    // places. The builder flag marks a request that did not start.
    std::string cause = id.error().message;
    return tl::unexpected(Failure{FailureKind::Transport,
                                  std::move(id.error()),
                                  {.builder = true},
                                  {std::move(cause)},
                                  std::nullopt});
  }
  // No end time is passed, so each wait returns with a finished transfer; a stop arrives here as a
  // Cancelled failure.
  while (transfers.running() > 0) {
    for (auto& finished : transfers.wait_any(stop))
      if (finished.id == *id) return std::move(finished.result);
  }
  return tl::unexpected(make_failure(FailureKind::Transport, ErrorKind::Internal,
                                     "the transfer ended without a result"));
}

}  // namespace noru::http
