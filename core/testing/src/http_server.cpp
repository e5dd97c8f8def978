/*
 * Runs a small HTTP/1.1 server on blocking sockets: one thread accepts, and a thread for the
 * connection reads one request, logs it, picks an answer and sends it. The choice is made under
 * one mutex in a fixed order: a scripted failure, a fixed route, a responder, a hub listing, then
 * 404. The mutex also guards the log, the counters and the open descriptors, and one condition
 * variable signals changes to the log, the answer count and the release and closing flags. Routes
 * are shared by pointer, so a slow answer sends without the lock and keeps its route even when
 * that is replaced.
 */
#include "noru_test/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/utf/ascii.h"
#include "core/utf/hex.h"

namespace noru::test_support {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits: "12x" stops before its end, "-1" has no unsigned reading and a
  // value over 64 bits sets the error, so these give none.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// One "bytes=a-b", "bytes=a-" or "bytes=-n" of a body of `size`; none when unreadable.
// The first of the pair is past the end for a range the body cannot satisfy.
std::optional<std::pair<std::uint64_t, std::uint64_t>> byte_range(std::string_view value,
                                                                  std::uint64_t size) {
  value = trim(value);
  if (!value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  const std::size_t dash = value.find('-');
  if (dash == std::string_view::npos || value.find(',') != std::string_view::npos)
    return std::nullopt;
  const std::string_view a = trim(value.substr(0, dash));
  const std::string_view b = trim(value.substr(dash + 1));
  if (a.empty()) {
    auto n = number(b);
    if (!n || *n == 0) return std::nullopt;
    // A suffix counts from the end and is clamped to the body: of 10 bytes, "-3" gives 7 to 9 and
    // "-20" gives 0 to 9. An empty body gives first 0, which equals its size and so still reads as
    // past the end.
    return std::pair(size - std::min(*n, size), size == 0 ? 0 : size - 1);
  }
  auto first = number(a);
  if (!first) return std::nullopt;
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto l = number(b);
    if (!l || *l < *first) return std::nullopt;
    last = std::min(*l, last);
  }
  if (*first >= size) return std::pair(size, size);
  return std::pair(*first, last);
}

// send may take only part of the bytes, so the rest is offered again until none is left.
// MSG_NOSIGNAL turns a vanished peer into a false result; without it SIGPIPE would by default end
// the test process.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return utf::to_hex(digest);
}

std::optional<std::string> HttpServer::LoggedRequest::header(std::string_view name) const {
  const std::string key = utf::to_ascii_lower(name);
  for (const auto& [n, v] : headers)
    if (n == key) return v;
  return std::nullopt;
}

HttpServer::HttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  // The port in addr is still zero, so bind lets the kernel choose a free one and getsockname
  // writes it back into addr. Listening starts before the accepting thread does, so a client may
  // connect as soon as the constructor returns.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    std::perror("test HTTP server");
    std::abort();
  }
  port_ = ntohs(addr.sin_port);
  auto started = start_thread(default_thread_factory(), "test-http",
                              [this](std::stop_token) { accept_loop(); });
  if (!started) std::abort();
  acceptor_ = std::move(*started);
}

HttpServer::~HttpServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that a thread between testing its wait condition and going to sleep
    // cannot miss the notification.
    is_closing_ = true;
  }
  changed_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept
  // Joining the acceptor first means that no connection can be added while the rest are shut down
  // and collected.
  acceptor_ = Thread();
  std::vector<Thread> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out and joined without the lock, because a connection's thread takes
    // it to remove its descriptor before it ends.
    connections = std::move(connections_);
  }
  connections.clear();  // joins
  ::close(listener_);
}

void HttpServer::serve(std::string path, Route route) {
  std::lock_guard<std::mutex> lock(mutex_);
  responders_.erase(path);
  routes_[std::move(path)] = std::make_shared<const Route>(std::move(route));
}

void HttpServer::respond(std::string path, Responder respond) {
  std::lock_guard<std::mutex> lock(mutex_);
  // answer() looks in routes_ first, so a route left here would hide the new responder. The erase
  // must also come before path is moved from.
  routes_.erase(path);
  responders_[std::move(path)] = std::make_shared<const Responder>(std::move(respond));
}

std::uint16_t HttpServer::closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    std::perror("test HTTP server: closed port");
    std::abort();
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

void HttpServer::redirect(std::string path, std::string location, int status) {
  serve(std::move(path), Route{.status = status, .headers = {{"Location", std::move(location)}}});
}

void HttpServer::fail_next(int n, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second call replaces what is left of the first and does not add to it.
  failures_left_ = n;
  failure_status_ = status;
}

void HttpServer::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    is_released_ = true;
  }
  changed_.notify_all();
}

std::string HttpServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

std::vector<HttpServer::LoggedRequest> HttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_.size();
}

std::size_t HttpServer::request_count(std::string_view path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(std::count_if(log_.begin(), log_.end(), [&](const auto& r) {
    return std::string_view(r.target).substr(0, r.target.find('?')) == path;
  }));
}

void HttpServer::wait_for_requests(std::size_t n) const {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return log_.size() >= n; });
}

void HttpServer::wait_for_answers(std::size_t n) const {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return answered_ >= n; });
}

bool HttpServer::wait_released() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return is_released_ || is_closing_; });
  // The release flag stays set, so later holds pass at once; closing wins over it, and the caller
  // then drops its answer.
  return !is_closing_;
}

bool HttpServer::send_paced(int fd, std::string_view body, std::uint64_t bytes_per_second) {
  // Twenty slices a second: 1000 bytes a second goes out as 50 bytes every 50 ms. The floor of one
  // byte keeps the loop moving when the division gives zero.
  const std::size_t slice = std::max<std::uint64_t>(1, bytes_per_second / 20);
  while (!body.empty()) {
    const std::size_t n = std::min(slice, body.size());
    if (!send_all(fd, body.substr(0, n))) return false;
    body.remove_prefix(n);
    if (body.empty()) break;
    std::unique_lock<std::mutex> lock(mutex_);
    // Waiting on the condition variable instead of sleeping lets the destructor cut a slow body
    // short. Other notifications only recheck the flag and the wait goes on.
    if (changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return is_closing_; }))
      return false;
  }
  return true;
}

void HttpServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (is_closing_) {
      ::close(fd);
      return;
    }
    open_fds_.insert(fd);
    auto started =
        start_thread(default_thread_factory(), "test-http-conn", [this, fd](std::stop_token) {
          answer(fd);
          std::lock_guard<std::mutex> done(mutex_);
          // Removal and close happen under one lock, so the destructor cannot shut down a number
          // the system has already given to another socket.
          open_fds_.erase(fd);
          ::close(fd);
        });
    if (!started) {
      open_fds_.erase(fd);
      ::close(fd);
      continue;
    }
    connections_.push_back(std::move(*started));
  }
}

void HttpServer::answer(int fd) {
  std::string text;
  char buffer[4096];
  // The head may come in several pieces, and the last read may already hold part of the body. A
  // peer that leaves early returns before anything is logged.
  while (text.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  LoggedRequest request;
  {
    std::string_view head(text.data(), text.find("\r\n\r\n"));
    std::string_view line = head.substr(0, head.find("\r\n"));
    request.method = std::string(line.substr(0, line.find(' ')));
    const std::size_t start = line.find(' ') + 1;
    request.target = std::string(line.substr(start, line.find(' ', start) - start));
    head.remove_prefix(std::min(head.size(), line.size() + 2));
    while (!head.empty()) {
      std::string_view h = head.substr(0, head.find("\r\n"));
      head.remove_prefix(std::min(head.size(), h.size() + 2));
      const std::size_t colon = h.find(':');
      if (colon != std::string_view::npos)
        request.headers.emplace_back(utf::to_ascii_lower(trim(h.substr(0, colon))),
                                     std::string(trim(h.substr(colon + 1))));
    }
  }
  if (auto length = request.header("content-length")) {
    const std::size_t want = std::strtoull(length->c_str(), nullptr, 10);
    // Begins with the bytes that came along with the head, then reads on only until the announced
    // length is there; waiting for more would block a client that awaits its answer.
    std::string body = text.substr(text.find("\r\n\r\n") + 4);
    while (body.size() < want) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      body.append(buffer, static_cast<std::size_t>(n));
    }
    request.body = std::move(body);
  }
  const std::string path = request.target.substr(0, request.target.find('?'));
  const std::optional<std::string> range = request.header("range");

  std::shared_ptr<const Route> route;
  std::shared_ptr<const Responder> responder;
  int failure = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(request);
    if (failures_left_ > 0) {
      --failures_left_;
      failure = failure_status_;
    } else if (auto it = routes_.find(path); it != routes_.end()) {
      route = it->second;
    } else if (auto made = responders_.find(path); made != responders_.end()) {
      responder = made->second;
    } else if (auto info = paths_info_.find(path); info != paths_info_.end()) {
      std::string items;
      for (const auto& [file, item] : info->second) {
        // The quotes keep "a.bin" from matching inside "data.bin". The last log entry is this
        // request, because the lock has been held since it was pushed.
        if (log_.back().body.find(fmt::format("\"{}\"", file)) == std::string::npos) continue;
        items += (items.empty() ? "" : ",") + item;
      }
      route = std::make_shared<const Route>(
          Route{.body = "[" + items + "]", .headers = {{"Content-Type", "application/json"}}});
    }
  }
  // Comes before any hold, so wait_for_requests() can return while the answer is still held.
  changed_.notify_all();
  // Called without the lock, so a responder may use the server's own methods, such as
  // request_count().
  if (responder) route = std::make_shared<const Route>((*responder)(request));

  if (!route) {
    const int status = failure != 0 ? failure : 404;
    send_all(fd, fmt::format("HTTP/1.1 {} Test\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                             status));
    return;
  }
  bool holds_range = false;
  if (route->holds_range_from && range)
    if (auto r = byte_range(*range, route->body.size()))
      holds_range = r->first == *route->holds_range_from;
  if ((route->holds_head || holds_range) && !wait_released()) return;

  int status = route->status;
  std::string_view body = route->body;
  std::string head;
  const std::uint64_t size = body.size();
  // Only a 200 route is cut to a range, so redirects and error answers go out unchanged. A range
  // that byte_range() cannot read, such as a list with commas, falls through to the whole body
  // with 200.
  if (status == 200 && range && route->honours_ranges) {
    if (auto r = byte_range(*range, size)) {
      if (r->first >= size) {
        status = 416;
        body = {};
        head += fmt::format("Content-Range: bytes */{}\r\n", size);
      } else {
        status = 206;
        // Both ends are inclusive, hence the one: "bytes=2-5" of 10 bytes sends 4. With
        // content_range_shift 1 the header then says "bytes 3-6/10" while the bytes sent are still
        // 2 to 5.
        body = body.substr(r->first, r->second - r->first + 1);
        const auto start = static_cast<std::int64_t>(r->first) + route->content_range_shift;
        head += fmt::format("Content-Range: bytes {}-{}/{}\r\n", start,
                            start + static_cast<std::int64_t>(body.size()) - 1, size);
      }
    }
  }
  if (route->has_length)
    head += fmt::format("Content-Length: {}\r\n", route->declared_length.value_or(body.size()));
  for (const auto& [name, value] : route->headers) head += fmt::format("{}: {}\r\n", name, value);
  head = fmt::format("HTTP/1.1 {} Test\r\n{}Connection: close\r\n\r\n", status, head);
  if (!send_all(fd, head)) return;
  // The count is taken from the body after any range cut, and a body no longer than it is sent
  // without a stall.
  if (route->stall_after && *route->stall_after < body.size()) {
    if (!send_all(fd, body.substr(0, *route->stall_after)) || !wait_released()) return;
    body.remove_prefix(*route->stall_after);
  }
  if (route->bytes_per_second ? !send_paced(fd, body, *route->bytes_per_second)
                              : !send_all(fd, body))
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++answered_;
  }
  changed_.notify_all();
}

void HttpServer::serve_hub_file(const HubFile& f) {
  const std::string sha = sha256_hex(f.bytes);
  std::vector<std::pair<std::string, std::string>> headers = {
      {"x-repo-commit", f.commit}, {"ETag", fmt::format("\"{}\"", sha.substr(0, 40))}};
  if (f.is_large) {
    headers.emplace_back("x-linked-etag", fmt::format("\"{}\"", sha));
    if (f.has_linked_size) headers.emplace_back("x-linked-size", std::to_string(f.bytes.size()));
  }
  Route route{.body = f.bytes, .headers = headers, .bytes_per_second = f.bytes_per_second};
  // This server then keeps only the redirect and the metadata headers; the blob server holds the
  // bytes and answers the ranges.
  if (f.is_large && f.blob_server) {
    const std::string blob = "/blobs/" + sha;
    f.blob_server->serve(blob, Route{.body = f.bytes, .bytes_per_second = f.bytes_per_second});
    route.body.clear();
    route.status = 302;
    route.headers.emplace_back("Location", f.blob_server->url(blob));
  }
  std::string revision;
  // Escaped so that a revision stays one path segment: "refs/pr/1" becomes "refs%2Fpr%2F1".
  for (char c : f.revision) revision += c == '/' ? std::string("%2F") : std::string(1, c);
  serve(fmt::format("/{}/resolve/{}/{}", f.repo, revision, f.file), route);
  serve(fmt::format("/{}/resolve/{}/{}", f.repo, f.commit, f.file), std::move(route));

  const std::string lfs =
      f.is_large ? fmt::format(",\"lfs\":{{\"oid\":\"{}\",\"size\":{}}}", sha, f.bytes.size()) : "";
  const std::string item = fmt::format(
      "{{\"type\":\"file\",\"path\":\"{}\",\"oid\":\"{}\",\"size\":{}{},"
      "\"lastCommit\":{{\"id\":\"{}\",\"title\":\"Fixture\","
      "\"date\":\"2024-01-01T00:00:00.000Z\"}}}}",
      f.file, sha.substr(0, 40), f.bytes.size(), lfs, f.commit);
  // Taken only now because serve() locks the same mutex, which is not recursive.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& rev : {revision, f.commit}) {
    paths_info_[fmt::format("/api/models/{}/paths-info/{}", f.repo, rev)].emplace_back(f.file,
                                                                                       item);
  }
}

void HttpServer::serve_mirror_file(std::string_view repo, std::string_view revision,
                                   std::string_view file, std::string bytes) {
  serve(fmt::format("/{}/{}/{}", repo, revision, file), Route{.body = std::move(bytes)});
}

}  // namespace noru::test_support
