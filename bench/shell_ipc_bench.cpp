// A page's call of a small command and its answer, page → core → page, through a real
// application's page server, next to a bare Beast WebSocket echo server in the same process.
// The same synchronous client code drives each side, with the page's token and Origin for ours;
// the sides take turns in blocks so that a slow phase of the machine hits every one. Prints the
// median and p99 of each and their ratios; a third side, an echo over the page server's own
// transport set-up, shows how much of the difference is the transport and how much the page
// server's work.

#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "core/error/error.h"
#include "core/thread/thread.h"
#include "shell/assets.h"
#include "shell/builder.h"
#include "shell/ipc.h"
#include "shell/testing/handle.h"
#include "shell/window.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using noru::ErrorKind;
using noru::fail;
using noru::Result;
using noru::Status;
using Nanos = std::chrono::nanoseconds;

constexpr int kCalls = 10000;
constexpr int kBlock = 500;
constexpr int kWarmUp = 1000;
constexpr std::string_view kCommand = "ping";

// Where a WebSocket client connects, and as whom.
struct Endpoint {
  std::uint16_t port = 0;
  std::string target;  // "/__noru/ws?token=..."
  std::string origin;  // empty: no Origin header
};

// The page's side: one connection, one call at a time, as bridge.js frames them.
class Client {
 public:
  static Result<std::unique_ptr<Client>> connect(const Endpoint& at) {
    auto client = std::unique_ptr<Client>(new Client());
    beast::error_code ec;
    auto& socket = client->ws_.next_layer();
    socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), at.port), ec);
    // As a browser's socket: small frames go out at once.
    if (!ec) socket.set_option(tcp::no_delay(true), ec);
    if (ec) return fail(ErrorKind::Io, "cannot connect to port {}: {}", at.port, ec.message());
    client->ws_.set_option(
        websocket::stream_base::decorator([origin = at.origin](websocket::request_type& req) {
          if (!origin.empty()) req.set(beast::http::field::origin, origin);
        }));
    client->ws_.handshake(fmt::format("127.0.0.1:{}", at.port), at.target, ec);
    if (ec) return fail(ErrorKind::Protocol, "the WebSocket handshake failed: {}", ec.message());
    client->ws_.text(true);
    return client;
  }

  // Sends `frame`, reads one message into `reply`; the time between the two.
  Result<Nanos> round_trip(std::string_view frame, std::string& reply) {
    beast::error_code ec;
    const auto start = std::chrono::steady_clock::now();
    ws_.write(net::buffer(frame.data(), frame.size()), ec);
    if (!ec) ws_.read(in_, ec);
    const auto end = std::chrono::steady_clock::now();
    if (ec) return fail(ErrorKind::Io, "the call failed: {}", ec.message());
    const auto data = in_.cdata();
    reply.assign(static_cast<const char*>(data.data()), data.size());
    in_.clear();
    return std::chrono::duration_cast<Nanos>(end - start);
  }

  void close() {
    beast::error_code ignored;
    ws_.close(websocket::close_code::normal, ignored);
  }

 private:
  Client() : ws_(ioc_) {}

  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer in_;
};

// The reference: accepts one connection and sends every message back as it came.
class EchoServer {
 public:
  static Result<std::unique_ptr<EchoServer>> start() {
    auto server = std::unique_ptr<EchoServer>(new EchoServer());
    beast::error_code ec;
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
    auto& acceptor = server->acceptor_;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return fail(ErrorKind::Io, "the echo server cannot listen: {}", ec.message());
    server->port_ = acceptor.local_endpoint().port();
    auto thread = noru::start_thread(noru::default_thread_factory(), "bench-echo",
                                     [raw = server.get()](std::stop_token) { raw->serve(); });
    if (!thread) return tl::unexpected(thread.error());
    server->thread_ = std::move(*thread);
    return server;
  }

  ~EchoServer() {
    // Wakes an accept still waiting when no client ever came.
    ::shutdown(acceptor_.native_handle(), SHUT_RD);
  }

  std::uint16_t port() const { return port_; }

 private:
  EchoServer() = default;

  void serve() {
    beast::error_code ec;
    tcp::socket socket(ioc_);
    acceptor_.accept(socket, ec);
    if (ec) return;
    socket.set_option(tcp::no_delay(true), ec);
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(ec);
    beast::flat_buffer buffer;
    while (!ec) {
      ws.read(buffer, ec);
      if (ec) break;
      ws.text(ws.got_text());
      ws.write(buffer.data(), ec);
      buffer.consume(buffer.size());
    }
  }

  net::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  std::uint16_t port_ = 0;
  noru::Thread thread_;  // last: joined first
};

// Not the reference but a way to split the difference: the page server's transport with
// nothing behind it. The same Beast stream type, two threads on one io_context, a strand per
// connection, the server's suggested timeouts, TCP_NODELAY. What the page server costs beyond
// it is its own work.
class TransportEcho {
 public:
  static Result<std::unique_ptr<TransportEcho>> start() {
    auto server = std::unique_ptr<TransportEcho>(new TransportEcho());
    beast::error_code ec;
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
    auto& acceptor = server->acceptor_;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return fail(ErrorKind::Io, "the transport echo cannot listen: {}", ec.message());
    server->port_ = acceptor.local_endpoint().port();
    acceptor.async_accept(net::make_strand(server->ioc_),
                          [](beast::error_code ec, tcp::socket socket) {
                            if (ec) return;
                            socket.set_option(tcp::no_delay(true), ec);
                            std::make_shared<Session>(std::move(socket))->start();
                          });
    for (int i = 0; i < kThreads; ++i) {
      auto thread =
          noru::start_thread(noru::default_thread_factory(), fmt::format("bench-transport-{}", i),
                             [ioc = &server->ioc_](std::stop_token) { ioc->run(); });
      if (!thread) return tl::unexpected(thread.error());
      server->threads_.push_back(std::move(*thread));
    }
    return server;
  }

  ~TransportEcho() { ioc_.stop(); }

  std::uint16_t port() const { return port_; }

 private:
  static constexpr int kThreads = 2;

  class Session : public std::enable_shared_from_this<Session> {
   public:
    explicit Session(tcp::socket socket) : ws_(std::move(socket)) {}

    void start() {
      ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      ws_.async_accept([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->read();
      });
    }

   private:
    void read() {
      ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return;
        self->ws_.text(true);
        self->ws_.async_write(self->in_.data(), [self](beast::error_code ec, std::size_t) {
          self->in_.consume(self->in_.size());
          if (!ec) self->read();
        });
      });
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer in_;
  };

  TransportEcho() = default;

  net::io_context ioc_{kThreads};
  tcp::acceptor acceptor_{net::make_strand(ioc_)};
  std::uint16_t port_ = 0;
  std::vector<noru::Thread> threads_;  // last: joined first
};

struct Page {
  std::string url;
  std::string origin;
  noru::shell::AppHandle app;
};

// A real application with the page server, one hidden headless window `main`, and the
// command `ping` answered inside the dispatch as the program's synchronous commands are. The
// app is built, run and destroyed on its own thread, which is its main thread.
class PageApp {
 public:
  static Result<std::unique_ptr<PageApp>> start() {
    auto app = std::unique_ptr<PageApp>(new PageApp());
    auto ready = app->ready_.get_future();
    auto thread = noru::start_thread(noru::default_thread_factory(), "bench-app",
                                     [raw = app.get()](std::stop_token) { raw->run(); });
    if (!thread) return tl::unexpected(thread.error());
    app->thread_ = std::move(*thread);
    auto page = ready.get();
    if (!page) return tl::unexpected(page.error());
    app->page_ = std::move(*page);
    return app;
  }

  ~PageApp() {
    if (page_) page_->app.exit(0);
  }

  // The page's WebSocket, as bridge.js opens it from the page URL.
  Endpoint endpoint() const {
    const std::string& url = page_->url;
    const auto at = url.find("token=") + 6;
    const std::string token = url.substr(at, url.find('&', at) - at);
    const std::string_view origin = page_->origin;
    const std::string_view digits = origin.substr(origin.rfind(':') + 1);
    std::uint16_t port = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), port);
    return Endpoint{port, "/__noru/ws?token=" + token, page_->origin};
  }

 private:
  PageApp() = default;

  void run() {
    noru::shell::Builder builder;
    noru::shell::testing::force_headless(builder);
    builder.assets(
        [](std::string_view path) -> std::optional<noru::shell::Asset> {
          if (path != "/") return std::nullopt;
          return noru::shell::Asset{"<!doctype html><html><head></head></html>",
                                    "text/html; charset=utf-8"};
        },
        "default-src 'self'");
    builder.invoke_handler([](noru::shell::CommandCall call) {
      if (call.name != kCommand) return false;
      call.reply.ok("null");
      return true;
    });
    builder.setup([this](noru::shell::AppHandle& app) -> Status {
      noru::shell::WindowOptions options;
      options.label = "main";
      options.url = "/";
      options.visible = false;
      auto window = app.build_window(options);
      auto url = noru::shell::testing::page_url(app, "main");
      auto origin = noru::shell::testing::server_origin(app);
      if (!window) {
        ready_.set_value(tl::unexpected(window.error()));
        return tl::unexpected(window.error());
      }
      if (!url || !origin) {
        auto none = fail(ErrorKind::Unavailable, "the application serves no pages");
        ready_.set_value(none);
        return none;
      }
      ready_.set_value(Page{*url, *origin, app});
      return {};
    });
    auto app = builder.build();
    if (!app) {
      ready_.set_value(tl::unexpected(app.error()));
      return;
    }
    app->run();
  }

  std::promise<Result<Page>> ready_;
  std::optional<Page> page_;
  noru::Thread thread_;  // last: joined first, after exit was asked for
};

std::string call_frame(std::int64_t id) {
  return fmt::format(R"({{"kind":"invoke","id":{},"name":"{}","args":{{}}}})", id, kCommand);
}

std::string answer_frame(std::int64_t id) {
  return fmt::format(R"({{"kind":"answer","id":{},"ok":true,"value":null}})", id);
}

// One side's calls; each reply is checked before its time counts.
struct Side {
  const char* name;
  Client* client;
  bool is_echo;
  std::int64_t next_id = 1;
  std::vector<Nanos> times;

  Status calls(int count, bool keep) {
    std::string reply;
    for (int i = 0; i < count; ++i) {
      const std::int64_t id = next_id++;
      const std::string frame = call_frame(id);
      auto took = client->round_trip(frame, reply);
      if (!took) return tl::unexpected(took.error());
      const std::string want = is_echo ? frame : answer_frame(id);
      if (reply != want)
        return fail(ErrorKind::Protocol, "{}: got `{}`, want `{}`", name, reply, want);
      if (keep) times.push_back(*took);
    }
    return {};
  }
};

double percentile_us(std::vector<Nanos> times, double p) {
  std::sort(times.begin(), times.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(times.size() - 1) + 0.5);
  return static_cast<double>(times[at].count()) / 1000.0;
}

int report_failure(const noru::Error& error) {
  std::fprintf(stderr, "shell_ipc_bench: %s\n", error.message.c_str());
  return 1;
}

}  // namespace

// Takes no options: the figures come from a fixed count of calls.
int main() {
  auto echo = EchoServer::start();
  if (!echo) return report_failure(echo.error());
  auto transport = TransportEcho::start();
  if (!transport) return report_failure(transport.error());
  auto page = PageApp::start();
  if (!page) return report_failure(page.error());

  auto ours_client = Client::connect((*page)->endpoint());
  if (!ours_client) return report_failure(ours_client.error());
  auto echo_client = Client::connect(Endpoint{(*echo)->port(), "/", ""});
  if (!echo_client) return report_failure(echo_client.error());
  auto transport_client = Client::connect(Endpoint{(*transport)->port(), "/", ""});
  if (!transport_client) return report_failure(transport_client.error());

  Side ours{"page server", ours_client->get(), false};
  Side bare{"echo", echo_client->get(), true};
  Side twin{"transport echo", transport_client->get(), true};
  for (Side* side : {&ours, &bare, &twin}) side->times.reserve(kCalls);
  for (Side* side : {&ours, &bare, &twin}) {
    if (auto warm = side->calls(kWarmUp, false); !warm) return report_failure(warm.error());
  }
  for (int done = 0; done < kCalls; done += kBlock) {
    for (Side* side : {&ours, &bare, &twin}) {
      if (auto run = side->calls(kBlock, true); !run) return report_failure(run.error());
    }
  }
  (*ours_client)->close();
  (*echo_client)->close();
  (*transport_client)->close();

  const std::size_t frame_bytes = call_frame(kCalls).size();
  std::printf("round trip of a %zu-byte call, %d calls each side\n", frame_bytes, kCalls);
  std::printf("%-28s %10s %10s\n", "", "median us", "p99 us");
  const double ours_median = percentile_us(ours.times, 0.5);
  const double ours_p99 = percentile_us(ours.times, 0.99);
  const double echo_median = percentile_us(bare.times, 0.5);
  const double echo_p99 = percentile_us(bare.times, 0.99);
  std::printf("%-28s %10.1f %10.1f\n", "page server call and answer", ours_median, ours_p99);
  const double twin_median = percentile_us(twin.times, 0.5);
  const double twin_p99 = percentile_us(twin.times, 0.99);
  std::printf("%-28s %10.1f %10.1f\n", "bare WebSocket echo", echo_median, echo_p99);
  std::printf("%-28s %10.1f %10.1f\n", "page server's transport echo", twin_median, twin_p99);
  std::printf("\ncost over the bare echo:\n");
  std::printf("%-52s %6.2fx  (goal <= 1.5x)\n", "ipc round trip median, ours / echo",
              ours_median / echo_median);
  std::printf("%-52s %6.2fx  (goal <= 1.5x)\n", "ipc round trip p99, ours / echo",
              ours_p99 / echo_p99);
  std::printf("where it goes (medians):\n");
  std::printf("%-52s %6.2fx  (the transport's design)\n", "  transport echo / bare echo",
              twin_median / echo_median);
  std::printf("%-52s %6.2fx  (the page server's own work)\n", "  ours / transport echo",
              ours_median / twin_median);
  return 0;
}
