/*
 * Runs the HTTP client against local test servers and checks what reaches the caller: the returned
 * head or error, the bytes given to the handlers, and the requests the server logged. Time limits
 * are tested on a fake clock, so a test first waits until the server or a body handler shows that
 * the transfer has reached the intended point, then advances the clock, then collects the result.
 * Calls that must overlap with the test thread run on a background thread. Later tests drive
 * several transfers through one multi handle, check the process-wide client in a child process,
 * and check the test server's own imitation of a model hub.
 */
#include "core/http/http.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock/fake_clock.h"
#include "core/thread/thread.h"
#include "noru_test/http_server.h"

namespace noru::http {
namespace {

using test_support::HttpServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;

// The pattern repeats after 251 bytes, because 13 and 251 share no factor. A slice taken at a
// wrong offset therefore differs from the right one unless the error is a multiple of 251. The
// body also holds zero bytes, so code that treated it as a C string would cut it short.
const std::string kBody = [] {
  std::string bytes(100'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 % 251);
  return bytes;
}();

// What a transfer delivered.
struct Received {
  std::vector<int> heads;
  std::string body;
  // The handlers capture this object by address, so it has to stay in place and outlive the
  // transfer. Heads are collected in a list rather than a single field so that a test can notice a
  // head delivered more than once.
  Handlers handlers() {
    return {.on_head =
                [this](const ResponseHead& h) {
                  heads.push_back(h.status);
                  return Status();
                },
            .on_body =
                [this](std::string_view bytes) {
                  body.append(bytes);
                  return Status();
                }};
  }
};

// Body bytes seen so far, for a test that waits until a transfer reached a point.
struct BodyWatch {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t bytes = 0;
  Handlers handlers() {
    // Runs on the thread doing the transfer while the test waits on another. The count changes
    // under the mutex, and the waiter is woken after the lock is released so that it can take it
    // at once.
    return {.on_body = [this](std::string_view b) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        bytes += b.size();
      }
      changed.notify_all();
      return Status();
    }};
  }
  // The predicate makes the order irrelevant: if the bytes arrived before this call, it returns
  // without waiting. It tests for at least n because a single chunk may carry the count past n.
  void wait_for(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return bytes >= n; });
  }
};

// A fetch on a thread of its own, for the tests that move a fake clock or stop it meanwhile.
class Background {
 public:
  // The client is held by reference and must outlive this object, while the request and handlers
  // are copied into the thread's function, so temporaries may be passed. What the handlers
  // themselves point to still has to live until the transfer ends.
  Background(Client& client, Request request, Handlers handlers) {
    // The function ignores the stop token the thread hands it and gives fetch the one from stop_,
    // so a test can cancel the transfer without going through the thread object.
    auto started = start_thread(default_thread_factory(), "test-fetch",
                                [this, &client, request, handlers](std::stop_token) {
                                  auto got = fetch(client, request, handlers, stop_.get_token());
                                  std::lock_guard<std::mutex> lock(mutex_);
                                  result_ = std::move(got);
                                  changed_.notify_all();
                                });
    EXPECT_TRUE(started.has_value());
    thread_ = std::move(*started);
  }
  void stop() { stop_.request_stop(); }
  // Blocks in real time until fetch has returned, so a test has to bring about the ending, by a
  // clock step or a stop, before calling it. The result is copied out and can be read again.
  HttpResult<ResponseHead> result() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return result_.has_value(); });
    return *result_;
  }

 private:
  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<HttpResult<ResponseHead>> result_;
  Thread thread_;  // last: joined first
};

// Each test gets a fresh clock, client and server, so request counts start at zero. The clock is
// declared before the client that is built on it, and is therefore destroyed after it.
class HttpTest : public ::testing::Test {
 protected:
  FakeClock clock_;
  Client client_{clock_};
  HttpServer server_;
};

TEST_F(HttpTest, SendsHeadersAndHandsBackTheAnswersHeadAndBody) {
  server_.serve("/file", {.body = kBody, .headers = {{"X-Repo-Commit", "abc123"}}});
  Received got;
  auto head = fetch(client_,
                    {.url = server_.url("/file?x=1"),
                     .headers = {{"Authorization", "Bearer secret"}},
                     .user_agent = "Noru/1.0"},
                    got.handlers());
  ASSERT_TRUE(head.has_value()) << head.error().error.message;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->url, server_.url("/file?x=1"));
  EXPECT_EQ(head->content_length, kBody.size());
  // The server sent the name as X-Repo-Commit; both spellings must find it, since header names are
  // matched without regard to case.
  EXPECT_THAT(head->header("x-repo-commit"), Optional(std::string_view("abc123")));
  EXPECT_THAT(head->header("X-REPO-COMMIT"), Optional(std::string_view("abc123")));
  EXPECT_EQ(head->header("x-missing"), std::nullopt);
  EXPECT_THAT(got.heads, ElementsAre(200));
  EXPECT_EQ(got.body, kBody);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/file?x=1");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer secret");
  EXPECT_EQ(requests[0].header("user-agent"), "Noru/1.0");
  // A request that sets no range must not send the header at all, or a server could answer 206 in
  // place of 200.
  EXPECT_EQ(requests[0].header("range"), std::nullopt);
}

TEST_F(HttpTest, PostsABodyOnAKeptAliveClient) {
  Client client(
      clock_, {.idle_close = std::chrono::seconds(30), .tcp_keepalive = std::chrono::seconds(15)});
  // The route echoes the method and body it received, so the reply proves what went over the wire,
  // and the 201 shows that the status comes from the route.
  server_.respond("/echo", [](const HttpServer::LoggedRequest& r) {
    return HttpServer::Route{.body = r.method + " " + r.body, .status = 201};
  });
  const std::string body(5000, 'b');  // past the size for which curl would wait for a 100
  Received got;
  auto head = fetch(client,
                    {.url = server_.url("/echo"),
                     .headers = {{"content-type", "application/json"}},
                     .method = Method::Post,
                     .body = body},
                    got.handlers());
  ASSERT_TRUE(head.has_value()) << head.error().error.message;
  EXPECT_EQ(head->status, 201);
  EXPECT_EQ(head->version, "HTTP/1.1");
  EXPECT_EQ(got.body, "POST " + body);
  const auto sent = server_.requests().front();
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.header("content-length"), "5000");
  // With an Expect header the client would hold the body back until an interim 100 answer came,
  // which costs a round trip or a delay.
  EXPECT_EQ(sent.header("expect"), std::nullopt);
}

TEST_F(HttpTest, FailuresNameTheirStep) {
  server_.serve("/held", {.body = kBody, .holds_head = true});
  server_.serve("/stalls", {.body = kBody, .stall_after = 10});
  server_.serve("/file", {.body = kBody});
  // An empty flag set still yields a word, so a message built from it is not blank.
  EXPECT_EQ(flag_names({}), "unknown");
  {
    const std::string url = fmt::format("http://127.0.0.1:{}/x", HttpServer::closed_port());
    auto refused = fetch(client_, {.url = url}, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(flag_names(refused.error().flags), "connect, request");
    EXPECT_EQ(refused.error().url, url);
    EXPECT_THAT(refused.error().causes, ::testing::Contains(HasSubstr("os error")));
  }
  {
    auto unusable = fetch(client_, {.url = "not a url"}, {});
    ASSERT_FALSE(unusable.has_value());
    EXPECT_EQ(flag_names(unusable.error().flags), "builder");
    EXPECT_EQ(failure_description(unusable.error().flags), "builder error");
  }
  {
    // The first-byte limit is cleared so that the limit on the whole request is the one that ends
    // this transfer. It ends before any head arrives, hence the request flag beside timeout.
    Background transfer(client_,
                        {.url = server_.url("/held"),
                         .limits = {.first_byte = {}, .whole = std::chrono::seconds(15)}},
                        {});
    // The clock must not move until the request has arrived. If it moved before the transfer
    // began, the 15 seconds would be counted from the later time and result() would wait for ever.
    // The two fetches above did not reach this server, so the count is 1.
    server_.wait_for_requests(1);
    clock_.advance(std::chrono::seconds(15));
    auto held = transfer.result();
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(held.error().kind, FailureKind::TimedOut);
    EXPECT_EQ(flag_names(held.error().flags), "request, timeout");
    EXPECT_THAT(held.error().causes, ElementsAre("the request took longer than 15s"));
  }
  {
    BodyWatch watch;
    Background transfer(
        client_, {.url = server_.url("/stalls"), .limits = {.whole = std::chrono::seconds(5)}},
        watch.handlers());
    // Ten bytes is where the server stalls, so the head and part of the body have been delivered
    // when the clock moves. That is why the same kind of limit is now flagged as body instead of
    // request.
    watch.wait_for(10);
    clock_.advance(std::chrono::seconds(5));
    auto stalled = transfer.result();
    ASSERT_FALSE(stalled.has_value());
    EXPECT_EQ(flag_names(stalled.error().flags), "timeout, body");
  }
  {
    // An error returned by the body handler is reported under the body flag, with the handler's
    // own text as the sole cause.
    auto refused =
        fetch(client_, {.url = server_.url("/file")},
              {.on_body = [](std::string_view) { return fail(ErrorKind::Protocol, "no"); }});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(flag_names(refused.error().flags), "body");
    EXPECT_THAT(refused.error().causes, ElementsAre("no"));
  }
}

TEST_F(HttpTest, RangesAreAskedForAndAnsweredAsTheServerChooses) {
  server_.serve("/ranged", {.body = kBody});
  server_.serve("/whole", {.body = kBody, .honours_ranges = false});
  server_.serve("/shifted", {.body = kBody, .content_range_shift = 1});
  // Both ends of a range are inclusive: first 0 and last 0 ask for one byte, and first 1000 of
  // 100000 yields the 99000 bytes 1000 to 99999. A range the server ignores comes back as 200 with
  // the whole body, and one past the end as 416 with an empty body; fetch returns both as answers.
  const struct {
    std::string_view name;
    std::string path;
    ByteRange range;
    int status;
    std::string body;
    std::optional<std::string_view> content_range;
  } cases[] = {
      {"from an offset",
       "/ranged",
       {.first = 1000},
       206,
       kBody.substr(1000),
       "bytes 1000-99999/100000"},
      {"one byte", "/ranged", {.first = 0, .last = 0}, 206, kBody.substr(0, 1), "bytes 0-0/100000"},
      {"past the end", "/ranged", {.first = 100'000}, 416, "", "bytes */100000"},
      {"ignored", "/whole", {.first = 1000}, 200, kBody, std::nullopt},
      {"a wrong start", "/shifted", {.first = 10}, 206, kBody.substr(10), "bytes 11-100000/100000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Received got;
    auto head = fetch(client_, {.url = server_.url(c.path), .range = c.range}, got.handlers());
    ASSERT_TRUE(head.has_value()) << head.error().error.message;
    EXPECT_EQ(head->status, c.status);
    // In the shifted case the body starts at byte 10 while the header claims 11, and fetch still
    // succeeds. It does not compare the answer with the range asked for, so a caller that writes
    // at an offset has to check this header itself.
    EXPECT_EQ(head->header("content-range"), c.content_range);
    // The length is that of the part sent, not of the full file: 1 for the one-byte range, where
    // the total of 100000 appears in the content-range header alone.
    EXPECT_EQ(head->content_length, c.body.size());
    EXPECT_EQ(got.body, c.body);
  }
  const auto requests = server_.requests();
  // The fetches ran one after another, so the log has the order of the cases and can be indexed by
  // it.
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].header("range"), "bytes=1000-");
  EXPECT_EQ(requests[1].header("range"), "bytes=0-0");
}

TEST_F(HttpTest, RedirectsAreFollowedOrHandedBack) {
  HttpServer elsewhere;
  elsewhere.serve("/blob", {.body = "the blob"});
  server_.redirect("/absolute", elsewhere.url("/blob"));
  server_.redirect("/relative", "/here", 307);
  server_.serve("/here", {.body = "here"});
  // A followed redirect reports the final address and no redirect_url; one handed back reports the
  // address asked for and the target. The target is resolved against the request, so the relative
  // "/here" comes back as a full URL.
  const struct {
    std::string_view name;
    std::string path;
    Redirects redirects;
    int status;
    std::string url;
    std::optional<std::string> redirect_url;
    std::string body;
  } cases[] = {
      {"followed to another port", "/absolute", Redirects::Follow, 200, elsewhere.url("/blob"),
       std::nullopt, "the blob"},
      {"handed back", "/absolute", Redirects::HandBack, 302, server_.url("/absolute"),
       elsewhere.url("/blob"), ""},
      {"relative, followed", "/relative", Redirects::Follow, 200, server_.url("/here"),
       std::nullopt, "here"},
      {"relative, handed back absolute", "/relative", Redirects::HandBack, 307,
       server_.url("/relative"), server_.url("/here"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Received got;
    auto head = fetch(client_,
                      {.url = server_.url(c.path),
                       .headers = {{"Authorization", "Bearer secret"}},
                       .redirects = c.redirects},
                      got.handlers());
    ASSERT_TRUE(head.has_value()) << head.error().error.message;
    EXPECT_EQ(head->status, c.status);
    EXPECT_EQ(head->url, c.url);
    EXPECT_EQ(head->redirect_url, c.redirect_url);
    EXPECT_THAT(got.heads, ElementsAre(c.status));  // only the answer the body belongs to
    EXPECT_EQ(got.body, c.body);
  }
  // The token goes to the address asked for, never to where a redirect leads elsewhere.
  const auto followed = elsewhere.requests();
  // Two cases use the absolute redirect, but the one handed back must not contact the target,
  // which leaves a single request here.
  ASSERT_EQ(followed.size(), 1u);
  EXPECT_EQ(followed[0].header("authorization"), std::nullopt);
  EXPECT_EQ(server_.requests()[0].header("authorization"), "Bearer secret");
}

TEST_F(HttpTest, ServerFaultsReachTheCaller) {
  server_.serve("/unsized", {.body = kBody, .has_length = false});
  server_.serve("/short", {.body = "12345", .declared_length = 10});
  server_.serve("/gone", {.status = 410});
  {
    Received got;
    auto head = fetch(client_, {.url = server_.url("/unsized")}, got.handlers());
    ASSERT_TRUE(head.has_value()) << head.error().error.message;
    // Without a declared length the head reports none rather than zero, and the body still arrives
    // whole.
    EXPECT_EQ(head->content_length, std::nullopt);
    EXPECT_EQ(got.body, kBody);
  }
  {
    Received got;
    auto head = fetch(client_, {.url = server_.url("/short")}, got.handlers());
    // The server declares 10 bytes and sends 5. The missing bytes must surface as a failure, or a
    // truncated file would pass for a complete one.
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().kind, FailureKind::Transport);
    EXPECT_EQ(head.error().error.kind, ErrorKind::Unavailable);
    EXPECT_FALSE(head.error().error.message.empty());
  }
  for (std::string_view path : {"/gone", "/nowhere"}) {
    SCOPED_TRACE(path);
    auto head = fetch(client_, {.url = server_.url(path)}, {});
    ASSERT_TRUE(head.has_value());  // an error status is an answer, not a failure
    EXPECT_EQ(head->status, path == "/gone" ? 410 : 404);
  }
  server_.serve("/flaky", {.body = "ok"});
  // The next two requests get 503 and the third reaches the route. Three calls making exactly
  // three requests shows that fetch does not retry by itself; that is left to the caller.
  server_.fail_next(2, 503);
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i)
    statuses.push_back(fetch(client_, {.url = server_.url("/flaky")}, {})->status);
  EXPECT_THAT(statuses, ElementsAre(503, 503, 200));
  EXPECT_EQ(server_.request_count("/flaky"), 3u);
}

TEST_F(HttpTest, NoServerIsATransportFailure) {
  auto head =
      fetch(client_, {.url = fmt::format("http://127.0.0.1:{}/", HttpServer::closed_port())}, {});
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().kind, FailureKind::Transport);
  // The first address is well formed but uses the file scheme, which must be refused so that a URL
  // cannot be used to read local files. Both fail as Transport, the same kind as a refused
  // connection.
  for (std::string_view url : {"file:///etc/hostname", "not a url"}) {
    SCOPED_TRACE(url);
    auto refused = fetch(client_, {.url = std::string(url)}, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, FailureKind::Transport);
  }
}

TEST_F(HttpTest, LimitsRunOnTheClientsClock) {
  server_.serve("/held", {.body = kBody, .holds_head = true});
  server_.serve("/stalls", {.body = kBody, .stall_after = 4096});
  {
    Background transfer(client_, {.url = server_.url("/held")}, {});
    server_.wait_for_requests(1);
    // The request sets no limits, so this exercises the default wait for a first byte, 60 seconds
    // as the message below confirms.
    clock_.advance(std::chrono::seconds(60));
    auto head = transfer.result();
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().kind, FailureKind::NoResponse);
    EXPECT_EQ(head.error().error.message,
              fmt::format("no response within 60s from {}", server_.url("/held")));
  }
  {
    BodyWatch watch;
    Request request{.url = server_.url("/stalls"),
                    .limits = {.body_gap = std::chrono::seconds(15)}};
    Background transfer(client_, request, watch.handlers());
    // The gap is measured between pieces of body, so the clock may move only once the last byte
    // before the stall has been handled. Moving it earlier could leave the gap short of 15
    // seconds, with nothing to end the transfer.
    watch.wait_for(4096);
    clock_.advance(std::chrono::seconds(15));
    auto head = transfer.result();
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().kind, FailureKind::Stalled);
    EXPECT_EQ(head.error().error.message, "transfer stalled: no data for 15s");
    // Read without the mutex, which is sound because the transfer has ended and its result was
    // passed over under a lock.
    EXPECT_EQ(watch.bytes, 4096u);
  }
  {
    // Without limits, only a stop ends a held transfer.
    Background transfer(client_, {.url = server_.url("/held"), .limits = {.first_byte = {}}}, {});
    // The count covers the server's whole life in this test: one held request, one stalled, and
    // this one make three. Waiting for fewer would return at once, before this request had
    // arrived.
    server_.wait_for_requests(3);
    // An hour passes without ending the transfer, so the Cancelled result must come from the stop
    // that follows.
    clock_.advance(std::chrono::hours(1));
    transfer.stop();
    auto head = transfer.result();
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().kind, FailureKind::Cancelled);
    EXPECT_EQ(head.error().error.kind, ErrorKind::Cancelled);
  }
}

TEST_F(HttpTest, AHandlersErrorEndsTheTransferUnchanged) {
  server_.serve("/file", {.body = kBody});
  const struct {
    std::string_view name;
    bool is_head;
    bool throws;
  } cases[] = {{"head refused", true, false},
               {"body refused", false, false},
               {"body handler throws", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fails in one of two ways, by throwing or by returning an error. It refers to the current
    // case and is called while fetch runs, within the same loop pass.
    auto refuse = [&]() -> Status {
      if (c.throws) throw std::runtime_error("listener broke");
      return fail(ErrorKind::Protocol, "too large");
    };
    Handlers handlers;
    if (c.is_head) handlers.on_head = [&](const ResponseHead&) { return refuse(); };
    else handlers.on_body = [&](std::string_view) { return refuse(); };
    auto head = fetch(client_, {.url = server_.url("/file")}, handlers);
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().kind, FailureKind::Handler);
    if (c.throws) {
      // An exception thrown in a handler does not leave fetch: it comes back as a Handler failure
      // carrying the exception's text. The match is partial, since other words may surround that
      // text.
      EXPECT_THAT(head.error().error.message, HasSubstr("listener broke"));
    } else {
      // A returned error is compared whole, kind and message, so fetch must not reword it or add a
      // prefix.
      EXPECT_EQ(head.error().error, (Error{ErrorKind::Protocol, "too large"}));
    }
  }
}

TEST_F(HttpTest, RangedStreamsShareOneMultiHandle) {
  // Each answer is held until all four requests are in: they can only meet by running at once.
  server_.serve("/big", {.body = kBody, .holds_head = true});
  constexpr std::uint64_t kStreams = 4;
  // 100000 / 4 gives 25000 bytes a piece with no remainder, so the ranges 0-24999 to 75000-99999
  // cover the body exactly. A stream count that does not divide the size would leave the tail
  // unrequested.
  const std::uint64_t piece = kBody.size() / kStreams;
  // Sized before the streams start, because the handlers keep a reference to it and write to their
  // own slot by index.
  std::vector<std::string> pieces(kStreams);
  MultiTransfer transfers(client_);
  std::map<MultiTransfer::Id, std::uint64_t> which;
  for (std::uint64_t i = 0; i < kStreams; ++i) {
    Handlers h{.on_body = [&pieces, i](std::string_view b) {
      pieces[i].append(b);
      return Status();
    }};
    auto id = transfers.add(
        {.url = server_.url("/big"), .range = ByteRange{i * piece, (i + 1) * piece - 1}},
        std::move(h));
    ASSERT_TRUE(id.has_value());
    which[*id] = i;
  }
  EXPECT_EQ(transfers.running(), kStreams);
  std::size_t finished = 0;
  bool released = false;
  while (transfers.running() > 0) {
    // No stream can finish before the release further down, so this call has to return
    // empty-handed at times. Passing the current time as the deadline allows that; waiting for a
    // finished stream would block the loop for good.
    for (auto& f : transfers.wait_any({}, clock_.now())) {
      ASSERT_TRUE(f.result.has_value()) << f.result.error().error.message;
      EXPECT_EQ(f.result->status, 206);
      ++finished;
    }
    // Releasing before the fourth request arrived would let the test pass even if the streams ran
    // one by one.
    if (!released && server_.request_count() == kStreams) {
      server_.release();
      released = true;
    }
  }
  EXPECT_EQ(finished, kStreams);
  std::string whole;
  // Pieces are joined by their place in the file, so the order in which the streams finished does
  // not matter.
  for (const auto& p : pieces) whole += p;
  EXPECT_EQ(whole, kBody);
}

TEST_F(HttpTest, AStopEndsEveryStreamOfAMultiTransfer) {
  server_.serve("/held", {.body = kBody, .holds_head = true});
  MultiTransfer transfers(client_);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(transfers.add({.url = server_.url("/held")}, {}));
  std::stop_source stop;
  // The stop is requested before the wait, so it must be noticed although it does not change
  // during the call. A single call then returns both transfers as cancelled and leaves none
  // running.
  stop.request_stop();
  auto finished = transfers.wait_any(stop.get_token());
  ASSERT_EQ(finished.size(), 2u);
  for (const auto& f : finished) EXPECT_EQ(f.result.error().kind, FailureKind::Cancelled);
  EXPECT_EQ(transfers.running(), 0u);
}

TEST(HttpSharedClient, IsMadeOncePerProcess) {
  // The threadsafe style starts the test program afresh for the child instead of continuing from a
  // bare fork, which matters because servers and clients in this process may own threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The body runs in a child process, so the shared client made there does not stay behind in this
  // one. The inner scope closes the server first, since std::_Exit runs no destructors, not even
  // those of static objects. The outcome travels back as the exit code.
  EXPECT_EXIT(
      {
        bool is_ok = false;
        {
          HttpServer server;
          server.serve("/x", {.body = "x"});
          Client& first = shared_client();
          auto head = fetch(first, {.url = server.url("/x")}, {});
          is_ok = &first == &shared_client() && head && head->status == 200;
        }
        std::_Exit(is_ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HttpStatus, ReasonPhrases) {
  // Codes without a known phrase, such as 299 and 0, give the bare number with no trailing space.
  const struct {
    int status;
    std::string_view text;
  } cases[] = {{200, "200 OK"},
               {206, "206 Partial Content"},
               {404, "404 Not Found"},
               {416, "416 Range Not Satisfiable"},
               {503, "503 Service Unavailable"},
               {299, "299"},
               {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text) << c.status;
  EXPECT_EQ(reason_phrase(599), "");
}

TEST(HttpTestServer, ServesAHubAndAMirror) {
  FakeClock clock;
  Client client(clock);
  HttpServer hub;
  HttpServer cdn;
  const std::string large(3000, 'L');
  // The revision contains slashes, which the address below carries as %2F so that it stays one
  // path segment. The bytes are given a second server to live on, which the redirect must point
  // to.
  hub.serve_hub_file({.repo = "owner/model",
                      .revision = "refs/pr/1",
                      .commit = "c0ffee",
                      .file = "model.gguf",
                      .bytes = large,
                      .blob_server = &cdn});
  hub.serve_hub_file({.repo = "owner/model",
                      .commit = "c0ffee",
                      .file = "config.json",
                      .bytes = "{}",
                      .is_large = false});
  const std::string sha = test_support::sha256_hex(large);
  // Asks for one byte and keeps the redirect, so the commit, hash and size can be read from the
  // hub's own answer. Following it would return the head of the blob server instead.
  const Request metadata{.url = hub.url("/owner/model/resolve/refs%2Fpr%2F1/model.gguf"),
                         .range = ByteRange{0, 0},
                         .redirects = Redirects::HandBack};
  auto head = fetch(client, metadata, {});
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 302);
  EXPECT_EQ(head->header("x-repo-commit"), "c0ffee");
  EXPECT_EQ(head->header("x-linked-etag"), "\"" + sha + "\"");
  EXPECT_EQ(head->header("x-linked-size"), "3000");
  EXPECT_EQ(head->redirect_url, cdn.url("/blobs/" + sha));

  auto blob = fetch(client, {.url = *head->redirect_url, .range = ByteRange{0, 0}}, {});
  ASSERT_TRUE(blob.has_value());
  // The total after the slash gives the full size of 3000 although one byte was sent.
  EXPECT_EQ(blob->header("content-range"), "bytes 0-0/3000");

  auto small = fetch(client,
                     {.url = hub.url("/owner/model/resolve/c0ffee/config.json"),
                      .range = ByteRange{0, 0},
                      .redirects = Redirects::HandBack},
                     {});
  ASSERT_TRUE(small.has_value());
  // A small file is served by the hub itself, so the same kind of request gets 206 instead of a
  // redirect. It has a plain etag but no linked one, and its size of 2 comes from content-range.
  EXPECT_EQ(small->status, 206);
  EXPECT_EQ(small->header("x-linked-etag"), std::nullopt);
  EXPECT_TRUE(small->header("etag").has_value());
  EXPECT_EQ(small->header("content-range"), "bytes 0-0/2");

  // The mirror layout puts the revision straight after the repository, without the resolve
  // segment, and returns the bytes from the same server.
  hub.serve_mirror_file("owner/model", "main", "model.gguf", large);
  Received got;
  auto mirrored = fetch(client, {.url = hub.url("/owner/model/main/model.gguf")}, got.handlers());
  ASSERT_TRUE(mirrored.has_value());
  EXPECT_EQ(got.body, large);
}

}  // namespace
}  // namespace noru::http
