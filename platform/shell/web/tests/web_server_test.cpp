/*
 * Starts a real server on a loopback port and talks to it over HTTP and WebSocket from the test
 * thread. The fixture's callbacks put page calls into a queue, record emitted events and count
 * accepts. A test takes a call from the queue, answers it through its reply channel and then reads
 * that answer from the socket. Tokens cut from the server's page URLs open the pages, local files,
 * drops and WebSockets. The state the callbacks share with the test thread is guarded by mutexes
 * or atomic, and the tests for the log interval and the accept pause move a fake clock instead of
 * sleeping.
 */
#include "shell/web/server.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock/fake_clock.h"
#include "core/files/unique_fd.h"
#include "http_util.h"
#include "noru_test/eventually.h"
#include "noru_test/log_capture.h"
#include "noru_test/sanitizer.h"
#include "noru_test/temp_dir.h"
#include "server_core.h"

namespace noru::shell::web {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using net::ip::tcp;
using nlohmann::json;
using noru::test_support::LogCapture;
using noru::test_support::read_file;
using noru::test_support::TempDir;
using noru::test_support::write_file;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using Headers = std::map<std::string, std::string>;

constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'";
constexpr std::string_view kPage = "<!doctype html><html><head><title>Noru</title></head></html>";

// Calls the server hands to the core, kept until a test takes them.
class CallQueue {
 public:
  void push(PageCall call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    ready_.notify_all();
  }
  PageCall pop() {
    std::unique_lock lock(mutex_);
    // The predicate lets the wait end at once if a call was queued before pop began, and it
    // ignores spurious wakeups. The time limit turns a call that never comes into a failure
    // instead of a hang.
    const bool has_call =
        ready_.wait_for(lock, std::chrono::seconds(20), [&] { return !calls_.empty(); });
    if (!has_call) ADD_FAILURE() << "no call reached the core";
    // ADD_FAILURE does not end the test, so a value is still needed: an empty call whose reply
    // goes nowhere.
    if (!has_call) return PageCall{{}, {}, json(), ReplyChannel([](CallAnswer) {})};
    PageCall call = std::move(calls_.front());
    calls_.pop_front();
    return call;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<PageCall> calls_;
};

// The server's accept attempts, counted as they come.
struct AcceptCount {
  // Atomic because the accept callback adds to the counters while the test thread polls them
  // without a lock.
  std::atomic<std::size_t> accepted{0};
  std::atomic<std::size_t> failed{0};
};

using noru::test_support::eventually;

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the recordings folder is made here; the drops folder is just named in the options.
    std::filesystem::create_directories(dir / "recordings");
    ServerOptions options;
    options.assets = [](std::string_view path) -> std::optional<Asset> {
      if (path == "/") return Asset{std::string(kPage), "text/html; charset=utf-8"};
      if (path == "/app.js") return Asset{"export {}", "text/javascript"};
      return std::nullopt;
    };
    options.content_security_policy = kPolicy;
    options.recordings_dir = dir / "recordings";
    options.drops_dir = dir / "drops";
    options.page_scripts = {"window.a = 1;", "window.b = 2;"};
    options.read_message_max = read_message_max;
    options.clock = &clock;
    // The conditional yields one of the two counters itself, not a copy, so the one increment
    // serves both outcomes.
    options.on_accept = [this](bool accepted) { ++(accepted ? accepts.accepted : accepts.failed); };
    options.on_call = [this](PageCall call) { calls.push(std::move(call)); };
    options.on_emit = [this](PageEmit emit) -> Status {
      std::lock_guard lock(mutex);
      emits.push_back(std::move(emit));
      return {};
    };
    // A single pair of window and operation is refused, so a test can compare it with the same
    // operation from another window. The text of the failed status is what the page gets as its
    // error.
    options.authorize = [](const std::string& window, std::string_view op) -> Status {
      if (window == "recording_overlay" && op == "event:emit_to")
        return fail(ErrorKind::InvalidInput, "Command {} not allowed by ACL", op);
      return {};
    };
    auto started = Server::start(std::move(options), default_thread_factory());
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a null
    // server.
    ASSERT_TRUE(started) << started.error().message;
    server = *started;
    // The options name no port, so the Host value that requests must carry is known only after the
    // start.
    host = fmt::format("127.0.0.1:{}", server->port());
  }

  // The token query ("?token=...&window=...") of a window's page.
  std::string token_query(const std::string& label) {
    const std::string url = server->page_url(label, "/");
    return url.substr(url.find('?'));
  }
  std::string token_of(const std::string& label) {
    const std::string query = token_query(label);
    // Skips the 7 characters of "?token=" and takes the 64 of the token, so both the place of the
    // token in the query and its length are fixed here.
    return query.substr(7, 64);
  }

  http::response<http::string_body> request(http::verb verb, const std::string& target,
                                            Headers headers, std::string body = {}) {
    // Each call has a connection of its own that ends on return, so nothing a request proves
    // carries over to the next one.
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, host);
    for (const auto& [name, value] : headers) {
      // An empty value takes the header out instead of sending it empty. A case can so leave out
      // Origin, or replace the default Host set above.
      if (value.empty()) req.erase(name);
      else req.set(name, value);
    }
    req.body() = std::move(body);
    // Works out Content-Length from the body, so it has to come after the body is set.
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Lifts the parser's built-in limit on body size, so the size of a response cannot fail the
    // read.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::read(stream, buffer, parser);
    return parser.release();
  }

  // A same-origin fetch from one of our pages.
  http::response<http::string_body> fetch(const std::string& target, Headers extra = {}) {
    Headers headers{{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Dest", "empty"}};
    // Extra headers replace defaults of the same name. The map tells upper from lower case, so the
    // names must be spelled as above to replace them there.
    for (auto& [k, v] : extra) headers[k] = v;
    return request(http::verb::get, target, headers);
  }

  // SetUp copies this into the server's options, so a derived fixture has to change it in its
  // constructor; a change made in a test body comes too late.
  std::size_t read_message_max = 1024;
  TempDir dir;
  CallQueue calls;
  std::mutex mutex;
  std::vector<PageEmit> emits;
  FakeClock clock;
  AcceptCount accepts;
  // Declared after the queue, mutex, clock and counters that the server's options refer to.
  // Members are destroyed in reverse order, so this reference is released while those still exist.
  std::shared_ptr<Server> server;
  std::string host;
};

// A page's WebSocket, read and written from the test thread.
class Page {
 public:
  Page(std::uint16_t port, const std::string& token, std::string origin) : ws_(ioc_) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    // The library builds the handshake request itself, and the decorator is the place to add the
    // Origin header that the server checks.
    ws_.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
    // The error is stored instead of thrown, so a refused handshake leaves a Page that reports
    // itself as not open. The reads and writes below take no error code and throw when they fail.
    ws_.handshake(fmt::format("127.0.0.1:{}", port), "/__noru/ws?token=" + token, ec_);
  }

  // Tells how the handshake went. Nothing writes the error code afterwards, so this stays true
  // when the connection is lost later.
  bool is_open() const { return !ec_; }

  void send(std::string_view text) { ws_.write(net::buffer(text)); }
  json invoke(std::int64_t id, std::string_view name, json args = json::object()) {
    send(json{{"kind", "invoke"}, {"id", id}, {"name", name}, {"args", args}}.dump());
    // Takes whatever message comes next, so it is the answer to this call only when no event or
    // other answer is due before it.
    return next();
  }
  void close() { ws_.close(websocket::close_code::normal); }
  // The next message; events sent together as an array come one by one.
  json next() {
    // Messages left from an earlier array are handed out before the socket is read again, which
    // keeps them in the order they were sent.
    if (held_.empty()) {
      json message = next_frame();
      if (!message.is_array()) return message;
      held_.assign(message.begin(), message.end());
    }
    json message = std::move(held_.front());
    held_.pop_front();
    return message;
  }
  // The next frame as sent.
  json next_frame() {
    // Reads past anything next() still holds, so a test that mixes the two while an array is half
    // taken would see a later message first.
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data()));
  }

 private:
  std::deque<json> held_;
  // Declared before the stream, which is built on it and must be destroyed before it.
  net::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::error_code ec_;
};

// A socket of the test's own, made up front, while descriptors are there to take.
class RawSocket {
 public:
  RawSocket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  int fd() const { return fd_.get(); }
  bool connect(const tcp::endpoint& to) const {
    return ::connect(fd_.get(), to.data(), static_cast<socklen_t>(to.size())) == 0;
  }
  bool send(std::string_view bytes) const {
    // MSG_NOSIGNAL makes a write to a closed connection return an error; without it SIGPIPE would
    // end the whole test process. A partial write counts as a failure too.
    return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

 private:
  UniqueFd fd_;
};

// The process's soft descriptor limit, put back when the scope ends.
class DescriptorLimit {
 public:
  DescriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool set(int soft) {
    // Starting from the saved pair keeps the hard limit as it was, so the soft one can be raised
    // again later. A soft value above the hard limit makes the call fail and gives false.
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(soft);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }

 private:
  rlimit saved_{};
};

// Takes a header name as text or as a Beast field constant. A header that is absent reads as an
// empty string, so comparing with a value also checks that it is there.
template <class Name>
std::string header(const http::response<http::string_body>& res, Name name) {
  return std::string(res[name]);
}

// Without an id the answer carries null, which is what the server sends when it could not read an
// id from the message.
json error_answer(std::optional<std::int64_t> id, std::string message) {
  return {{"kind", "answer"}, {"id", id ? json(*id) : json()}, {"ok", false}, {"error", message}};
}

// `levels` arrays, one inside the other.
std::string nested_arrays(std::size_t levels) {
  // Two levels give "[[]]", so the text has two characters for each level.
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST_F(WebServerTest, ServesTheTokenPageWithItsPolicyAndPageScriptsFirst) {
  const std::string url = server->page_url("main", "/");
  // Asking twice gives the same URL, so a window keeps its token and a second request for its
  // address does not make the first one stale.
  EXPECT_EQ(url, server->page_url("main", "/"));
  EXPECT_THAT(url, StartsWith(server->origin() + "/?token="));
  EXPECT_THAT(url, ::testing::EndsWith("&window=main"));

  // The URL is absolute, while a request target holds just the path and query, so the origin is
  // cut off the front.
  auto page = request(http::verb::get, url.substr(server->origin().size()),
                      {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Dest", "document"}});
  ASSERT_EQ(page.result(), http::status::ok);
  EXPECT_EQ(header(page, "Content-Security-Policy"), kPolicy);
  EXPECT_EQ(header(page, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(header(page, http::field::cache_control), "no-store");
  EXPECT_EQ(page.body(),
            "<!doctype html><html><head><script src=\"/__noru/page-script/0.js\"></script>"
            "<script src=\"/__noru/page-script/1.js\"></script><title>Noru</title></head></html>");

  // The number is an index into page_scripts. Two scripts were set, so 1 is the last one and 2 is
  // not found.
  EXPECT_EQ(fetch("/__noru/page-script/1.js").body(), "window.b = 2;");
  EXPECT_EQ(fetch("/__noru/page-script/2.js").result(), http::status::not_found);
  auto bridge = fetch("/__noru/bridge.js", {{"Origin", server->origin()}});
  EXPECT_EQ(header(bridge, http::field::content_type), "text/javascript");
  EXPECT_THAT(bridge.body(), HasSubstr("const PLATFORM = \"linux\";"));
  // Checks that the names to be filled in were replaced before the script was sent.
  EXPECT_THAT(bridge.body(), Not(HasSubstr("__NORU_ARCH__")));
  EXPECT_EQ(fetch("/app.js").result(), http::status::ok);
}

TEST_F(WebServerTest, TheBlankPageNeedsNoTokenAndHoldsNothingToCallWith) {
  auto blank = request(http::verb::get, "/__noru/blank",
                       {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Dest", "document"}});
  ASSERT_EQ(blank.result(), http::status::ok);
  EXPECT_THAT(header(blank, http::field::content_type), StartsWith("text/html"));
  EXPECT_EQ(header(blank, "Content-Security-Policy"), kPolicy);
  EXPECT_EQ(header(blank, "X-Content-Type-Options"), "nosniff");
  // No page scripts, no bridge, no token: nothing on it can open a WebSocket that is let in.
  EXPECT_THAT(blank.body(), Not(HasSubstr("<script")));
  EXPECT_THAT(blank.body(), Not(HasSubstr("token")));
  EXPECT_THAT(blank.body(), HasSubstr("<body></body>"));
}

TEST_F(WebServerTest, RefusesRequestsThatDoNotComeFromOurPages) {
  LogCapture log;
  // The whole query with its leading question mark, not the bare token, so it can be put straight
  // after a path.
  const std::string token = token_query("main");
  const std::string navigation = "document";
  const struct {
    std::string_view name;
    std::string target;
    Headers headers;
  } cases[] = {
      {"page without a token", "/", {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Dest", navigation}}},
      {"wrong token",
       "/?token=" + std::string(64, 'a'),
       {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Dest", navigation}}},
      {"token page from another site",
       "/" + token,
       {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", navigation}}},
      {"wrong Host", "/app.js", {{"Host", "evil.test:80"}, {"Sec-Fetch-Site", "same-origin"}}},
      {"foreign Origin",
       "/app.js",
       {{"Origin", "http://127.0.0.1:1"}, {"Sec-Fetch-Site", "same-origin"}}},
      {"no sign of our origin", "/app.js", {}},
      {"local file without a token",
       "/__noru/file?path=%2Ftmp%2Fa.wav",
       {{"Sec-Fetch-Site", "same-origin"}}},
  };
  // The wrong token has the usual 64 characters, so it is refused for its value and not its
  // length. The cross-site row sends the real token, which shows that a right token is not enough
  // by itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request(http::verb::get, c.target, c.headers).result(), http::status::forbidden);
  }
  // One refused request did carry the real token, so this holds only if refusals are logged
  // without it. The next check shows how: the colon follows the path directly, with no query
  // between them.
  for (const auto& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr(token_of("main"))));
  EXPECT_THAT(log.lines(), Contains(HasSubstr("WARN noru::shell::web refused GET /: ")));

  // A window closed for good loses its token.
  server->forget_window("main");
  EXPECT_EQ(request(http::verb::get, "/" + token, {{"Sec-Fetch-Site", "none"}}).result(),
            http::status::forbidden);
}

TEST_F(WebServerTest, RefusalsAreLoggedAFewLinesPerInterval) {
  LogCapture log;
  const auto refusal_lines = [&] {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.find("refused") != line.npos; });
  };
  // Requests with a wrong Host alternate with requests that show no sign of our origin. Five lines
  // in all then means that both reasons draw on the same allowance.
  for (int i = 0; i < 40; ++i) {
    const Headers headers = i % 2 ? Headers{{"Host", "evil.test"}} : Headers{};
    ASSERT_EQ(request(http::verb::get, "/app.js", headers).result(), http::status::forbidden);
  }
  EXPECT_EQ(refusal_lines(), 5);

  // The interval is measured on the fake clock, so the forty requests above fall into one interval
  // however long they really take.
  clock.advance(std::chrono::minutes(1));
  ASSERT_EQ(request(http::verb::get, "/", {}).result(), http::status::forbidden);
  const auto lines = log.lines();
  // The five lines from before, one line for the 40 - 5 = 35 refusals left out, and the refusal
  // just made. The summary comes ahead of the new line.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5], "WARN noru::shell::web refused requests not logged: 35");
  EXPECT_THAT(lines[6], StartsWith("WARN noru::shell::web refused GET /: "));
}

TEST_F(WebServerTest, RefusesWebSocketsWithoutTokenOrFromAnotherOrigin) {
  const std::string token = token_of("main");
  const struct {
    std::string_view name;
    std::string token;
    std::string origin;
  } cases[] = {
      {"no token", "", server->origin()},
      {"wrong token", std::string(64, 'b'), server->origin()},
      {"foreign origin", token, "http://localhost:5173"},
      {"no origin", token, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A complete upgrade request sent as ordinary HTTP, because Page can tell that a handshake
    // failed but not with which status. An empty origin makes request() leave the header out.
    const Headers upgrade{{"Connection", "Upgrade"},
                          {"Upgrade", "websocket"},
                          {"Sec-WebSocket-Version", "13"},
                          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                          {"Origin", c.origin}};
    EXPECT_EQ(request(http::verb::get, "/__noru/ws?token=" + c.token, upgrade).result(),
              http::status::forbidden);
    // In the row without an origin this differs from the request above: Page sends an Origin
    // header with an empty value, and that has to be refused as well.
    EXPECT_FALSE(Page(server->port(), c.token, c.origin).is_open());
  }
  // The right token with the right origin is let in, so each refusal above is due to the one thing
  // its row changed.
  EXPECT_TRUE(Page(server->port(), token, server->origin()).is_open());
}

TEST_F(WebServerTest, HalfOpenConnectionsUnderALowDescriptorLimitLeaveThePageItsWebSocket) {
  constexpr int kFlood = 600;
  const std::string token = token_of("main");
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), server->port());
  // A page's keep-alive connection, which showed its token before the flood.
  net::io_context early_ioc;
  beast::tcp_stream early(early_ioc);
  early.connect(endpoint);
  // Sends over the one early connection each time, so a good answer also shows that the server has
  // not closed it.
  const auto get_on_early = [&](const std::string& target) {
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, host);
    req.set("Sec-Fetch-Site", "same-origin");
    http::write(early, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(early, buffer, res);
    return res.result();
  };
  ASSERT_EQ(get_on_early("/" + token_query("main")), http::status::ok);
  // Taken after the early connection was answered, so the totals below count just the flood and
  // what follows it.
  const std::size_t before = accepts.accepted;
  std::vector<RawSocket> flood(kFlood);
  const RawSocket late;
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> page(ioc);
  // Opened now because making a socket needs a free descriptor; the later connect uses this one.
  beast::get_lowest_layer(page).socket().open(tcp::v4());
  // Every descriptor number below the first of ours was taken when it was made.
  const int lowest = flood.front().fd();
  // RLIMIT_NOFILE bounds the descriptor number, not how many are open. The limit has to lie above
  // the highest number the test holds, or the server would find no room for new connections.
  const int highest = std::max(late.fd(), beast::get_lowest_layer(page).socket().native_handle());
  ASSERT_GE(lowest, 0);
  DescriptorLimit limit;
  // Room for the connections the server keeps, and for far fewer than the flood.
  const int roomy = highest + 1 + static_cast<int>(detail::kMaxUnprovenConnections) + 32;
  ASSERT_TRUE(limit.set(roomy));

  // The text stops inside a header name, so the server has to wait for more and each of these
  // connections stays half open.
  const std::string half = fmt::format("GET / HTTP/1.1\r\nHost: {}\r\nX-Wait", host);
  for (const RawSocket& socket : flood) {
    ASSERT_TRUE(socket.connect(endpoint));
    ASSERT_TRUE(socket.send(half));
  }
  // The server keeps the newest connections only, so it never runs out of descriptors.
  ASSERT_TRUE(eventually([&] { return accepts.accepted == before + kFlood; }));
  // Not one accept failed although 600 connections came in, so older ones were closed in time to
  // free their descriptors.
  EXPECT_EQ(accepts.failed, 0u);
  // The page connects after the whole flood, while the newest half-open connections are still
  // held, and must get through all the same.
  beast::get_lowest_layer(page).connect(endpoint);
  page.set_option(websocket::stream_base::decorator(
      [&](websocket::request_type& req) { req.set(http::field::origin, server->origin()); }));
  beast::error_code ec;
  page.handshake(host, "/__noru/ws?token=" + token, ec);
  ASSERT_FALSE(ec) << ec.message();

  // No descriptor left: each accept fails, and the loop waits out a pause after each. Not under
  // the sanitizers: their runtime checks memory through a pipe, which such a process cannot open.
#if !NORU_TEST_UNDER_ASAN
  ASSERT_TRUE(limit.set(lowest));
  // Connecting works although the server can accept nothing: the kernel completes the handshake
  // for a listening socket and keeps the connection in its queue. Lowering the limit closes no
  // descriptor that is already open.
  ASSERT_TRUE(late.connect(endpoint));
  // The accept loop waits on the fake clock, so one waiter means that it has failed and is in its
  // pause.
  const auto is_paused = [&] { return clock.waiter_count() == 1; };
  ASSERT_TRUE(eventually(is_paused));
  EXPECT_EQ(accepts.failed, 1u);
  // Each step ends one pause, lets one more accept fail and waits for the next pause. The first
  // failure plus three steps make four, which shows that the loop neither spins nor gives up.
  for (std::size_t pauses = 1; pauses <= 3; ++pauses) {
    clock.advance(std::chrono::minutes(1));
    ASSERT_TRUE(eventually(is_paused));
    EXPECT_EQ(accepts.failed, 1 + pauses);
  }
  ASSERT_TRUE(limit.set(roomy));
  // With room again, ending the pause lets the waiting connection in. The 600 of the flood, the
  // page's WebSocket and the late socket make before + 602.
  clock.advance(std::chrono::minutes(1));
  EXPECT_TRUE(eventually([&] { return accepts.accepted == before + kFlood + 2; }));
#endif

  // Both connections that showed a token are used once more here, the WebSocket first and then the
  // early one, to show that neither was closed to make room.
  page.write(net::buffer(std::string_view(R"({"kind":"invoke","id":1,"name":"ping"})")));
  // The reply takes JSON text, so this arrives at the page as the boolean true and not as a
  // string.
  calls.pop().reply.ok("true");
  beast::flat_buffer answer;
  page.read(answer);
  EXPECT_EQ(json::parse(beast::buffers_to_string(answer.data()))["value"], true);
  EXPECT_EQ(get_on_early("/app.js"), http::status::ok);
}

TEST_F(WebServerTest, CallsReachTheCoreAndTheirAnswersComeBack) {
  Page page(server->port(), token_of("main"), server->origin());
  ASSERT_TRUE(page.is_open());
  page.send(R"({"kind":"invoke","id":7,"name":"get_active_notices","args":{"x":1}})");
  page.send(R"({"kind":"invoke","id":8,"name":"app:version"})");
  // The queue gives the calls in the order the page sent them, and the second is here while the
  // first is still unanswered.
  PageCall first = calls.pop();
  PageCall second = calls.pop();
  EXPECT_EQ(first.window, "main");
  EXPECT_EQ(first.name, "get_active_notices");
  EXPECT_EQ(std::get<json>(first.body), json({{"x", 1}}));
  // A call sent without args reaches the core with an empty object, so the core does not have to
  // handle a missing one.
  EXPECT_EQ(std::get<json>(second.body), json::object());

  // Answered out of order, from this thread.
  second.reply.err("nope");
  first.reply.ok(R"({"a":[1,2]})");
  // Answers come in the order they were given, not the order of the calls; the id is what lets a
  // page match them.
  EXPECT_EQ(page.next(), error_answer(8, "nope"));
  EXPECT_EQ(page.next(), json::parse(R"({"kind":"answer","id":7,"ok":true,"value":{"a":[1,2]}})"));

  // An answer after the page went away, or the server stopped, is dropped.
  page.send(R"({"kind":"invoke","id":9,"name":"late"})");
  PageCall late = calls.pop();
  server->stop();
  late.reply.ok("null");
}

// Until the server's side of a closed connection has ended.
bool disconnects(const Server& server, const std::string& label) {
  // The server notices a closed socket in its own time, so this polls for some five seconds at
  // least before it gives up. The check after the loop makes a timeout come back as false.
  for (int i = 0; i < 5000 && server.has_connection(label); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return !server.has_connection(label);
}

TEST_F(WebServerTest, AWindowIsConnectedWhileItsPageHoldsAWebSocket) {
  EXPECT_FALSE(server->has_connection("main"));
  {
    Page page(server->port(), token_of("main"), server->origin());
    ASSERT_TRUE(page.is_open());
    // Answered: the server has taken the connection in.
    ASSERT_EQ(page.invoke(1, "event:emit", {{"event", "x"}})["ok"], true);
    EXPECT_TRUE(server->has_connection("main"));
    EXPECT_FALSE(server->has_connection("recording_overlay"));
    page.close();
  }
  EXPECT_TRUE(disconnects(*server, "main"));

  // A page that just goes away, and one whose window was forgotten.
  {
    Page page(server->port(), token_of("main"), server->origin());
    ASSERT_EQ(page.invoke(1, "event:emit", {{"event", "x"}})["ok"], true);
  }
  EXPECT_TRUE(disconnects(*server, "main"));
  Page page(server->port(), token_of("main"), server->origin());
  ASSERT_EQ(page.invoke(1, "event:emit", {{"event", "x"}})["ok"], true);
  // The test still holds its end of this WebSocket open, so the connection can end only because
  // the server closes it for the forgotten window.
  server->forget_window("main");
  EXPECT_TRUE(disconnects(*server, "main"));
  server->stop();
  EXPECT_FALSE(server->has_connection("main"));
}

TEST_F(WebServerTest, BadMessagesGetErrorAnswersAndTheConnectionStays) {
  LogCapture log;
  Page page(server->port(), token_of("main"), server->origin());
  ASSERT_TRUE(page.is_open());
  // Left unanswered until the table is done, so that id 1 is in flight when the row that repeats
  // it is sent.
  page.send(R"({"kind":"invoke","id":1,"name":"slow"})");
  PageCall slow = calls.pop();

  const json unreadable = error_answer(std::nullopt, "malformed message: not a JSON object");
  const struct {
    std::string_view name;
    std::string message;
    json want;
  } cases[] = {
      {"not JSON", "{nope", error_answer(std::nullopt, "malformed message: not a JSON object")},
      {"no id", R"({"kind":"invoke","name":"x"})",
       error_answer(std::nullopt, "malformed message: the call has no id")},
      {"text id", R"({"kind":"invoke","id":"1","name":"x"})",
       error_answer(std::nullopt, "malformed message: the call has no id")},
      {"id in flight", R"({"kind":"invoke","id":1,"name":"x"})",
       error_answer(1, "call id 1 is already in flight")},
      {"no name", R"({"kind":"invoke","id":2})",
       error_answer(2, "malformed message: the call has no name")},
      {"oversized", std::string(2000, ' ') + "{}",
       error_answer(std::nullopt, "the message is larger than 1024 bytes")},
      // The message and its args are two of the 128 levels.
      {"args 128 levels deep",
       R"({"kind":"invoke","id":3,"name":"x","args":{"a":)" + nested_arrays(126) + "}}",
       unreadable},
      {"event payload 128 levels deep",
       R"({"kind":"invoke","id":3,"name":"event:emit","args":{"event":"e","payload":)" +
           nested_arrays(126) + "}}",
       unreadable},
  };
  // Each bad message is answered at once: the answer to another one sent after it comes second,
  // so nothing was passed on to the core.
  const json unknown_kind = error_answer(std::nullopt, "malformed message: unknown kind");
  // The oversized row is 2000 spaces and "{}", refused for its length before its content matters.
  // All rows share one connection, so each also shows that the row before it left the connection
  // usable.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page.send(c.message);
    page.send(R"({"kind":"other"})");
    ASSERT_EQ(page.next(), c.want);
    ASSERT_EQ(page.next(), unknown_kind);
  }
  // The message, its args and 125 arrays make 127 levels, one fewer than the rows refused above,
  // so this call must still reach the core whole.
  page.send(R"({"kind":"invoke","id":3,"name":"deep","args":{"a":)" + nested_arrays(125) + "}}");
  PageCall deep = calls.pop();
  EXPECT_EQ(std::get<json>(deep.body)["a"].dump(), nested_arrays(125));
  deep.reply.ok("null");
  EXPECT_EQ(page.next()["id"], 3);
  // The call that was in flight all along still gets its answer, after all the bad messages, one
  // of which used its id.
  slow.reply.ok("true");
  EXPECT_EQ(page.next()["value"], true);
  // An id is taken only while its call is in flight, so 1 can be used again once the slow call is
  // answered.
  page.send(R"({"kind":"invoke","id":1,"name":"again"})");
  calls.pop().reply.ok("1");
  EXPECT_EQ(page.next()["id"], 1);
}

class WebServerLargeMessageTest : public WebServerTest {
 protected:
  // Half a million nested arrays take a million characters. Four mebibytes leave room for that, so
  // the message is refused for its depth and not for its size.
  WebServerLargeMessageTest() { read_message_max = 4 * 1024 * 1024; }
};

TEST_F(WebServerLargeMessageTest, HalfAMillionLevelsAreRefusedWithoutEndingAnything) {
  Page page(server->port(), token_of("main"), server->origin());
  ASSERT_TRUE(page.is_open());
  const std::string deep = nested_arrays(500'000);
  // An ordinary call goes to the core while an event operation is handled through on_emit, so the
  // depth limit is tried on both kinds.
  for (const std::string name : {"x", "event:emit"}) {
    SCOPED_TRACE(name);
    page.send(R"({"kind":"invoke","id":1,"name":")" + name + R"(","args":{"event":"e","payload":)" +
              deep + "}}");
    EXPECT_EQ(page.next(), error_answer(std::nullopt, "malformed message: not a JSON object"));
  }
  // A call that goes through afterwards shows that the process and this same connection both
  // outlived the deep messages.
  page.send(R"({"kind":"invoke","id":2,"name":"after"})");
  calls.pop().reply.ok("true");
  EXPECT_EQ(page.next()["value"], true);
}

TEST_F(WebServerTest, EventsReachTheListenersOfTheirWindowOnly) {
  Page main(server->port(), token_of("main"), server->origin());
  Page overlay(server->port(), token_of("recording_overlay"), server->origin());
  // The value of the answer is the listener's id, which comes back in each event sent to it and is
  // needed to remove it.
  const json listener = main.invoke(1, "event:listen", {{"event", "notices-changed"}})["value"];
  ASSERT_TRUE(listener.is_number_unsigned());
  const json other = overlay.invoke(1, "event:listen", {{"event", "ping"}})["value"];

  // The overlay does not listen for this event, so delivery succeeds but nothing is sent. The ping
  // is the next message it reads below, which proves that.
  ASSERT_TRUE(server->deliver("recording_overlay", Event{"notices-changed", "[1]"}));
  ASSERT_TRUE(server->deliver("main", Event{"notices-changed", R"({"n":2})"}));
  EXPECT_EQ(main.next(), json({{"kind", "event"},
                               {"event", "notices-changed"},
                               {"payload", {{"n", 2}}},
                               {"id", listener}}));
  // Without a window the event is offered to all of them. Main has no listener for it, and its
  // next message below is the answer to unlisten, not this ping.
  ASSERT_TRUE(server->deliver(std::nullopt, Event{"ping", "null"}));
  EXPECT_EQ(overlay.next()["id"], other);

  EXPECT_EQ(main.invoke(2, "event:unlisten", {{"event", "notices-changed"}, {"id", listener}}),
            json::parse(R"({"kind":"answer","id":2,"ok":true,"value":null})"));
  // Delivered after the listener is gone. The answers read next would be preceded by this event if
  // it were still sent.
  ASSERT_TRUE(server->deliver("main", Event{"notices-changed", "3"}));

  EXPECT_EQ(
      main.invoke(3, "event:emit_to", {{"target", "x"}, {"event", "e"}, {"payload", 4}})["ok"],
      true);
  // The authorize callback refuses this operation for the overlay, so it gets an error answer and
  // on_emit is not called.
  EXPECT_EQ(overlay.invoke(2, "event:emit_to", {{"target", "main"}, {"event", "e"}}),
            error_answer(2, "Command event:emit_to not allowed by ACL"));
  // Nothing for the listener removed above came before this answer.
  EXPECT_EQ(main.invoke(4, "event:emit", {{"event", "f"}})["id"], 4);
  std::lock_guard lock(mutex);
  // Only main's two emits are recorded, not the refused one. An emit without a payload is passed
  // on as the text "null", and a plain emit has no target.
  ASSERT_EQ(emits.size(), 2u);
  EXPECT_EQ(emits[0].window, "main");
  EXPECT_EQ(emits[0].target, "x");
  EXPECT_EQ(emits[0].payload, "4");
  EXPECT_EQ(emits[1].target, std::nullopt);
  EXPECT_EQ(emits[1].payload, "null");
}

TEST_F(WebServerTest, ABurstOfEventsThatMayWaitComesInFewFramesInOrderBeforeTheNextAnswer) {
  Page main(server->port(), token_of("main"), server->origin());
  main.invoke(1, "event:listen", {{"event", "log"}});
  constexpr int kBurst = 200;
  // The duration lets an event wait to be sent together with others. Five seconds is meant to
  // outlast the burst, so that it is the answer and not the end of the wait that sends the events.
  for (int i = 0; i < kBurst; ++i)
    ASSERT_TRUE(server->deliver("main", Event{"log", std::to_string(i), std::chrono::seconds(5)}));
  // An answer may not overtake events delivered before it, so asking for one pushes out everything
  // that still waits.
  main.send(R"({"kind":"invoke","id":2,"name":"event:emit","args":{"event":"x"}})");

  std::vector<int> payloads;
  int frames = 0;
  bool answered = false;
  // Whole frames are read here, since next() would hide how the messages were grouped. Expected
  // are event 0 alone, then the other 199 in one array, then the answer.
  while (!answered) {
    const json frame = main.next_frame();
    ++frames;
    // A message sent alone is wrapped in an array, so single messages and batches go through the
    // same loop.
    for (const json& message : frame.is_array() ? frame : json::array({frame})) {
      // The answer has to be the very last message; an event after it in the same frame fails
      // here.
      ASSERT_FALSE(answered);
      if (message["kind"] == "answer") {
        EXPECT_EQ(message["id"], 2);
        answered = true;
      } else {
        payloads.push_back(message["payload"].get<int>());
      }
    }
  }
  // Comparing with the full list 0 to 199 catches a lost or repeated event as well as a wrong
  // order.
  std::vector<int> expected(kBurst);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(payloads, expected);
  // The first goes at once; the rest wait for the answer, which sends them first.
  EXPECT_EQ(frames, 3);
}

TEST_F(WebServerTest, EventsThatMayNotWaitLeaveOneByOne) {
  Page main(server->port(), token_of("main"), server->origin());
  main.invoke(1, "event:listen", {{"event", "key"}});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(server->deliver("main", Event{"key", std::to_string(i)}));
  // A batch would come as an array, and looking up "payload" in an array throws, so this passes
  // only if each event has a frame to itself.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(main.next_frame()["payload"], i);
}

TEST_F(WebServerTest, AnEventThatMayWaitLeavesWithTheNextOneThatMayNot) {
  Page main(server->port(), token_of("main"), server->origin());
  main.invoke(1, "event:listen", {{"event", "log"}});
  main.invoke(2, "event:listen", {{"event", "state"}});
  constexpr std::chrono::milliseconds kMayWait{250};
  ASSERT_TRUE(server->deliver("main", Event{"log", "1", kMayWait}));
  EXPECT_EQ(main.next_frame()["payload"], 1);  // after a quiet spell, at once
  ASSERT_TRUE(server->deliver("main", Event{"log", "2", kMayWait}));
  // Given no time to wait, this event leaves at once and takes the held log event along. The held
  // one comes first in the array, which keeps the order of delivery.
  ASSERT_TRUE(server->deliver("main", Event{"state", "3"}));
  const json batch = main.next_frame();
  ASSERT_TRUE(batch.is_array()) << batch;
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0]["payload"], 2);
  EXPECT_EQ(batch[1]["payload"], 3);
}

TEST_F(WebServerTest, ServesLocalFilesInsideTheRecordingsFolderOnly) {
  LogCapture log;
  const auto recordings = dir / "recordings";
  write_file(recordings / "take.wav", "0123456789");
  write_file(dir / "secret.txt", "key");
  // The link lies inside the recordings folder but points out of it, so it is refused only if
  // links are resolved before the path is compared.
  std::filesystem::create_symlink(dir / "secret.txt", recordings / "link.wav");
  const std::string token = token_of("main");
  const auto file_url = [&](const std::filesystem::path& path) {
    // The path is encoded whole, slashes included, so no character in it can end the parameter
    // early or start another.
    return "/__noru/file?path=" + detail::percent_encode(path.string()) + "&token=" + token;
  };

  // Both ends of the range count, so 2-5 means four bytes, and the 10 in Content-Range is the size
  // of the whole file.
  auto part = fetch(file_url(recordings / "take.wav"), {{"Range", "bytes=2-5"}});
  ASSERT_EQ(part.result(), http::status::partial_content);
  EXPECT_EQ(part.body(), "2345");
  EXPECT_EQ(header(part, http::field::content_range), "bytes 2-5/10");
  EXPECT_EQ(header(part, http::field::content_type), "audio/wav");
  auto whole = fetch(file_url(recordings / "take.wav"));
  EXPECT_EQ(whole.result(), http::status::ok);
  EXPECT_EQ(whole.body(), "0123456789");
  // The ten bytes have offsets 0 to 9, so a range that starts at 10 lies past the end and gets an
  // error status instead of an empty body.
  EXPECT_EQ(fetch(file_url(recordings / "take.wav"), {{"Range", "bytes=10-"}}).result(),
            http::status::range_not_satisfiable);

  // The last entry is the recordings folder itself: a file has to lie below it, so the folder is
  // refused like the paths outside.
  for (const auto& outside : {dir / "secret.txt", recordings / ".." / "secret.txt",
                              recordings / "link.wav", recordings}) {
    SCOPED_TRACE(outside.string());
    EXPECT_EQ(fetch(file_url(outside)).result(), http::status::forbidden);
  }
  EXPECT_THAT(log.lines(),
              Contains(HasSubstr("refused the local file " + (recordings / "link.wav").string())));
}

TEST_F(WebServerTest, DroppedFilesStreamToDiskUnderPlainNames) {
  const std::string token = token_of("main");
  const Headers from_page{{"Origin", server->origin()}, {"Sec-Fetch-Site", "same-origin"}};
  // Far larger than the 1024 bytes set as read_message_max, so that limit must not apply to
  // dropped files.
  const std::string body(3 * 1024 * 1024, 'x');
  auto dropped =
      request(http::verb::put, "/__noru/drop/my%20talk.wav?token=" + token, from_page, body);
  ASSERT_EQ(dropped.result(), http::status::ok);
  const std::filesystem::path path = json::parse(dropped.body())["path"].get<std::string>();
  EXPECT_EQ(path.filename(), "my talk.wav");
  // The file lies in a folder of its own between the drops folder and the name, and that name is
  // the decoded one, with a space for %20.
  EXPECT_EQ(path.parent_path().parent_path(), dir / "drops");
  EXPECT_EQ(read_file(path), body);

  Headers folder = from_page;
  // With this header the server does not store a file. It answers with a path at which nothing
  // exists yet, inside a parent folder that does.
  folder["X-Noru-Folder"] = "1";
  auto named = request(http::verb::put, "/__noru/drop/Music?token=" + token, folder);
  ASSERT_EQ(named.result(), http::status::ok);
  const std::filesystem::path missing = json::parse(named.body())["path"].get<std::string>();
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(std::filesystem::is_directory(missing.parent_path()));

  // The names are sent encoded, so a slash, a backslash or a zero byte appears only after
  // decoding; the check has to be made on the decoded name.
  for (std::string_view bad : {"", "a%2Fb", "a%5Cb", "..", "a%00b"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(request(http::verb::put, fmt::format("/__noru/drop/{}?token={}", bad, token),
                      from_page, "x")
                  .result(),
              http::status::bad_request);
  }
  // The name is a good one, so the missing token alone decides, and the status is forbidden
  // instead of bad request.
  EXPECT_EQ(request(http::verb::put, "/__noru/drop/a.wav", from_page, "x").result(),
            http::status::forbidden);

  server->stop();
  // Stopping clears away what the drops above left, but the drops folder itself remains; is_empty
  // would throw if it were gone.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "drops"));
}

}  // namespace
}  // namespace noru::shell::web
