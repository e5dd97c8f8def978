/*
 * Runs the WebSocket of one window's page: reads its JSON messages, dispatches them, and queues
 * the answers and events going back. start() completes the handshake and begins a loop in which
 * read() and on_read() collect a message and handle() turns it into a focus report, a call or an
 * event operation. Answers and events both leave through send(), whose queue write() drains one
 * frame at a time. Pending asynchronous operations hold a shared pointer to the session, so a
 * shared_ptr must own it before start(). Once end() has set is_closed_, later answers, deliveries
 * and sends do nothing.
 */
#include <algorithm>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "core/json/json.h"
#include "core/log/log.h"
#include "server_core.h"

namespace noru::shell::web::detail {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

// Upper bound of one read, so on_read() can check the size between chunks. It also sets when the
// read buffer is given back: past 4 * 64 KiB = 256 KiB of capacity.
constexpr std::size_t kReadChunk = 64 * 1024;

// Compact JSON on one line. Invalid UTF-8 in a string is replaced, where the default error handler
// would throw out of a connection handler.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Null when the key is absent. The pointer aims into `object`, so it is good only while that value
// lives unchanged.
const json* member(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view want) {
  return fmt::format("invalid args `{}` for command `{}`: expected {}", key, command, want);
}

}  // namespace

// The timer takes its executor from `ws_`, so `ws_` has to stay declared before `held_timer_`.
// Sharing the executor also puts the timer's handler on the connection's strand.
WsSession::WsSession(std::shared_ptr<Core> core, Socket socket, std::string window)
    : core_(std::move(core)),
      ws_(std::move(socket)),
      window_(std::move(window)),
      held_timer_(ws_.get_executor()) {}

void WsSession::start(Request request) {
  // The WebSocket stream keeps its own timeouts, set on the next line; the TCP stream's timer must
  // be off or the two would interfere.
  beast::get_lowest_layer(ws_).expires_never();
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  // The limit is kept by read() so that an oversized message costs an error answer, not the
  // connection.
  ws_.read_message_max(0);
  // A message goes as one frame: over the loopback, fragments only cost the page a wake-up each.
  ws_.auto_fragment(false);
  ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
    if (ec) {
      NORU_DEBUG(kTarget, "the WebSocket of window `{}` failed its handshake: {}", self->window_,
                 ec.message());
      return;
    }
    // Registered only after the handshake, so a failed one has nothing to remove: its handler
    // returns and drops its reference to the session.
    self->core_->add_session(self->window_, self);
    NORU_DEBUG(kTarget, "window `{}` connected", self->window_);
    self->read();
  });
}

bool WsSession::is_running_here() {
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  // The executor is type-erased: target() yields null if it holds anything but this strand type.
  // The result is then false, and a reply is posted instead of answered in place.
  auto executor = ws_.get_executor();
  const Strand* strand = executor.target<Strand>();
  return strand && strand->running_in_this_thread();
}

void WsSession::read() {
  ws_.async_read_some(
      in_, kReadChunk,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void WsSession::on_read(beast::error_code ec) {
  if (ec) {
    if (ec != websocket::error::closed && ec != boost::asio::error::operation_aborted)
      NORU_DEBUG(kTarget, "the WebSocket of window `{}` ended: {}", window_, ec.message());
    end();
    return;
  }
  const std::size_t limit = core_->options.read_message_max;
  // The flag outlives the clear. With a limit of 100 KiB, two 64 KiB chunks exceed it and are
  // dropped; a last chunk of 10 KiB would pass the size test alone, but the flag still refuses the
  // message as a whole.
  if (oversized_ || in_.size() > limit) {
    oversized_ = true;
    in_.clear();
  }
  if (ws_.is_message_done()) {
    if (oversized_) {
      NORU_WARN(kTarget, "refused a message over {} bytes from window `{}`", limit, window_);
      send_error(std::nullopt, fmt::format("the message is larger than {} bytes", limit));
    } else if (ws_.got_binary()) {
      send_error(std::nullopt, "messages must be text");
    } else {
      const auto data = in_.cdata();
      // The view points into `in_`, which is cleared below, so whatever outlives handle() must be
      // copied out of it.
      handle(std::string_view(static_cast<const char*>(data.data()), data.size()));
    }
    oversized_ = false;
    in_.clear();
    // One huge message should not pin its buffer for the connection's life.
    if (in_.capacity() > 4 * kReadChunk) in_.shrink_to_fit();
  }
  // Handling the message may have closed the connection, for instance when its answer overflowed
  // the outgoing queue.
  if (!is_closed_) read();
}

void WsSession::handle(std::string_view text) {
  // The parser is iterative, but copying a call's args and dumping an event's payload recurse:
  // a message nesting deeper than the reader's limit loses its deep part while it is parsed,
  // so no deep value is ever built, and is refused whole.
  bool is_too_deep = false;
  const json::parser_callback_t within_depth = [&is_too_deep](int depth, json::parse_event_t event,
                                                              json&) {
    if (event != json::parse_event_t::object_start && event != json::parse_event_t::array_start)
      return true;
    // The outermost value reports depth 0, so exactly kMaxDepth levels pass. With a limit of 3,
    // `[[[` reports 0, 1 and 2 and is kept; a fourth bracket reports 3 and is dropped.
    if (depth < noru::json::kMaxDepth) return true;
    is_too_deep = true;
    return false;
  };
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // check catches.
  const json message = json::parse(text, within_depth, false);
  if (is_too_deep || message.is_discarded() || !message.is_object()) {
    send_error(std::nullopt, "malformed message: not a JSON object");
    return;
  }
  const json* kind = member(message, "kind");
  if (kind && *kind == "focus") {
    const json* focused = member(message, "focused");
    if (!focused || !focused->is_boolean()) {
      send_error(std::nullopt, "malformed message: `focused` must be a boolean");
      return;
    }
    // A focus report carries no id and gets no answer when it succeeds; only a malformed one is
    // answered, with a null id.
    if (core_->options.on_focus) core_->options.on_focus(window_, focused->get<bool>());
    return;
  }
  if (!kind || *kind != "invoke") {
    send_error(std::nullopt, "malformed message: unknown kind");
    return;
  }
  const json* id_value = member(message, "id");
  // An unsigned id above INT64_MAX would change its value in the conversion below, and the answer
  // would carry an id the page never sent. 9223372036854775807 passes, one more is refused.
  if (!id_value || !id_value->is_number_integer() ||
      (id_value->is_number_unsigned() &&
       id_value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    send_error(std::nullopt, "malformed message: the call has no id");
    return;
  }
  const auto id = id_value->get<std::int64_t>();
  // Only calls handed to on_call are in this set. Event operations are answered before handle()
  // returns, so they never need to enter it.
  if (in_flight_.count(id) != 0) {
    NORU_WARN(kTarget, "window `{}` reused call id {} while it was in flight", window_, id);
    send_error(id, fmt::format("call id {} is already in flight", id));
    return;
  }
  const json* name = member(message, "name");
  if (!name || !name->is_string()) {
    send_error(id, "malformed message: the call has no name");
    return;
  }
  const json* args = member(message, "args");
  if (args && !args->is_object() && !args->is_null()) {
    send_error(id, "malformed message: the call's args must be an object");
    return;
  }
  const auto& command = name->get_ref<const std::string&>();
  // True only for a prefix match at position 0. These commands are served here and never reach
  // on_call.
  if (command.rfind("event:", 0) == 0) {
    handle_event_op(id, command, args && args->is_object() ? *args : json::object());
    return;
  }
  if (!core_->options.on_call) {
    send_error(id, fmt::format("Command {} not found", command));
    return;
  }
  // Must come before on_call: a command may answer inside the call, and answer() erases the id.
  // Inserted afterwards, the id would stay in flight and its reuse would be refused.
  in_flight_.insert(id);
  // The reply channel holds the session weakly, so a slow command does not keep a closed
  // connection alive. It holds the core strongly, so post_to() can still be called after the
  // session is gone.
  std::weak_ptr<WsSession> weak = weak_from_this();
  std::shared_ptr<Core> core = core_;
  ReplyChannel reply([core, weak, id](CallAnswer answer) {
    // A command answered inside the call is on this connection's strand already: answer now
    // instead of queueing it, which hands it to the other server thread and costs a wake-up.
    if (auto session = weak.lock(); session && session->is_running_here()) {
      session->answer(id, std::move(answer));
      return;
    }
    core->post_to(weak, [id, answer = std::move(answer)](WsSession& session) mutable {
      session.answer(id, std::move(answer));
    });
  });
  core_->options.on_call(PageCall{window_, command,
                                  CallBody(args && args->is_object() ? *args : json::object()),
                                  std::move(reply)});
}

// Serves `event:` commands, each path sending exactly one answer before it returns. Permission is
// checked first, with the full command name, so an unauthorized window learns nothing about its
// arguments. Without an authorize callback everything is refused.
void WsSession::handle_event_op(std::int64_t id, const std::string& name, const json& args) {
  const auto& authorize = core_->options.authorize;
  if (!authorize) {
    send_error(id, fmt::format("Command {} not allowed by ACL", name));
    return;
  }
  if (auto allowed = authorize(window_, name); !allowed) {
    NORU_WARN(kTarget, "refused `{}` to window `{}`: {}", name, window_, allowed.error().message);
    send_error(id, allowed.error().message);
    return;
  }
  // Skips the 6 characters of `event:`, which handle() has checked: `event:listen` gives `listen`.
  const std::string_view op = std::string_view(name).substr(6);
  const json* event = member(args, "event");
  if (!event || !event->is_string()) {
    send_error(id, invalid_args(name, "event", "a string"));
    return;
  }
  const auto& event_name = event->get_ref<const std::string&>();
  if (op == "listen") {
    // Ids count up from 1 per connection and are not reused after unlisten, so a repeated unlisten
    // cannot remove a newer listener.
    const std::uint64_t listener = next_listener_++;
    listeners_[event_name].push_back(listener);
    send_ok(id, std::to_string(listener));
    return;
  }
  if (op == "unlisten") {
    const json* listener = member(args, "id");
    if (!listener || !listener->is_number_unsigned()) {
      send_error(id, invalid_args(name, "id", "a listener id"));
      return;
    }
    // An unknown event or listener id is not an error: the page gets the same `null`. Dropping
    // emptied entries keeps the map from collecting names nobody listens to.
    if (auto it = listeners_.find(event_name); it != listeners_.end()) {
      auto& ids = it->second;
      ids.erase(std::remove(ids.begin(), ids.end(), listener->get<std::uint64_t>()), ids.end());
      if (ids.empty()) listeners_.erase(it);
    }
    send_ok(id, "null");
    return;
  }
  if (op != "emit" && op != "emit_to") {
    send_error(id, fmt::format("Command {} not found", name));
    return;
  }
  // The payload travels as JSON text, `null` if the page gave none. The target stays unset for
  // `emit`, and only `emit_to` fills it in.
  PageEmit emit{window_, std::nullopt, event_name, "null"};
  if (const json* payload = member(args, "payload")) emit.payload = dump(*payload);
  if (op == "emit_to") {
    const json* target = member(args, "target");
    if (!target || !target->is_string()) {
      send_error(id, invalid_args(name, "target", "a string"));
      return;
    }
    emit.target = target->get<std::string>();
  }
  if (!core_->options.on_emit) {
    send_ok(id, "null");
    return;
  }
  if (auto sent = core_->options.on_emit(std::move(emit)); !sent) {
    send_error(id, sent.error().message);
    return;
  }
  send_ok(id, "null");
}

// Frees the id for reuse before sending. An answer without text becomes `null`, since send_ok()
// needs a JSON value to place in its frame.
void WsSession::answer(std::int64_t id, CallAnswer answer) {
  if (is_closed_) return;
  in_flight_.erase(id);
  if (!answer) {
    send_error(id, answer.error());
    return;
  }
  send_ok(id, answer->empty() ? std::string_view("null") : std::string_view(*answer));
}

void WsSession::deliver(const std::string& event, const std::string& prefix,
                        std::chrono::milliseconds may_wait) {
  if (is_closed_) return;
  const auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  for (const std::uint64_t listener : it->second) {
    std::string frame;
    frame.reserve(prefix.size() + 24);
    frame.append(prefix);
    // Completes the frame with the listener id and the closing brace: listener 7 appends `7}`. The
    // 24 bytes reserved cover the 20 digits of the largest id and the brace.
    fmt::format_to(std::back_inserter(frame), "{}}}", listener);
    send_event(std::move(frame), may_wait);
  }
}

// Sends at once, joins the held batch, or flushes it. Say the last event left at 0 ms. One at 20
// ms that may wait 50 is held until 50; one at 25 ms that may wait 30 moves the timer to 30; one
// at 27 ms that may not wait takes both along immediately, in order.
void WsSession::send_event(std::string frame, std::chrono::milliseconds may_wait) {
  const auto now = std::chrono::steady_clock::now();
  const bool is_due = now - last_event_sent_ >= may_wait;
  if (held_events_.empty() && is_due) {
    last_event_sent_ = now;
    send(std::move(frame));
    return;
  }
  // The extra byte is the `[` or `,` that precedes the event in a batch.
  held_bytes_ += frame.size() + 1;
  held_events_.push_back(std::move(frame));
  if (is_due || held_bytes_ >= kMaxHeldEventBytes) {
    send_held_events();
    return;
  }
  // The batch leaves when the most pressing of its events is due.
  const auto due = last_event_sent_ + may_wait;
  // The timer already fires early enough. Otherwise expires_at() below cancels the earlier wait,
  // whose handler sees an error and does nothing.
  if (held_events_.size() > 1 && due >= held_due_) return;
  held_due_ = due;
  held_timer_.expires_at(due);
  held_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec && !self->is_closed_) self->send_held_events();
  });
}

void WsSession::send_held_events() {
  if (held_events_.empty()) return;
  held_timer_.cancel();
  last_event_sent_ = std::chrono::steady_clock::now();
  // A lone event goes out bare, so the page receives either an object or an array. Events of 10
  // and 12 bytes give held_bytes_ = 24 and, with the closing bracket, a batch of 25.
  if (held_events_.size() == 1) {
    send(std::move(held_events_.front()));
  } else {
    std::string batch;
    batch.reserve(held_bytes_ + 1);
    for (const std::string& event : held_events_) {
      batch.push_back(batch.empty() ? '[' : ',');
      batch.append(event);
    }
    batch.push_back(']');
    send(std::move(batch));
  }
  held_events_.clear();
  held_bytes_ = 0;
}

// `value` is placed in the frame unescaped, so it must already be valid JSON text.
void WsSession::send_ok(std::int64_t id, std::string_view value) {
  // Events held so far happened before this answer and reach the page before it.
  send_held_events();
  std::string frame;
  frame.reserve(value.size() + 48);
  fmt::format_to(std::back_inserter(frame), R"({{"kind":"answer","id":{},"ok":true,"value":)", id);
  frame.append(value);
  frame.push_back('}');
  send(std::move(frame));
}

// Without an id the answer carries `"id":null`, for messages whose call could not be identified.
// Held events leave first, as in send_ok().
void WsSession::send_error(std::optional<std::int64_t> id, const json& error) {
  send_held_events();
  std::string frame = R"({"kind":"answer","id":)";
  frame.append(id ? std::to_string(*id) : "null");
  frame.append(R"(,"ok":false,"error":)");
  frame.append(dump(error));
  frame.push_back('}');
  send(std::move(frame));
}

void WsSession::send(std::string frame) {
  if (is_closed_) return;
  out_bytes_ += frame.size();
  // A page that stops reading while events pile up is cut off rather than let grow our memory.
  if (out_bytes_ > kMaxPageQueueBytes) {
    NORU_WARN(kTarget, "window `{}` stopped reading its WebSocket; closing it", window_);
    close();
    return;
  }
  out_.push_back(std::move(frame));
  // The frame being written stays at the front until its write completes, so a size of 1 means no
  // write is running. The stream allows only one at a time; otherwise the write handler goes on to
  // this frame.
  if (out_.size() == 1) write();
}

void WsSession::write() {
  ws_.text(true);
  // The buffer refers to the front string itself. Appending to a deque leaves references to its
  // elements intact, so send() may queue more meanwhile.
  ws_.async_write(boost::asio::buffer(out_.front()),
                  [self = shared_from_this()](beast::error_code ec, std::size_t) {
                    if (self->out_.empty()) return;
                    self->out_bytes_ -= self->out_.front().size();
                    self->out_.pop_front();
                    if (ec) {
                      self->end();
                      return;
                    }
                    if (!self->out_.empty() && !self->is_closed_) self->write();
                  });
}

void WsSession::close() {
  if (is_closed_) return;
  // Marks the session closed first, so nothing more is queued or written once the closing
  // handshake starts.
  end();
  ws_.async_close(websocket::close_code::going_away,
                  [self = shared_from_this()](beast::error_code) {});
}

void WsSession::end() {
  if (is_closed_) return;
  // The queue stays until the connection is destroyed: a write in flight still reads from it.
  is_closed_ = true;
  held_timer_.cancel();
  core_->remove_session(window_, this);
}

}  // namespace noru::shell::web::detail
