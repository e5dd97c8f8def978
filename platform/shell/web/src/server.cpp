/*
 * Serves the shell's pages over HTTP on a loopback port and hands upgraded connections to
 * WebSocket sessions. Server::start binds the socket, fills the shared Core and starts the threads
 * that run one io_context. The accept loop gives each connection an HttpSession on its own strand;
 * the session reads a header, builds the facts for decide(), acts on the verdict and, if the
 * connection stays open, reads the next header. Window tokens, WebSocket sessions and drop folders
 * live in Core's guarded state, which connections and Server's methods share. Server::stop closes
 * that state, joins the threads and then deletes the drop folders.
 */
#include "shell/web/server.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>
#include <stop_token>
#include <system_error>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "bridge_js.h"
#include "core/log/log.h"
#include "http_util.h"
#include "request_policy.h"
#include "server_core.h"

namespace noru::shell::web {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;
using detail::Core;
using detail::kTarget;
using detail::RequestFacts;
using detail::Verdict;
using nlohmann::json;

using detail::kDropPrefix;
using detail::kPageScriptPrefix;
// A client that sends nothing for this long loses its connection (slow requests, idle
// keep-alive connections).
constexpr auto kHttpIdle = std::chrono::seconds(30);
// A connection that has not shown a valid token gets this long for its first request: a page
// sends its request as soon as it connects.
constexpr auto kFirstRequest = std::chrono::seconds(5);
// After a failed accept (out of descriptors, say) the pending connection stays and the next
// accept would fail at once: the loop pauses, longer while the failures go on.
constexpr std::chrono::milliseconds kAcceptPauseFirst{50};
constexpr std::chrono::milliseconds kAcceptPauseMax{1000};
constexpr int kServerThreads = 2;
constexpr std::string_view kHtml = "text/html; charset=utf-8";
// Shows nothing and loads nothing: a window's first page, until its token page replaces it.
constexpr std::string_view kBlankDocument =
    "<!doctype html><html><head><title></title></head><body></body></html>";
constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();

// A byte range of an open file as a response body, read in chunks as the socket takes them.
struct FileRangeBody {
  struct value_type {
    beast::file file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  static std::uint64_t size(const value_type& body) { return body.length; }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(beast::error_code& ec) {
      body_.file.seek(body_.offset, ec);
      remain_ = body_.length;
    }

    // Returns the next chunk and whether more follows. With 150000 bytes left the chunks are
    // 65536, 65536 and 18928 bytes, the last with false; an empty range gives none at once. A
    // chunk points into buf_, so it holds only until the next call.
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      if (remain_ == 0) {
        ec = {};
        return boost::none;
      }
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remain_, sizeof buf_));
      const std::size_t got = body_.file.read(buf_, want, ec);
      if (ec) return boost::none;
      // End of file before the promised length has to be an error: ending quietly would leave the
      // client waiting for the rest of Content-Length.
      if (got == 0) {
        ec = http::error::short_read;  // the file shrank under us
        return boost::none;
      }
      remain_ -= got;
      return {{net::const_buffer(buf_, got), remain_ > 0}};
    }

   private:
    value_type& body_;
    std::uint64_t remain_ = 0;
    char buf_[64 * 1024];
  };
};

// Invalid UTF-8 becomes the replacement character instead of an exception, since a file path in an
// answer need not be valid UTF-8.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Beast 1.74 speaks boost::string_view.
std::string_view sv(beast::string_view text) { return {text.data(), text.size()}; }
beast::string_view bsv(std::string_view text) { return {text.data(), text.size()}; }

class HttpSession;

// The connections that have not shown a valid token yet, oldest first. Past the cap the oldest
// is dropped, so silent connections cannot hold every descriptor and keep a page's WebSocket
// out. Safe from any thread.
class UnprovenConnections {
 public:
  // Lists a new connection; returns the one to drop when the list is over the cap.
  std::shared_ptr<HttpSession> add(const std::shared_ptr<HttpSession>& session) {
    // Finished connections leave expired entries, which go first so that they do not count towards
    // the cap. New sessions join at the back, so the front has waited longest. The caller does the
    // dropping, because the session's stream belongs to another strand.
    return list_.with(
        [&](List& list) -> std::shared_ptr<HttpSession> {
          std::erase_if(list, [](const std::weak_ptr<HttpSession>& w) { return w.expired(); });
          list.push_back(session);
          if (list.size() <= detail::kMaxUnprovenConnections) return nullptr;
          auto oldest = list.front().lock();
          list.pop_front();
          return oldest;
        },
        kPoison);
  }

  // Takes `session` off the list; false when it is no longer there (it is being dropped).
  bool prove(const HttpSession* session) {
    // The list's lock settles a race with add(): whichever takes the entry off first wins, so a
    // connection is either proven or dropped, not both.
    return list_.with(
        [&](List& list) {
          return std::erase_if(list, [&](const std::weak_ptr<HttpSession>& w) {
                   return w.lock().get() == session;
                 }) > 0;
        },
        kPoison);
  }

 private:
  using List = std::deque<std::weak_ptr<HttpSession>>;
  static constexpr OnPoison kPoison =
      OnPoison::warn(kTarget, "The page server's connection list was poisoned, recovering");
  Guarded<List> list_;
};

// One HTTP connection: reads requests one at a time and answers each, or hands the connection
// to a WebSocket. Runs on its strand.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<Core> core, std::shared_ptr<UnprovenConnections> unproven,
              tcp::socket socket)
      : core_(std::move(core)), unproven_(std::move(unproven)), stream_(std::move(socket)) {}

  void run() { read_header(); }
  // Ends a connection that was dropped from the unproven list.
  void drop() { stream_.close(); }
  auto executor() { return stream_.get_executor(); }

 private:
  using Request = http::request<http::empty_body>;

  // Starts each turn of the connection's loop. A parser serves one message only, so a fresh one is
  // made; bytes already read past the last request wait in buffer_. When the read fails or times
  // out, nothing new is started, and the session goes once its last reference does.
  void read_header() {
    parser_.emplace();
    // Only uploads have bodies, and they stream to disk: no size to refuse at the header.
    // (boost::none would refuse every body with a length: Beast 1.74 compares it as smallest.)
    parser_->body_limit(kNoBodyLimit);
    stream_.expires_after(is_proven_ || has_read_request_ ? kHttpIdle : kFirstRequest);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (!ec) self->route();
                            });
  }

  static RequestFacts::Method method_of(const Request& req) {
    if (req.method() == http::verb::get) return RequestFacts::Method::Get;
    if (req.method() == http::verb::put) return RequestFacts::Method::Put;
    return RequestFacts::Method::Other;
  }

  // Turns the parsed header into facts, lets decide() judge them and carries out the verdict. Path
  // and method are copied into members for the methods called from here; the views in the facts
  // and in target last only as long as the parser's request.
  void route() {
    const Request& req = parser_->get();
    has_read_request_ = true;
    const auto target = detail::split_target(sv(req.target()));
    path_ = std::string(target.path);
    method_ = std::string(sv(req.method_string()));
    version_ = req.version();
    wants_keep_alive_ = req.keep_alive();

    const auto token = detail::query_param(target.query, "token");
    const auto window = token ? core_->window_of(*token) : std::nullopt;
    RequestFacts facts;
    facts.host = sv(req[http::field::host]);
    facts.path = path_;
    facts.method = method_of(req);
    facts.token = !token   ? RequestFacts::Token::None
                  : window ? RequestFacts::Token::Known
                           : RequestFacts::Token::Unknown;
    facts.origin = sv(req[http::field::origin]);
    facts.fetch_site = sv(req["Sec-Fetch-Site"]);
    facts.fetch_dest = sv(req["Sec-Fetch-Dest"]);
    facts.is_websocket_upgrade = websocket::is_upgrade(req);
    facts.has_body = !parser_->is_done();
    const auto& dev = core_->options.dev_origin;
    const detail::OwnAddress own{core_->host, core_->origin,
                                 dev ? std::optional<std::string_view>(*dev) : std::nullopt};

    const Verdict verdict = detail::decide(facts, own);
    // A valid token on a refused request does not prove the connection. The flag keeps a proven
    // connection from calling prove() again: the second call would find no entry and be taken for
    // a drop.
    if (window && verdict.action != Verdict::Action::Refuse && !is_proven_) {
      if (!unproven_->prove(this)) return;  // dropped meanwhile: its close is on the way
      is_proven_ = true;
    }
    switch (verdict.action) {
      case Verdict::Action::Refuse:
        return refuse(static_cast<http::status>(verdict.status), verdict.reason);
      case Verdict::Action::WebSocket: {
        // The HTTP timeout must not follow the socket into the WebSocket session. Reading *window
        // is sound because decide() answers WebSocket only for a known token.
        stream_.expires_never();
        auto ws = std::make_shared<detail::WsSession>(core_, stream_.release_socket(), *window);
        ws->start(parser_->release());
        return;
      }
      case Verdict::Action::Drop: return start_drop(target.path.substr(kDropPrefix.size()));
      case Verdict::Action::Bridge:
        return send_text(http::status::ok, "text/javascript", core_->bridge_module);
      case Verdict::Action::PageScript: return send_page_script();
      case Verdict::Action::LocalFile: return send_local_file(target.query);
      case Verdict::Action::Blank:
        return send_text(http::status::ok, kHtml, std::string(kBlankDocument));
      case Verdict::Action::NotFound: return send_text(http::status::not_found, "text/plain", "");
      case Verdict::Action::Asset: break;
    }

    std::optional<Asset> asset =
        core_->options.assets ? core_->options.assets(path_) : std::nullopt;
    if (!asset) return send_text(http::status::not_found, "text/plain", "");
    if (asset->content_type.starts_with("text/html") && !core_->page_script_tags.empty())
      asset->bytes = detail::insert_into_head(asset->bytes, core_->page_script_tags);
    send_text(http::status::ok, asset->content_type, std::move(asset->bytes));
  }

  // Ending the connection means an unread body does no harm: write() goes on to linger() instead
  // of looking for the next header inside that body.
  void refuse(http::status status, std::string_view reason) {
    // The path only: the query may hold a token.
    core_->refusals->log("refused {} {}: {}", method_, path_, reason);
    keep_alive_ = false;
    send_text(status, "text/plain", std::string(http::obsolete_reason(status)));
  }

  template <class Body>
  void prepare(http::response<Body>& res, std::string_view content_type) {
    res.set(http::field::content_type, bsv(content_type));
    if (!core_->options.content_security_policy.empty())
      res.set("Content-Security-Policy", core_->options.content_security_policy);
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(keep_alive_ && wants_keep_alive_);
  }

  void send_text(http::status status, std::string_view content_type, std::string body) {
    http::response<http::string_body> res{status, version_};
    prepare(res, content_type);
    res.body() = std::move(body);
    res.prepare_payload();
    write(std::move(res));
  }

  template <class Body>
  void write(http::response<Body> res) {
    // async_write only refers to the message, so the handler holds it, with its text or open file,
    // until the write ends.
    auto owned = std::make_shared<http::response<Body>>(std::move(res));
    const bool close = owned->need_eof();
    http::async_write(stream_, *owned,
                      [self = shared_from_this(), owned, close](beast::error_code ec, std::size_t) {
                        if (ec) return;
                        if (close) return self->linger();
                        self->read_header();
                      });
  }

  // Ends our side, then reads what the client still sends until it closes: closing with unread
  // bytes would reset the connection and could destroy the answer before the client reads it.
  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kHttpIdle);
    discard();
  }

  // Reads without committing, so each read overwrites the last and memory does not grow. The
  // deadline from linger() is not renewed: a client that keeps sending is still cut off after 30
  // seconds.
  void discard() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(64 * 1024),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (!ec) self->discard();
                            });
  }

  void send_page_script() {
    const std::string_view rest = std::string_view(path_).substr(kPageScriptPrefix.size());
    std::size_t index = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), index);
    const auto& scripts = core_->options.page_scripts;
    // For "/__noru/page-script/2.js" index becomes 2 and end points at ".js"; "2.jsx", ".js" and
    // an index past the list get a 404. Building a view from end alone works because rest is the
    // tail of path_, which is NUL-terminated.
    if (ec != std::errc() || std::string_view(end) != ".js" || index >= scripts.size())
      return send_text(http::status::not_found, "text/plain", "");
    send_text(http::status::ok, "text/javascript", scripts[index]);
  }

  // Answers with a recording, whole or in part. Both paths are made canonical before they are
  // compared, so ".." and symbolic links are resolved first, and a link that leads out of the
  // folder is refused. The path must be absolute; a relative one would depend on the working
  // directory.
  void send_local_file(std::string_view query) {
    const auto& folder = core_->options.recordings_dir;
    const auto requested = detail::query_param(query, "path");
    if (!requested || requested->empty())
      return refuse(http::status::bad_request, "a local file without a path");
    std::error_code ec;
    const fs::path path = fs::weakly_canonical(fs::path(*requested), ec);
    std::error_code folder_ec;
    const fs::path inside = folder ? fs::weakly_canonical(*folder, folder_ec) : fs::path();
    if (!folder || ec || folder_ec || !fs::path(*requested).is_absolute() ||
        !detail::is_inside(path, inside)) {
      NORU_WARN(kTarget, "refused the local file {}: outside the recordings folder", *requested);
      keep_alive_ = false;
      return send_text(http::status::forbidden, "text/plain", "Forbidden");
    }
    if (!fs::is_regular_file(path, ec)) return send_text(http::status::not_found, "text/plain", "");
    http::response<FileRangeBody> res{http::status::ok, version_};
    beast::error_code open_ec;
    res.body().file.open(path.c_str(), beast::file_mode::scan, open_ec);
    const std::uint64_t size = open_ec ? 0 : res.body().file.size(open_ec);
    if (open_ec) return send_text(http::status::not_found, "text/plain", "");
    prepare(res, detail::media_type_for(path));
    res.set(http::field::accept_ranges, "bytes");
    detail::ByteRange range{0, size};
    // "bytes=100-199" on a 1000-byte file gives offset 100 and length 100, hence status 206 and
    // "bytes 100-199/1000": the header names the last byte, not the one after it.
    switch (detail::parse_range(parse_range_header(), size, range)) {
      case detail::RangeResult::Whole: range = {0, size}; break;
      case detail::RangeResult::Partial:
        res.result(http::status::partial_content);
        res.set(http::field::content_range,
                fmt::format("bytes {}-{}/{}", range.offset, range.offset + range.length - 1, size));
        break;
      case detail::RangeResult::Unsatisfiable: {
        http::response<http::string_body> none{http::status::range_not_satisfiable, version_};
        prepare(none, "text/plain");
        none.set(http::field::content_range, fmt::format("bytes */{}", size));
        none.prepare_payload();
        return write(std::move(none));
      }
    }
    // prepare_payload() takes Content-Length from the body's length, so the range has to be in
    // place first.
    res.body().offset = range.offset;
    res.body().length = range.length;
    res.prepare_payload();
    write(std::move(res));
  }

  std::string_view parse_range_header() const { return sv(parser_->get()[http::field::range]); }

  // Checks the name, makes a folder and streams the body into it. raw_name and the request's
  // fields live in parser_, so they are read before parser_ is moved into drop_.
  void start_drop(std::string_view raw_name) {
    const auto& drops = core_->options.drops_dir;
    if (!drops) return send_text(http::status::not_found, "text/plain", "");
    const auto name = detail::percent_decode(raw_name);
    if (!name || !detail::is_safe_drop_name(*name))
      return refuse(http::status::bad_request, "a dropped file's name that is not a plain name");
    std::error_code ec;
    // A random folder for each upload (16 hex digits) lets files of the same name coexist under
    // their own names, and makes cleaning up the removal of one folder.
    drop_folder_ = *drops / detail::random_hex(8);
    fs::create_directories(drop_folder_, ec);
    if (ec) {
      NORU_WARN(kTarget, "cannot make a folder for a dropped file in {}: {}", drops->string(),
                ec.message());
      keep_alive_ = false;
      return send_text(http::status::internal_server_error, "text/plain", "");
    }
    // Recorded before the first byte is written, so that stop() can find the folder even when the
    // upload never ends.
    core_->state.with([&](Core::State& s) { s.drop_folders.push_back(drop_folder_); },
                      detail::kStatePoison);
    drop_path_ = drop_folder_ / *name;

    if (sv(parser_->get()["X-Noru-Folder"]) == "1") {
      // The page cannot read a folder: it gets a path that does not exist, so its import fails.
      if (!parser_->is_done()) return refuse(http::status::bad_request, "a folder with a body");
      return finish_drop();
    }
    // The header is already parsed: the new parser takes over from there and writes the body to a
    // file, which must be open before the first read. write_new refuses a file that already
    // exists.
    drop_.emplace(std::move(*parser_));
    drop_->body_limit(kNoBodyLimit);
    beast::error_code open_ec;
    drop_->get().body().open(drop_path_.c_str(), beast::file_mode::write_new, open_ec);
    if (open_ec) {
      NORU_WARN(kTarget, "cannot write the dropped file {}: {}", drop_path_.string(),
                open_ec.message());
      keep_alive_ = false;
      return send_text(http::status::internal_server_error, "text/plain", "");
    }
    read_drop();
  }

  // Reads one piece per call until the body is complete. The deadline is renewed for each piece,
  // so a large upload may take long as long as no read waits over 30 seconds. An empty file is
  // done before the first read.
  void read_drop() {
    if (drop_->is_done()) return finish_drop();
    stream_.expires_after(kHttpIdle);
    http::async_read_some(stream_, buffer_, *drop_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) {
                              NORU_DEBUG(kTarget, "an upload ended early: {}", ec.message());
                              // The parser holds the file open and goes first, because some
                              // systems do not delete an open file. No answer is sent, and no
                              // further read is started.
                              self->drop_.reset();
                              std::error_code ignored;
                              fs::remove_all(self->drop_folder_, ignored);
                              return;
                            }
                            self->read_drop();
                          });
  }

  void finish_drop() {
    // Closes the file before the page learns its path, so the page does not open one still being
    // written. A folder never had this parser, and the reset does nothing.
    drop_.reset();
    send_text(http::status::ok, "application/json", dump(json{{"path", drop_path_.string()}}));
  }

  std::shared_ptr<Core> core_;
  std::shared_ptr<UnprovenConnections> unproven_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::optional<http::request_parser<http::file_body>> drop_;
  std::string path_;
  std::string method_;
  unsigned version_ = 11;
  bool wants_keep_alive_ = false;
  bool keep_alive_ = true;
  bool is_proven_ = false;  // a request with a valid token was let through
  bool has_read_request_ = false;
  fs::path drop_folder_;
  fs::path drop_path_;
};

}  // namespace

namespace detail {

std::optional<std::string> Core::window_of(std::string_view token) {
  return state.with(
      [&](State& s) -> std::optional<std::string> {
        const auto it = s.label_of.find(std::string(token));
        if (it == s.label_of.end()) return std::nullopt;
        return it->second;
      },
      kStatePoison);
}

void Core::add_session(const std::string& label, std::weak_ptr<WsSession> session) {
  state.with([&](State& s) { s.sessions[label].push_back(std::move(session)); }, kStatePoison);
}

// Also clears entries whose session is already gone. A label left without sessions loses its map
// entry, so closed windows do not pile up.
void Core::remove_session(const std::string& label, const WsSession* session) {
  state.with(
      [&](State& s) {
        const auto it = s.sessions.find(label);
        if (it == s.sessions.end()) return;
        auto& list = it->second;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const std::weak_ptr<WsSession>& w) {
                                    const auto held = w.lock();
                                    return !held || held.get() == session;
                                  }),
                   list.end());
        if (list.empty()) s.sessions.erase(it);
      },
      kStatePoison);
}

}  // namespace detail

// Members are destroyed in reverse order, so the threads go before the acceptor and the io_context
// they use. The accept loop captures a raw this: the Impl must not move and must outlive the
// threads.
struct Server::Impl {
  std::shared_ptr<Core> core;
  std::shared_ptr<UnprovenConnections> unproven = std::make_shared<UnprovenConnections>();
  Clock* clock = nullptr;
  std::optional<log::RateLimitedLog> accept_failures;
  Clock::duration accept_pause{0};  // the accept strand's
  std::stop_source stopping;        // wakes a paused accept loop at stop()
  net::io_context ioc{kServerThreads};
  tcp::acceptor acceptor{net::make_strand(ioc)};
  std::vector<Thread> threads;
  bool is_stopped = false;

  // Keeps one accept pending and starts the next when that one is handled. Each socket gets its
  // own strand, so the handlers of one connection do not run at the same time although two threads
  // serve the context.
  void accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (core->options.on_accept) core->options.on_accept(!ec);
      // The pause starts at 50 ms, since zero doubled is raised to the minimum, then runs 100,
      // 200, 400, 800 and stays at 1000 ms. One success sets it back to zero.
      if (ec) {
        accept_failures->log("accepting a connection failed: {}", ec.message());
        // Blocks this server thread only; the other one keeps serving the open connections.
        accept_pause =
            std::clamp<Clock::duration>(accept_pause * 2, kAcceptPauseFirst, kAcceptPauseMax);
        if (clock->sleep_for(accept_pause, stopping.get_token())) return;
      } else {
        accept_pause = {};
        // Calls and answers are small frames: waiting to coalesce them only adds latency.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto session = std::make_shared<HttpSession>(core, unproven, std::move(socket));
        // The session is listed before it runs: the other thread may handle its first request at
        // once, and prove() must find the entry. The oldest is closed through its own strand,
        // since its stream must not be touched from this one.
        if (auto oldest = unproven->add(session))
          net::post(oldest->executor(), [oldest] { oldest->drop(); });
        session->run();
      }
      accept();
    });
  }
};

// Builds a running server or returns an error. The socket is bound first, because port 0 lets the
// system pick the port that host and origin are made from. Clock, platform, architecture and
// script count are read before options is moved into core, and core is complete before the first
// thread can serve a request.
Result<std::shared_ptr<Server>> Server::start(ServerOptions options, ThreadFactory& threads) {
  auto impl = std::make_unique<Impl>();
  auto core = std::make_shared<Core>();
  impl->core = core;

  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail(ErrorKind::Io, "cannot listen on 127.0.0.1: {}", ec.message());
  Clock& clock = options.clock ? *options.clock : system_clock();
  impl->clock = &clock;
  impl->accept_failures.emplace(clock, log::Level::Warn, std::string(kTarget), "failed accepts");
  core->refusals.emplace(clock, log::Level::Warn, std::string(kTarget), "refused requests");

  core->port = impl->acceptor.local_endpoint().port();
  core->host = fmt::format("127.0.0.1:{}", core->port);
  core->origin = "http://" + core->host;
  std::string module(detail::bridge_module_template());
  // The placeholders include their quotes because dump() yields a quoted, escaped string: a
  // platform named linux puts "linux", quotes included, in place of the whole placeholder.
  for (const auto& [placeholder, value] :
       {std::pair{std::string_view("\"__NORU_PLATFORM__\""), options.platform},
        std::pair{std::string_view("\"__NORU_ARCH__\""), options.arch}}) {
    if (const auto at = module.find(placeholder); at != std::string::npos)
      module.replace(at, placeholder.size(), dump(json(value)));
  }
  core->bridge_module = std::move(module);
  // The number in each tag is the index send_page_script() looks up, and the tags keep the order
  // of the scripts in the options.
  for (std::size_t i = 0; i < options.page_scripts.size(); ++i)
    core->page_script_tags +=
        fmt::format(R"(<script src="/__noru/page-script/{}.js"></script>)", i);
  core->options = std::move(options);

  // run() returns when it has no work, so the first accept is queued before the threads start.
  impl->accept();
  for (int i = 0; i < kServerThreads; ++i) {
    auto thread =
        start_thread(threads, fmt::format("noru-web-{}", i), [ioc = &impl->ioc](std::stop_token) {
          // An exception from a handler leaves run(); it is logged and run() is entered again, so
          // one failed handler does not cost a thread. A normal return ends the loop. The ioc
          // pointer stays valid when impl moves into the Server, as only the owning pointer moves.
          for (;;) {
            try {
              ioc->run();
              return;
            } catch (const std::exception& e) {
              NORU_ERROR(kTarget, "a page server handler failed: {}", e.what());
            }
          }
        });
    if (!thread) {
      // A thread started earlier may already be using impl. This local Server calls stop() when it
      // leaves the scope, which joins that thread before impl is destroyed.
      Server stopping(std::move(impl));
      return tl::unexpected(std::move(thread.error()).wrapped("cannot start the page server"));
    }
    impl->threads.push_back(std::move(*thread));
  }
  NORU_DEBUG(kTarget, "serving pages on {}", core->origin);
  return std::shared_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->core->port; }

std::string Server::origin() const { return impl_->core->origin; }

// Returns the address a window loads. A label keeps its token of 64 hex digits until
// forget_window() or stop(); a later call makes a new one. Both maps change under one lock, so
// they stay each other's inverse. For the label main, "a.html" becomes
// "/a.html?token=...&window=main" after the origin, while "/a?x=1" is continued with "&token=...".
std::string Server::page_url(const std::string& label, std::string_view path) {
  const std::string token = impl_->core->state.with(
      [&](Core::State& s) {
        auto [it, is_new] = s.token_of.try_emplace(label);
        if (is_new) {
          it->second = detail::random_hex(32);
          s.label_of.emplace(it->second, label);
        }
        return it->second;
      },
      detail::kStatePoison);
  const std::string_view slash = path.starts_with("/") ? "" : "/";
  const char separator = path.find('?') == std::string_view::npos ? '?' : '&';
  return fmt::format("{}{}{}{}token={}&window={}", impl_->core->origin, slash, path, separator,
                     token, detail::percent_encode(label));
}

// Takes the token away first, so new requests with it are refused, then asks the window's open
// WebSockets to close. Their entries stay in the session list; remove_session() is what takes them
// off.
void Server::forget_window(const std::string& label) {
  auto& core = *impl_->core;
  std::vector<std::weak_ptr<detail::WsSession>> sessions;
  core.state.with(
      [&](Core::State& s) {
        if (auto it = s.token_of.find(label); it != s.token_of.end()) {
          s.label_of.erase(it->second);
          s.token_of.erase(it);
        }
        if (auto it = s.sessions.find(label); it != s.sessions.end()) sessions = it->second;
      },
      detail::kStatePoison);
  for (const auto& session : sessions)
    core.post_to(session, [](detail::WsSession& s) { s.close(); });
}

bool Server::has_connection(const std::string& label) const {
  return impl_->core->state.with(
      [&](Core::State& s) {
        if (!s.open) return false;
        const auto it = s.sessions.find(label);
        if (it == s.sessions.end()) return false;
        return std::any_of(it->second.begin(), it->second.end(),
                           [](const std::weak_ptr<detail::WsSession>& w) { return !w.expired(); });
      },
      detail::kStatePoison);
}

// Queues an event for one window's WebSockets, or for those of all windows when label is none. The
// text is built once and shared. An event tick with payload {"n":1} gives
// {"kind":"event","event":"tick","payload":{"n":1},"id": and leaves the rest to the session. The
// payload goes in as it is, so it must already be JSON; an empty one becomes null. Success does
// not mean that a page was listening.
Status Server::deliver(const std::optional<std::string>& label, const Event& event) {
  struct Frame {
    std::string event;
    std::string prefix;
    std::chrono::milliseconds may_wait;
  };
  auto frame = std::make_shared<Frame>();
  frame->event = event.name;
  frame->may_wait = event.may_wait;
  frame->prefix = R"({"kind":"event","event":)";
  frame->prefix += dump(json(event.name));
  frame->prefix += R"(,"payload":)";
  frame->prefix +=
      event.payload.empty() ? std::string_view("null") : std::string_view(event.payload);
  frame->prefix += R"(,"id":)";
  impl_->core->state.with(
      [&](Core::State& s) {
        if (!s.open) return;
        // net::post only queues, so no session code runs under the lock. Queuing under it gives
        // the events of concurrent deliver() calls the same order in each session that gets them.
        const auto post = [&](const std::vector<std::weak_ptr<detail::WsSession>>& list) {
          for (const auto& weak : list) {
            if (auto session = weak.lock()) {
              net::post(session->executor(), [session, frame] {
                session->deliver(frame->event, frame->prefix, frame->may_wait);
              });
            }
          }
        };
        if (!label) {
          for (const auto& [_, list] : s.sessions) post(list);
        } else if (auto it = s.sessions.find(*label); it != s.sessions.end()) {
          post(it->second);
        }
      },
      detail::kStatePoison);
  return {};
}

// The order matters. The state is closed first, so deliver() queues nothing more. Stopping the
// context and the token lets both threads finish, even one in an accept pause. Only after the join
// are the logs flushed, the acceptor closed and the folders deleted, when no handler can still be
// using them. A repeated call returns at once, but calls must not overlap, as the flag is a plain
// bool, and none may come from a server thread, which would wait for itself.
void Server::stop() {
  if (!impl_ || impl_->is_stopped) return;
  impl_->is_stopped = true;
  std::vector<fs::path> folders;
  impl_->core->state.with(
      [&](Core::State& s) {
        s.open = false;
        folders = std::move(s.drop_folders);
        s.drop_folders.clear();
        s.sessions.clear();
        s.token_of.clear();
        s.label_of.clear();
      },
      detail::kStatePoison);
  impl_->ioc.stop();
  impl_->stopping.request_stop();
  impl_->threads.clear();  // joins
  impl_->accept_failures->flush();
  impl_->core->refusals->flush();
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec)
      NORU_WARN(kTarget, "cannot remove the dropped files in {}: {}", folder.string(),
                ec.message());
  }
}

}  // namespace noru::shell::web
