/*
 * Answers authenticated JSON requests on a loopback port from a single thread. start() makes the
 * token, binds, queues the first accept and then starts the thread that runs the io_context. Each
 * accepted connection becomes a Session that reads one request, checks token, method and route in
 * that order, calls the route and writes its reply. Sessions refer back to the shared Impl for the
 * routes and the token, and run on that same thread, so neither needs a lock.
 */
#include "testhost/control_endpoint.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "core/log/log.h"
#include "core/utf/hex.h"

namespace noru::testhost {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view kTarget = "noru::testhost";
// 1 MiB. A longer body fails the read, so that client sees the connection close without an HTTP
// answer.
constexpr std::size_t kBodyLimit = 1 << 20;
// One deadline per connection: it is set before the read and not renewed, so it covers the write
// too.
constexpr auto kRequestTimeout = std::chrono::seconds(30);

Result<std::string> random_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(ErrorKind::Io, "getrandom failed: {}", os_error_text(errno));
    // getrandom may give fewer bytes than asked, so the next call continues at `filled`.
    filled += static_cast<std::size_t>(got);
  }
  return utf::to_hex(bytes);
}

// Compares without stopping at the first difference, so timing tells nothing of the token.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // A differing bit stays set: 'a' ^ 'c' is 0x02, and later equal bytes only OR in zeros.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

http::status status_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidInput: return http::status::bad_request;
    case ErrorKind::NotFound: return http::status::not_found;
    default: return http::status::internal_server_error;
  }
}

}  // namespace

// `acceptor` is built from `ioc`, so it must stay declared after it. Handlers hold this object's
// address, so it lives on the heap and is not moved.
struct ControlEndpoint::Impl {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::map<std::string, Route> routes;
  std::string token;
  std::string url;
  Thread thread;

  void accept();
};

namespace {

// Lives through the shared pointer its pending handler holds. The buffers are members because they
// must outlast the asynchronous calls; when no handler is left, the socket closes.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, ControlEndpoint::Impl& endpoint)
      : stream_(std::move(socket)), endpoint_(endpoint) {}

  void start() {
    parser_.body_limit(kBodyLimit);
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (!ec) self->answer();
                     });
  }

 private:
  void answer() {
    const auto& request = parser_.get();
    response_.version(request.version());
    response_.keep_alive(false);
    respond(request);
    // Sets Content-Length from the body, so it must follow respond().
    response_.prepare_payload();
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code, std::size_t) {
                        beast::error_code ignored;
                        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
                        // Runs even when the write failed, so `/exit` still ends the application
                        // if its client has gone.
                        if (self->after_) self->after_();
                      });
  }

  void respond(const http::request<http::string_body>& request) {
    const auto header = request[http::field::authorization];
    const std::string_view auth(header.data(), header.size());
    constexpr std::string_view kBearer = "Bearer ";
    // Without the prefix the second substr is not reached; it would throw on a header shorter than
    // 7 characters. A missing header reads as empty and is refused here.
    if (auth.substr(0, kBearer.size()) != kBearer ||
        !same_secret(auth.substr(kBearer.size()), endpoint_.token)) {
      NORU_WARN(kTarget, "refused a control request without the token");
      return send(http::status::forbidden, {{"error", "forbidden"}});
    }
    if (request.method() != http::verb::post)
      return send(http::status::method_not_allowed, {{"error", "POST only"}});
    const std::string target(request.target());
    // The whole target is the key, query included: `/exit?x=1` does not match `/exit`.
    auto route = endpoint_.routes.find(target);
    if (route == endpoint_.routes.end())
      return send(http::status::not_found, {{"error", fmt::format("no route {}", target)}});
    nlohmann::json body = nlohmann::json::object();
    if (!request.body().empty()) {
      body = nlohmann::json::parse(request.body(), nullptr, /*allow_exceptions=*/false);
      if (body.is_discarded())
        return send(http::status::bad_request, {{"error", "body is not JSON"}});
    }
    // Runs inline, so other connections wait until the route returns.
    auto reply = route->second(body);
    if (!reply) return send(status_of(reply.error().kind), {{"error", reply.error().message}});
    after_ = std::move(reply->after);
    send(http::status::ok, reply->body);
  }

  // Only fills `response_`; answer() starts the write after respond() returns.
  void send(http::status status, const nlohmann::json& body) {
    response_.result(status);
    response_.set(http::field::content_type, "application/json");
    response_.body() = body.dump();
  }

  beast::tcp_stream stream_;
  ControlEndpoint::Impl& endpoint_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  http::response<http::string_body> response_;
  std::function<void()> after_;
};

}  // namespace

// Queues itself again after each connection, which also keeps run() supplied with work.
void ControlEndpoint::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;  // closed by stop()
    std::make_shared<Session>(std::move(socket), *this)->start();
    accept();
  });
}

Result<std::unique_ptr<ControlEndpoint>> ControlEndpoint::start(std::map<std::string, Route> routes,
                                                                ThreadFactory& threads) {
  auto impl = std::make_unique<Impl>();
  auto token = random_token();
  if (!token) return tl::unexpected(std::move(token.error()));
  impl->token = std::move(*token);
  impl->routes = std::move(routes);

  beast::error_code ec;
  const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(loopback.protocol(), ec);
  // Each step is skipped once `ec` is set, so the message names the first failure.
  if (!ec) impl->acceptor.bind(loopback, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ErrorKind::Io, "could not listen on 127.0.0.1: {}", ec.message());
  // Port 0 lets the system choose, so the real port is known only after the bind.
  impl->url = fmt::format("http://127.0.0.1:{}", impl->acceptor.local_endpoint().port());
  // Must come before the thread starts: with nothing queued, run() would return at once.
  impl->accept();

  auto thread = start_thread(threads, "testhost-control",
                             [raw = impl.get()](std::stop_token) { raw->ioc.run(); });
  if (!thread)
    return tl::unexpected(std::move(thread.error()).wrapped("could not start the control thread"));
  impl->thread = std::move(*thread);
  return std::unique_ptr<ControlEndpoint>(new ControlEndpoint(std::move(impl)));
}

ControlEndpoint::ControlEndpoint(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ControlEndpoint::~ControlEndpoint() { stop(); }

const std::string& ControlEndpoint::url() const { return impl_->url; }
const std::string& ControlEndpoint::token() const { return impl_->token; }

void ControlEndpoint::stop() {
  // After the first join the thread is no longer joinable, so the destructor may call this again.
  if (!impl_->thread.joinable()) return;
  // run() returns after the current handler, and queued ones do not run. A route must not call
  // stop(), as the thread would join itself.
  impl_->ioc.stop();
  impl_->thread.join();
}

}  // namespace noru::testhost
