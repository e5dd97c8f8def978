#pragma once
// What every plugin operation shares: decoding its arguments with texts that name the
// argument, answering once, and running slow work off the calling thread.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.h"
#include "core/error/panic.h"
#include "core/json/json.h"
#include "shell/plugin.h"

namespace noru::shell::plugins {

inline constexpr std::string_view kTarget = "noru::shell::plugins";

// The arguments of one call of "<namespace>:<operation>". Anything but an object has no
// members, as in the program's own commands.
class Args {
 public:
  Args(const PluginCall& call, std::string_view ns);

  // A required argument, read by `read(json::Source&)` (returning a Result).
  template <class Read>
  auto required(std::string_view key, Read read) const
      -> decltype(read(std::declval<json::Source&>())) {
    const nlohmann::json* found = find(key);
    if (!found) return tl::unexpected(missing(key));
    return wrap(key, json::read_from_document(*found, read));
  }
  // Absent or null: none.
  template <class Read>
  auto optional(std::string_view key, Read read) const
      -> Result<std::optional<typename decltype(read(std::declval<json::Source&>()))::value_type>> {
    using T = typename decltype(read(std::declval<json::Source&>()))::value_type;
    const nlohmann::json* found = find(key);
    if (!found || found->is_null()) return std::optional<T>();
    auto got = wrap(key, json::read_from_document(*found, read));
    if (!got) return tl::unexpected(std::move(got.error()));
    return std::optional<T>(std::move(*got));
  }

  Result<std::string> string(std::string_view key) const;
  Result<std::filesystem::path> path(std::string_view key) const;
  // Absent or null: `fallback`.
  Result<bool> flag(std::string_view key, bool fallback) const;
  // Any JSON value; absent is missing, null is a value.
  Result<nlohmann::json> value(std::string_view key) const;

  const std::string& command() const { return command_; }

 private:
  const nlohmann::json* find(std::string_view key) const;
  Error missing(std::string_view key) const;
  template <class T>
  Result<T> wrap(std::string_view key, Result<T> got) const {
    if (!got) return tl::unexpected(invalid(key, got.error().message));
    return got;
  }
  Error invalid(std::string_view key, std::string_view inner) const;

  const nlohmann::json& args_;
  std::string command_;
};

// Answers with the value as JSON, or the error's message as a JSON string.
void answer(ReplyChannel& reply, Result<nlohmann::json> result);
void answer(ReplyChannel& reply, Status status);  // success answers null
void answer(ReplyChannel& reply, tl::unexpected<Error> error);

// Runs `work(const PluginCall&) -> Result<nlohmann::json>` on the runtime's blocking pool and
// answers with what it returns; an exception from it answers its text.
template <class Work>
void answer_off_thread(PluginCall call, Work work) {
  auto shared = std::make_shared<PluginCall>(std::move(call));
  Runtime& runtime = shared->app.runtime();
  (void)runtime.spawn_blocking([shared, work = std::move(work)]() mutable -> Status {
    std::optional<Result<nlohmann::json>> result;
    if (auto what =
            catch_panic([&] { result.emplace(work(static_cast<const PluginCall&>(*shared))); }))
      result.emplace(fail(ErrorKind::Internal, "task panicked: {}", *what));
    answer(shared->reply, std::move(*result));
    return {};
  });
}

// This process's command line from /proc/self/cmdline, the executable first.
Result<std::vector<std::string>> own_command_line();

// Text that may have come from the file system as JSON-safe UTF-8.
std::string display_text(std::string_view bytes);

}  // namespace noru::shell::plugins
