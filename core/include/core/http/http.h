#pragma once
// The one outbound HTTP client (libcurl underneath): GET with request headers and a byte range,
// POST with a body, response headers, redirects followed or handed back, a streamed body, time
// limits measured on an injected Clock, a stop token, and pooled connections kept alive. Several
// transfers may share one curl multi handle (MultiTransfer), so ranged streams of one file run side
// by side on one thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/clock/clock.h"
#include "core/error/error.h"

namespace noru::http {

struct Header {
  std::string name;  // requests: as written; responses: lower case
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

// `bytes=first-` or `bytes=first-last` (inclusive), as the header `Range` writes it.
struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};

enum class Redirects { Follow, HandBack };
enum class Method { Get, Post };

// Each limit is measured on the client's Clock; none means no limit of ours.
struct Limits {
  std::optional<std::chrono::milliseconds> connect = std::chrono::seconds(30);
  // From the request being sent to the first byte of the answer.
  std::optional<std::chrono::milliseconds> first_byte = std::chrono::seconds(60);
  // The longest silence once the answer has begun (head or body).
  std::optional<std::chrono::milliseconds> body_gap = std::chrono::seconds(60);
  // The whole transfer, from its start until the body's last byte.
  std::optional<std::chrono::milliseconds> whole;
};

// A GET or POST of an http or https address.
struct Request {
  std::string url;
  std::vector<Header> headers;
  std::optional<ByteRange> range;
  Redirects redirects = Redirects::Follow;  // at most 10 followed
  Limits limits;
  std::string user_agent;
  Method method = Method::Get;
  std::string body;  // what a POST sends, with its Content-Length
};

// The head of the answer the body belongs to (the last one when redirects are followed).
struct ResponseHead {
  int status = 0;
  std::string reason;   // as the server wrote it; may be empty
  std::string version;  // "HTTP/1.1", "HTTP/2.0"
  std::vector<Header> headers;
  std::string url;  // the address that answered
  // The body's length as Content-Length states it exactly; none for a chunked or close-ended
  // body.
  std::optional<std::uint64_t> content_length;
  // A handed-back redirect's `location`, made absolute against `url`.
  std::optional<std::string> redirect_url;

  // The first header of that name (any case); none when absent.
  std::optional<std::string_view> header(std::string_view name) const;
  bool is_redirect() const { return status >= 300 && status <= 399; }
};

// Why a transfer ended without an answer. `error` carries the text (curl's own for Transport);
// Handler carries the handler's error unchanged. TimedOut: Limits::whole ran out.
enum class FailureKind {
  Transport,
  ConnectTimeout,
  NoResponse,
  Stalled,
  Cancelled,
  Handler,
  TimedOut
};

// The step a failure happened in. Exactly one of builder, request, redirect, status, body,
// decode and upgrade is set; connect (it happened while connecting) and timeout (a limit of
// ours or of the system ran out) come on top. The client itself never sets status, decode or
// upgrade: they are its callers' to set.
struct FailureFlags {
  bool builder = false;  // the request could not be made: an unusable address
  bool connect = false;
  bool request = false;  // sending the request or receiving the answer's head
  bool redirect = false;
  bool timeout = false;
  bool status = false;
  bool body = false;  // reading or writing a body
  bool decode = false;
  bool upgrade = false;
  friend bool operator==(const FailureFlags&, const FailureFlags&) = default;
};
// The names of the flags set, in the order above, joined by ", "; "unknown" when none is.
std::string flag_names(const FailureFlags& flags);
// The client's own one-line description of a failure of these flags: "builder error", "error
// sending request", "error following redirect", "request or response body error", "error
// decoding response body", "error upgrading connection"; "HTTP status error" for status.
std::string_view failure_description(const FailureFlags& flags);

struct Failure {
  FailureKind kind = FailureKind::Transport;
  Error error;
  FailureFlags flags;
  // One-line texts of what lay beneath, the nearest first (curl's, the system's, the limit's).
  // They name no path, query or credentials, and nothing of a body.
  std::vector<std::string> causes;
  // The address the transfer was for; none when it could not be used at all.
  std::optional<std::string> url;
};
template <class T>
using HttpResult = tl::expected<T, Failure>;

// Called on the transferring thread. An error ends the transfer with FailureKind::Handler.
// `on_head` runs once, before any body byte; `on_body` for each piece of the body as it comes.
struct Handlers {
  std::function<Status(const ResponseHead&)> on_head;
  std::function<Status(std::string_view bytes)> on_body;
};

// How the pool keeps its connections. None: curl's default.
struct ClientOptions {
  // A connection idle this long in the pool is closed instead of reused.
  std::optional<std::chrono::seconds> idle_close;
  // TCP keep-alive probes after this much silence on an open connection, and between probes.
  std::optional<std::chrono::seconds> tcp_keepalive;
};

// Owns curl's process-wide set-up (made once, on first use) and one pool of handles and
// connections that every transfer through it shares. Safe from any thread; outlives its
// transfers.
class Client {
 public:
  explicit Client(Clock& clock, ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Clock& clock() const;

  struct Pool;  // private to the implementation

 private:
  friend class MultiTransfer;
  std::unique_ptr<Pool> pool_;
};

// The process's client on the system clock, made on first use and never destroyed.
Client& shared_client();

// Runs one request to its end on the calling thread: the head, or why there is none.
HttpResult<ResponseHead> fetch(Client& client, const Request& request, const Handlers& handlers,
                               std::stop_token stop = {});

// Several transfers on one curl multi handle, run on the calling thread by `wait_any`.
// One thread at a time; `add` between waits.
class MultiTransfer {
 public:
  using Id = std::uint64_t;
  struct Finished {
    Id id = 0;
    HttpResult<ResponseHead> result;
  };

  explicit MultiTransfer(Client& client);
  ~MultiTransfer();  // ends the transfers still running
  MultiTransfer(const MultiTransfer&) = delete;
  MultiTransfer& operator=(const MultiTransfer&) = delete;

  // Starts with the next wait_any. What `handlers` refer to must outlive the transfer.
  Result<Id> add(Request request, Handlers handlers);
  // Runs the transfers until at least one ends, `until` passes on the client's clock, or `stop`
  // is requested (every running transfer then ends Cancelled). Answers those that ended.
  std::vector<Finished> wait_any(std::stop_token stop = {},
                                 std::optional<Clock::time_point> until = std::nullopt);
  std::size_t running() const;

  struct State;  // private to the implementation

 private:
  std::unique_ptr<State> state_;
};

// An absolute address as curl's URL parser reads it, in its parts.
struct ParsedUrl {
  std::string text;      // serialised, the scheme and host in lower case
  std::string scheme;    // "https"
  std::string host;      // empty when the address has none
  std::string origin;    // "https://example.com:443": scheme, host and port, the port explicit
  std::string redacted;  // `text` without user name, password, query and fragment
};
// Any scheme is taken; what it refuses gets the parser's message ("Bad scheme").
Result<ParsedUrl> parse_url(std::string_view text);

// "Not Found" for 404; empty for a code without a standard phrase.
std::string_view reason_phrase(int status);
// "404 Not Found"; the bare number for a code without a phrase.
std::string status_text(int status);

}  // namespace noru::http
