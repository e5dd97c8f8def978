#pragma once
// A loopback HTTP/1.1 server for tests that download or post: fixed bodies with ranges honoured
// or ignored, answers made from each request, scripted faults (a held head, a stall mid-body, a
// wrong Content-Range, a false length, failed first requests), redirects, a small model hub and
// a mirror, and a log of what it was asked.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/thread/thread.h"

namespace noru::test_support {

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// Listens on 127.0.0.1 at a free port from construction until destruction; every connection is
// served on its own thread and closed after one answer. Safe from any thread.
class HttpServer {
 public:
  struct Route {
    std::string body;
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // added to every answer
    bool honours_ranges = true;  // false: a Range request gets the whole body with 200
    bool has_length = true;      // false: no Content-Length; the body ends with the connection
    std::optional<std::uint64_t> declared_length;  // a Content-Length other than the body's
    std::int64_t content_range_shift = 0;          // moves the start a 206 announces
    std::optional<std::size_t> stall_after;        // sends that many body bytes, then holds
    bool holds_head = false;                       // nothing is sent until release()
    // Only a Range request that begins at this offset is held until release().
    std::optional<std::uint64_t> holds_range_from;
    std::optional<std::uint64_t> bytes_per_second;  // the body paced, per connection
  };

  struct LoggedRequest {
    std::string method;
    std::string target;                                        // as sent: path and query
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;                                          // by its Content-Length
    std::optional<std::string> header(std::string_view name) const;
  };

  HttpServer();
  ~HttpServer();  // ends every hold, closes the connections and joins their threads
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Answers requests of `path` (without query), whatever their method, with `route`, replacing
  // an earlier route of that path. Any other path gets 404.
  void serve(std::string path, Route route);
  // Answers each request of `path` with what `respond` makes of it (on the connection's
  // thread, the request already logged), replacing an earlier route of that path.
  using Responder = std::function<Route(const LoggedRequest& request)>;
  void respond(std::string path, Responder respond);
  void redirect(std::string path, std::string location, int status = 302);
  // The next `n` requests, whatever their path, get `status` with an empty body.
  void fail_next(int n, int status = 503);
  // Lets every held head and stalled body go on, now and from now on.
  void release();

  std::uint16_t port() const { return port_; }
  // A port of 127.0.0.1 that was free a moment ago and has no listener: connecting is refused.
  static std::uint16_t closed_port();
  std::string url(std::string_view path = "") const;  // "http://127.0.0.1:<port><path>"

  std::vector<LoggedRequest> requests() const;
  std::size_t request_count() const;
  std::size_t request_count(std::string_view path) const;
  // Blocks until at least `n` requests have been read (a held one counts once read).
  void wait_for_requests(std::size_t n) const;
  // Blocks until at least `n` answers have been sent whole.
  void wait_for_answers(std::size_t n) const;

  // A file of a repository on a small model hub: GET /<repo>/resolve/<revision>/<file> (the
  // revision with "/" as %2F, or the commit) answers with `x-repo-commit` and `etag`; a large
  // file also with `x-linked-etag` (its SHA-256) and `x-linked-size`, and when `blob_server` is
  // given, as a 302 to its /blobs/<sha256>, which serves the bytes there. Ranges are honoured.
  // POST /api/models/<repo>/paths-info/<revision or commit> lists, as the hub's JSON, the
  // repository's files whose names the request body holds as JSON strings.
  struct HubFile {
    std::string repo;  // "owner/name"
    std::string revision = "main";
    std::string commit;
    std::string file;
    std::string bytes;
    bool is_large = true;
    bool has_linked_size = true;
    HttpServer* blob_server = nullptr;
    std::optional<std::uint64_t> bytes_per_second;  // each connection's pace
  };
  void serve_hub_file(const HubFile& file);
  // A mirror's copy: GET /<repo>/<revision>/<file>.
  void serve_mirror_file(std::string_view repo, std::string_view revision, std::string_view file,
                         std::string bytes);

 private:
  void accept_loop();
  void answer(int fd);
  bool wait_released();  // false when the server is closing
  // Sends `body` at `bytes_per_second` in twentieths of a second; false when the peer is gone
  // or the server is closing.
  bool send_paced(int fd, std::string_view body, std::uint64_t bytes_per_second);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  // Shared, so an answer takes a large body without copying it.
  std::map<std::string, std::shared_ptr<const Route>> routes_;
  std::map<std::string, std::shared_ptr<const Responder>> responders_;
  // paths-info path -> (file, its JSON item)
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> paths_info_;
  std::vector<LoggedRequest> log_;
  std::size_t answered_ = 0;
  int failures_left_ = 0;
  int failure_status_ = 503;
  bool is_released_ = false;
  bool is_closing_ = false;
  std::set<int> open_fds_;
  std::vector<Thread> connections_;
  Thread acceptor_;  // last: joined first
};

}  // namespace noru::test_support
