#pragma once
// One call from a page: its name, its body and the channel that answers it exactly once.
// The window layer builds calls; the invoke handler (the program's command dispatcher) or a
// plugin operation answers them, now or later from a task.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "shell/app_handle.h"

namespace noru::shell {

// The body of a call whose transport delivered raw bytes instead of JSON.
struct BytesBody {
  std::string bytes;
};

// What a call carries besides its name: normally a JSON object of arguments.
using CallBody = std::variant<nlohmann::json, BytesBody>;

// A call's answer: success with JSON text, or failure with a JSON value (a string as a rule).
using CallAnswer = tl::expected<std::string, nlohmann::json>;

// A page's connection queues at most this many bytes of answers and events that the page has
// not taken yet; one more and the page is cut off. An answer that could never fit is refused.
inline constexpr std::size_t kMaxPageQueueBytes = 64 * 1024 * 1024;
// The most that an answer's frame adds around its JSON value (62 bytes with an id of 20 digits).
inline constexpr std::size_t kAnswerFrameBytes = 64;

// Answers one call. Move-only; answering twice is a broken invariant and ends the process.
// Dropping it unanswered is allowed (an unknown command is released that way).
class ReplyChannel {
 public:
  explicit ReplyChannel(std::function<void(CallAnswer)> deliver) : deliver_(std::move(deliver)) {}
  ReplyChannel(ReplyChannel&&) noexcept = default;
  ReplyChannel& operator=(ReplyChannel&&) noexcept = default;
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;

  void answer(CallAnswer answer);
  void ok(std::string json_text) { answer(std::move(json_text)); }
  void err(nlohmann::json value) { answer(tl::unexpected(std::move(value))); }
  bool is_answered() const { return !deliver_; }

 private:
  std::function<void(CallAnswer)> deliver_;  // empty once used
};

// One call of a program command as the shell hands it to the invoke handler; moved into the
// handler and, for an asynchronous command, on into its task.
struct CommandCall {
  std::string name;
  CallBody body;
  ReplyChannel reply;
  AppHandle app;
  std::string window;  // the label of the calling window
};

// True when the handler took the call (and answers it); false when it does not know the name:
// the call was released unanswered and the shell answers "Command {} not found".
using InvokeHandler = std::function<bool(CommandCall call)>;

}  // namespace noru::shell
