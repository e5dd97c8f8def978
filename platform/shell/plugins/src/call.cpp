/*
 * Decodes the arguments of plugin calls and sends their answers. Args looks up members by name and
 * turns each failure into an error naming both the argument and the command, and the answer
 * overloads pass a value or an error's message to the reply channel. Two helpers besides read the
 * process's command line and make text fit for JSON.
 */
#include "call.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "core/utf/utf.h"

namespace noru::shell::plugins {

namespace {
// Lives as long as the program because Args keeps a reference to it when a call's arguments are
// not an object.
const nlohmann::json kNoArgs = nlohmann::json::object();
}

// `args_` refers into `call` without copying, so the call must outlive this object.
Args::Args(const PluginCall& call, std::string_view ns)
    : args_(call.args.is_object() ? call.args : kNoArgs),
      command_(fmt::format("{}:{}", ns, call.operation)) {}

const nlohmann::json* Args::find(std::string_view key) const {
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Error Args::invalid(std::string_view key, std::string_view inner) const {
  return Error{ErrorKind::InvalidInput,
               fmt::format("invalid args `{}` for command `{}`: {}", key, command_, inner)};
}

// For `text` of `clipboard:write_text` the full message ends in "command clipboard:write_text
// missing required key text", after the prefix that invalid puts before it.
Error Args::missing(std::string_view key) const {
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

Result<std::string> Args::string(std::string_view key) const {
  return required(key, [](json::Source& in) { return json::read_string(in); });
}

Result<std::filesystem::path> Args::path(std::string_view key) const {
  auto text = string(key);
  if (!text) return tl::unexpected(std::move(text.error()));
  if (text->empty()) return tl::unexpected(invalid(key, "the path is empty"));
  return std::filesystem::path(std::move(*text));
}

Result<bool> Args::flag(std::string_view key, bool fallback) const {
  auto got = optional(key, [](json::Source& in) { return json::read_bool(in); });
  if (!got) return tl::unexpected(std::move(got.error()));
  // Only an absent or null argument takes the fallback; a value of the wrong type has already
  // returned an error.
  return got->value_or(fallback);
}

Result<nlohmann::json> Args::value(std::string_view key) const {
  const nlohmann::json* found = find(key);
  if (!found) return tl::unexpected(missing(key));
  return *found;
}

void answer(ReplyChannel& reply, Result<nlohmann::json> result) {
  if (!result) {
    // Only the message reaches the page; the error's kind is dropped.
    reply.err(std::move(result.error().message));
    return;
  }
  reply.ok(json::to_text(*result));
}

// A bare tl::unexpected converts to both Result and Status, so without this overload such a call
// would be ambiguous.
void answer(ReplyChannel& reply, tl::unexpected<Error> error) {
  reply.err(std::move(error.value().message));
}

void answer(ReplyChannel& reply, Status status) {
  if (!status) {
    reply.err(std::move(status.error().message));
    return;
  }
  reply.ok("null");
}

Result<std::vector<std::string>> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return fail(ErrorKind::Io, "cannot read /proc/self/cmdline");
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  std::size_t start = 0;
  // Each argument ends in a null, and empty ones are kept: the bytes `a\0\0b\0` give "a", "" and
  // "b".
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    // Takes the remaining bytes when the last argument has no null.
    if (end == std::string::npos) end = bytes.size();
    args.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) return fail(ErrorKind::Io, "/proc/self/cmdline is empty");
  return args;
}

std::string display_text(std::string_view bytes) { return utf::decode_lossy(bytes); }

}  // namespace noru::shell::plugins
