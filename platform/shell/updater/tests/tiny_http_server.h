/*
 * Answers HTTP requests from a map of paths to bodies. The constructor already binds and listens,
 * so `url` can be used while the routes are still being built; `serve` fills the map, and `start`
 * gives the accept loop to a thread that reads the map without a lock. A connection is closed
 * after at most one response.
 */
#pragma once
// A loopback HTTP/1.1 server with fixed bodies, for the tests that download.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/thread/thread.h"

namespace noru::shell::test {

// Serves fixed bodies over HTTP/1.1 on a loopback port, one connection at a time, on its own
// thread, until destroyed.
class TinyHttpServer {
 public:
  struct Body {
    std::string bytes;
    bool has_length = true;  // without: the body ends where the connection does
  };

  TinyHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), size), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname reads
    // back for `url`.
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size), 0);
    port_ = ntohs(addr.sin_port);
  }
  ~TinyHttpServer() {
    ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept
    // The descriptor is closed only after this, so its number cannot go to another socket while
    // the loop may still use it.
    thread_ = Thread();
    ::close(listener_);
  }

  // Routes are set before `start`.
  void serve(std::string path, Body body) { routes_[std::move(path)] = std::move(body); }
  void start() {
    auto started =
        start_thread(default_thread_factory(), "test-http", [this](std::stop_token) { loop(); });
    ASSERT_TRUE(started.has_value());
    thread_ = std::move(*started);
  }
  std::string url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }
  int requests() const { return requests_.load(); }

 private:
  void loop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      answer(fd);
      ::close(fd);
    }
  }
  void answer(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // Counted before the response goes out, so a client that has its answer is already included;
    // unknown paths count too.
    ++requests_;
    // For `GET /a HTTP/1.1`, start is 4 and the next space is at 6, which gives `/a`. A query
    // string stays part of the path.
    const std::size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    auto it = routes_.find(path);
    std::string response;
    if (it == routes_.end()) {
      response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
      response = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
      if (it->second.has_length)
        response += fmt::format("Content-Length: {}\r\n", it->second.bytes.size());
      response += "\r\n" + it->second.bytes;
    }
    std::string_view rest = response;
    while (!rest.empty()) {
      // send may take only part of the response, hence the loop; MSG_NOSIGNAL makes a client that
      // hung up an error return instead of a SIGPIPE.
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::map<std::string, Body> routes_;
  std::atomic<int> requests_{0};
  Thread thread_;  // last: joined before the routes go
};

}  // namespace noru::shell::test
