#pragma once
// The entry of the web UI's calls of the program's own commands: a registry of runners by
// exact name, each of which decodes its parameters from the call, runs its handler and answers.
// Registration happens once at start-up; `dispatch` is called by the shell for every call, on
// the thread that delivered it. The dispatcher keeps nothing between calls.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/error/panic.h"
#include "core/json/json.h"
#include "shell/app_handle.h"
#include "shell/ipc.h"
#include "shell/runtime.h"
#include "typed_export/describe.h"

namespace noru {

inline constexpr const char* kDispatcherTarget = "noru_app_lib::commands";

// The call types are the shell's: the dispatcher is its invoke handler.
using shell::BytesBody;
using shell::CallAnswer;
using shell::CallBody;
using shell::CommandCall;
using shell::ReplyChannel;

// How a command runs: inside `dispatch` on the delivering thread, or as a detached task on the
// shell's runtime.
enum class Execution { Sync, Async };

struct CommandRunner {
  Execution execution = Execution::Sync;
  std::function<void(CommandCall call)> run;
  // The arguments it decodes and the answer it gives, as the typed export describes them.
  std::function<typed_export::CommandSignature(typed_export::TypeRegistry&)> signature;
};

class CommandDispatcher {
 public:
  // The one registration point. A name registered twice is a programming error: fatal.
  void register_command(std::string name, CommandRunner runner);

  // True when `call.name` is registered byte for byte; the call is then answered, now or by
  // its task. False otherwise: the call was released unanswered and the shell rejects it with
  // unknown_command_message.
  bool dispatch(CommandCall call) const;

  bool contains(std::string_view name) const { return runners_.find(name) != runners_.end(); }
  std::size_t size() const { return runners_.size(); }

 private:
  std::map<std::string, CommandRunner, std::less<>> runners_;
};

// "Command {} not found", the shell's rejection of a name the dispatcher did not handle.
std::string unknown_command_message(std::string_view name);

// ---- Typed runners ----
//
// A runner is made from a handler and the descriptions of its parameters, decoded in order;
// the first failure is answered and the handler is not run. The handler is called as
// `handler(const AppHandle&, decoded...)` and returns one of:
//   void              (no error channel) always answers null;
//   Status            success answers null, an error its message;
//   Result<T>         success answers T as JSON, an error its message;
//   T                 (no error channel) always answers T as JSON;
// T is written with `write_value(json::Sink&, const T&)`, found by argument-dependent lookup.

namespace detail {
template <class T>
Result<T> read_default(json::Source& in);
}

// The JSON reader's conversion for T: `read_value(json::Source&, T&)`, found by
// argument-dependent lookup beside the json ones.
template <class T>
struct ReadValue {
  Result<T> operator()(json::Source& in) const { return detail::read_default<T>(in); }
};

// An enumeration argument: a JSON string holding one of its variant names exactly (no other
// letter case, no older name, no single-key object). A type without a name table keeps its own
// reader, which must be as strict.
template <class E>
struct ReadVariantName {
  Result<E> operator()(json::Source& in) const {
    if constexpr (format::DescribedEnum<E>) {
      constexpr auto& names = format::kEnumTable<E>.names;
      const std::string_view name = NORU_TRY(json::read_str(in));
      const auto index = json::variant_index(name, names);
      if (!index) return tl::unexpected(in.error(json::unknown_variant(name, names)));
      return static_cast<E>(*index);
    } else {
      return detail::read_default<E>(in);
    }
  }
};

// A JSON argument under `key`, converted by `read`. An optional T takes absent and null as none.
// A reader whose values the export describes otherwise than T (a std::size_t as "usize") says
// so in `static constexpr std::string_view kExportedAs`.
template <class T, class Read = ReadValue<T>>
struct Arg {
  using Value = T;
  std::string_view key;
  Read read{};
};

// A reference to the managed state of type T; `key` only names it in the error text.
template <class T>
struct StateRef {
  using Value = T*;
  std::string_view key;
};

namespace detail {

// What every decoder sees of the call.
struct CallView {
  std::string_view command;
  const CallBody& body;
  const shell::AppHandle& app;
};

// The JSON value under `key`: absent gives null; a bytes body is an error with the wrapped text.
Result<const nlohmann::json*> lookup_argument(const CallView& call, std::string_view key);
Error invalid_args(const CallView& call, std::string_view key, std::string_view inner);
Error missing_key(const CallView& call, std::string_view key);
Error state_not_managed(const CallView& call, std::string_view key);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
Result<T> read_default(json::Source& in) {
  using json::read_value;
  T out{};
  NORU_TRY(read_value(in, out));
  return out;
}

template <class T, class Read>
Result<T> decode(const CallView& call, const Arg<T, Read>& arg) {
  const nlohmann::json* found = NORU_TRY(lookup_argument(call, arg.key));
  if constexpr (IsOptional<T>::value) {
    if (!found || found->is_null()) return T{};
  } else {
    if (!found) return tl::unexpected(missing_key(call, arg.key));
  }
  auto got = json::read_from_document(*found, arg.read);
  if (!got) return tl::unexpected(invalid_args(call, arg.key, got.error().message));
  return got;
}

template <class T>
Result<T*> decode(const CallView& call, const StateRef<T>& ref) {
  if (T* state = call.app.template try_state<T>()) return state;
  return tl::unexpected(state_not_managed(call, ref.key));
}

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class T>
Result<std::string> answer_text(const T& value) {
  using json::write_value;
  return json::write_to_text([&](json::Sink& out) { write_value(out, value); });
}

// The handler's return as the call's answer.
template <class R>
CallAnswer to_answer(R&& returned) {
  using T = std::decay_t<R>;
  if constexpr (std::is_same_v<T, Status>) {
    if (!returned) return tl::unexpected(nlohmann::json(returned.error().message));
    return std::string("null");
  } else if constexpr (IsResult<T>::value) {
    if (!returned) return tl::unexpected(nlohmann::json(returned.error().message));
    return to_answer(std::move(*returned));
  } else {
    auto text = answer_text(returned);
    if (!text) return tl::unexpected(nlohmann::json(text.error().message));
    return std::move(*text);
  }
}

// Decodes `params` in order into `values`; the first failure is returned and the later ones
// are not decoded.
template <class... Params, std::size_t... I>
std::optional<Error> decode_all(const CallView& view, const std::tuple<Params...>& params,
                                std::tuple<std::optional<typename Params::Value>...>& values,
                                std::index_sequence<I...>) {
  std::optional<Error> failure;
  [[maybe_unused]] auto decode_one = [&](auto& slot, const auto& param) {
    auto got = decode(view, param);
    if (!got) {
      failure = std::move(got.error());
      return false;
    }
    slot.emplace(std::move(*got));
    return true;
  };
  // && stops at the first failure, so later parameters are not decoded.
  [[maybe_unused]] const bool decoded =
      (decode_one(std::get<I>(values), std::get<I>(params)) && ...);
  return failure;
}

// Runs the handler on the decoded values and gives its answer.
template <class Handler, class... Values, std::size_t... I>
CallAnswer invoke_handler(const Handler& handler, const shell::AppHandle& app,
                          std::tuple<std::optional<Values>...>& values, std::index_sequence<I...>) {
  using Returned = decltype(handler(app, std::move(*std::get<I>(values))...));
  if constexpr (std::is_void_v<Returned>) {
    handler(app, std::move(*std::get<I>(values))...);
    return std::string("null");
  } else {
    return to_answer(handler(app, std::move(*std::get<I>(values))...));
  }
}

template <class Handler, class... Params, std::size_t... I>
void run_typed(const Handler& handler, CommandCall& call, std::index_sequence<I...> order,
               const std::tuple<Params...>& params) {
  const CallView view{call.name, call.body, call.app};
  std::tuple<std::optional<typename Params::Value>...> values;
  if (auto failure = decode_all(view, params, values, order)) {
    call.reply.err(nlohmann::json(failure->message));
    return;
  }
  call.reply.answer(invoke_handler(handler, std::as_const(call.app), values, order));
}

template <class Handler, class... Params>
std::function<void(CommandCall)> typed_runner(Handler handler, Params... params) {
  return [handler = std::move(handler),
          params = std::make_tuple(std::move(params)...)](CommandCall call) {
    run_typed(handler, call, std::index_sequence_for<Params...>{}, params);
  };
}

// A handler that escaped by an exception, as the runtime describes a panicked task.
std::string panicked_task_text(std::string_view what);

template <class Handler, class... Params>
std::function<void(CommandCall)> blocking_runner(std::string join_format, Handler handler,
                                                 Params... params) {
  return [join_format = std::move(join_format), handler = std::move(handler),
          params = std::make_tuple(std::move(params)...)](CommandCall call) {
    using Values = std::tuple<std::optional<typename Params::Value>...>;
    constexpr auto order = std::index_sequence_for<Params...>{};
    auto values = std::make_shared<Values>();
    if (auto failure =
            decode_all(CallView{call.name, call.body, call.app}, params, *values, order)) {
      call.reply.err(nlohmann::json(failure->message));
      return;
    }
    // The blocking task answers the call itself, so no runtime thread waits for it.
    auto shared = std::make_shared<CommandCall>(std::move(call));
    shell::Runtime& runtime = shared->app.runtime();
    (void)runtime.spawn_blocking([join_format, handler, shared, values]() -> Status {
      std::optional<CallAnswer> answer;
      if (auto what = catch_panic([&] {
            answer.emplace(invoke_handler(handler, std::as_const(shared->app), *values,
                                          std::index_sequence_for<Params...>{}));
          }))
        answer.emplace(tl::unexpected(
            nlohmann::json(fmt::format(fmt::runtime(join_format), panicked_task_text(*what)))));
      shared->reply.answer(std::move(*answer));
      return {};
    });
  };
}

// ---- The signature the export describes ----

template <class T, class Read>
void describe_parameter(typed_export::TypeRegistry& registry, typed_export::CommandSignature& out,
                        const Arg<T, Read>& arg) {
  std::string_view exported_as;
  if constexpr (requires { Read::kExportedAs; }) exported_as = Read::kExportedAs;
  out.arguments.push_back(
      {typed_export::snake_case(arg.key), typed_export::describe_as<T>(registry, exported_as)});
}

// Context parameters have no description.
template <class T>
void describe_parameter(typed_export::TypeRegistry&, typed_export::CommandSignature&,
                        const StateRef<T>&) {}

template <class Returned>
void describe_answer(typed_export::TypeRegistry& registry, typed_export::CommandSignature& out) {
  using typed_export::ResultShape;
  using typed_export::TypeDescription;
  if constexpr (std::is_void_v<Returned>) {
    out.shape = ResultShape::None;
  } else if constexpr (std::is_same_v<Returned, Status>) {
    out.shape = ResultShape::Fallible;
    out.value = TypeDescription{typed_export::TupleType{}};
    out.error = TypeDescription{typed_export::Primitive::String};
  } else if constexpr (IsResult<Returned>::value) {
    out.shape = ResultShape::Fallible;
    out.value = typed_export::describe_type<typename Returned::value_type>(registry);
    out.error = TypeDescription{typed_export::Primitive::String};
  } else {
    out.shape = ResultShape::Value;
    out.value = typed_export::describe_type<Returned>(registry);
  }
}

template <class Handler, class... Params>
std::function<typed_export::CommandSignature(typed_export::TypeRegistry&)> signature_of(
    const Params&... params) {
  return [params = std::make_tuple(params...)](typed_export::TypeRegistry& registry) {
    typed_export::CommandSignature out;
    out.arguments.reserve(sizeof...(Params));
    std::apply([&](const auto&... p) { (describe_parameter(registry, out, p), ...); }, params);
    using Returned =
        std::invoke_result_t<const Handler&, const shell::AppHandle&, typename Params::Value&&...>;
    describe_answer<std::decay_t<Returned>>(registry, out);
    return out;
  };
}

}  // namespace detail

template <class Handler, class... Params>
CommandRunner sync_command(Handler handler, Params... params) {
  auto signature = detail::signature_of<Handler>(params...);
  return {Execution::Sync, detail::typed_runner(std::move(handler), std::move(params)...),
          std::move(signature)};
}

template <class Handler, class... Params>
CommandRunner async_command(Handler handler, Params... params) {
  auto signature = detail::signature_of<Handler>(params...);
  return {Execution::Async, detail::typed_runner(std::move(handler), std::move(params)...),
          std::move(signature)};
}

// An asynchronous command whose handler blocks (devices, streams): its task decodes the
// arguments and hands the handler to the runtime's blocking pool, whose task answers the call.
// A handler that throws answers `join_format` with the runtime's description of the panicked
// task in place of its {} ("audio task join failed: {}").
template <class Handler, class... Params>
CommandRunner blocking_command(std::string join_format, Handler handler, Params... params) {
  auto signature = detail::signature_of<Handler>(params...);
  return {Execution::Async,
          detail::blocking_runner(std::move(join_format), std::move(handler), std::move(params)...),
          std::move(signature)};
}

// `runner` for calls from the window labelled `window` only; another window's call is refused
// as the shell refuses an operation outside its grants ("Command {} not allowed by ACL"), for
// commands that reach outside the application's folders.
CommandRunner only_from_window(std::string window, CommandRunner runner);

}  // namespace noru
