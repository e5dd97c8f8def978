#pragma once
// Inside the page server: the state its threads, its connections and outstanding reply
// channels share, and the WebSocket connection of one window's page.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/log/rate_limit.h"
#include "core/sync/guarded.h"
#include "shell/web/server.h"

namespace noru::shell::web::detail {

inline constexpr std::string_view kTarget = "noru::shell::web";
// Of the connections that have not shown a valid token, the newest this many are kept. A
// page's WebSocket shows its token with its first request, so a flood cannot keep it out.
inline constexpr std::size_t kMaxUnprovenConnections = 64;
// An event that may wait (`Event::may_wait`) and follows the last one sent closer than that is
// held, and goes with the ones after it as one JSON array: a page pays for each message it wakes
// up to, far more than for the events in it. Every other event, and every answer, leaves at
// once, with the events held before it. Held events past this size leave early, so one batch
// stays small to parse.
inline constexpr std::size_t kMaxHeldEventBytes = 256 * 1024;

class WsSession;

// Shared by the server, its connections and the reply channels of calls still running, so a
// late answer finds out safely that the server is gone. Safe from any thread.
struct Core {
  ServerOptions options;
  std::uint16_t port = 0;
  std::string origin;            // "http://127.0.0.1:<port>"
  std::string host;              // "127.0.0.1:<port>"
  std::string bridge_module;     // with the platform constants in place
  std::string page_script_tags;  // put first in every page's head

  struct State {
    bool open = true;  // false once stop() began: nothing is posted to the connections again
    std::unordered_map<std::string, std::string> token_of;  // label → token
    std::unordered_map<std::string, std::string> label_of;  // token → label
    std::unordered_map<std::string, std::vector<std::weak_ptr<WsSession>>> sessions;
    std::vector<std::filesystem::path> drop_folders;  // made by this run
  };
  Guarded<State> state;
  // Anyone on the machine can send refused requests: their lines must not flood the log.
  std::optional<log::RateLimitedLog> refusals;

  std::optional<std::string> window_of(std::string_view token);
  void add_session(const std::string& label, std::weak_ptr<WsSession> session);
  void remove_session(const std::string& label, const WsSession* session);

  // Runs `f(session)` on the connection's strand, unless the server stopped or the connection
  // is gone (then `f` is dropped).
  template <class F>
  void post_to(const std::weak_ptr<WsSession>& session, F f);
};

inline constexpr OnPoison kStatePoison =
    OnPoison::warn(kTarget, "The page server's state was poisoned, recovering");

// One window page's WebSocket. Everything but the constructor runs on its strand.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using Request = boost::beast::http::request<boost::beast::http::empty_body>;

  WsSession(std::shared_ptr<Core> core, Socket socket, std::string window);

  void start(Request request);
  // The answer of call `id`, which on_call got.
  void answer(std::int64_t id, CallAnswer answer);
  // `prefix` is the event frame up to its listener id.
  void deliver(const std::string& event, const std::string& prefix,
               std::chrono::milliseconds may_wait);
  void close();

  auto executor() { return ws_.get_executor(); }
  // Whether the calling thread runs a handler of this connection's strand.
  bool is_running_here();

 private:
  void read();
  void on_read(boost::beast::error_code ec);
  void handle(std::string_view text);
  void handle_event_op(std::int64_t id, const std::string& name, const nlohmann::json& args);
  void send_error(std::optional<std::int64_t> id, const nlohmann::json& error);
  void send_ok(std::int64_t id, std::string_view value);
  void send(std::string frame);
  void send_event(std::string frame, std::chrono::milliseconds may_wait);
  void send_held_events();
  void write();
  void end();

  std::shared_ptr<Core> core_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  std::string window_;
  boost::beast::flat_buffer in_;
  bool oversized_ = false;
  bool is_closed_ = false;
  std::deque<std::string> out_;
  std::size_t out_bytes_ = 0;
  std::vector<std::string> held_events_;
  std::size_t held_bytes_ = 0;
  std::chrono::steady_clock::time_point last_event_sent_;
  std::chrono::steady_clock::time_point held_due_;
  boost::asio::steady_timer held_timer_;
  std::unordered_set<std::int64_t> in_flight_;
  std::unordered_map<std::string, std::vector<std::uint64_t>> listeners_;
  std::uint64_t next_listener_ = 1;
};

template <class F>
void Core::post_to(const std::weak_ptr<WsSession>& session, F f) {
  state.with(
      [&](State& s) {
        if (!s.open) return;
        // Held under the lock so that stop() cannot tear the io_context down meanwhile.
        if (auto target = session.lock()) {
          boost::asio::post(target->executor(),
                            [target, f = std::move(f)]() mutable { f(*target); });
        }
      },
      kStatePoison);
}

}  // namespace noru::shell::web::detail
