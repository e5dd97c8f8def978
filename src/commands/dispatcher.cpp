/*
 * Keeps the registry of command runners by name, starts the runner a call names, and builds the
 * error texts for calls that fail. A synchronous runner finishes inside dispatch, while an
 * asynchronous one is moved to the runtime and answers from its task. The functions in detail
 * serve the header's decode templates, which turn each returned error into the call's reply.
 */
#include "commands/dispatcher.h"

#include <fmt/format.h>

#include "core/log/log.h"

namespace noru {

void CommandDispatcher::register_command(std::string name, CommandRunner runner) {
  if (!runner.run)
    log::fatal(kDispatcherTarget, fmt::format("command {} registered without a runner", name));
  // On a duplicate, try_emplace keeps the first runner. The message reads the name from the map
  // because the local one has been given up to std::move.
  auto [it, inserted] = runners_.try_emplace(std::move(name), std::move(runner));
  if (!inserted)
    log::fatal(kDispatcherTarget, fmt::format("command {} registered twice", it->first));
}

bool CommandDispatcher::dispatch(CommandCall call) const {
  auto it = runners_.find(std::string_view(call.name));
  if (it == runners_.end()) return false;
  const CommandRunner& runner = it->second;
  if (runner.execution == Execution::Sync) {
    runner.run(std::move(call));
    return true;
  }
  // The runtime takes copyable tasks; the call itself is move-only.
  auto shared = std::make_shared<CommandCall>(std::move(call));
  // The runtime is reached through shared, since call was moved from above.
  shell::Runtime& runtime = shared->app.runtime();
  runtime.spawn([run = runner.run, shared] { run(std::move(*shared)); });
  return true;
}

CommandRunner only_from_window(std::string window, CommandRunner runner) {
  runner.run = [window = std::move(window), run = std::move(runner.run)](CommandCall call) {
    // A refused call is still answered here, so dispatch reports it as handled.
    if (call.window != window) {
      call.reply.err(nlohmann::json(fmt::format("Command {} not allowed by ACL", call.name)));
      return;
    }
    run(std::move(call));
  };
  return runner;
}

std::string unknown_command_message(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

namespace detail {

std::string panicked_task_text(std::string_view what) {
  NORU_ERROR(kDispatcherTarget, "task panicked: {}", what);
  return fmt::format("task panicked: {}", what);
}

Result<const nlohmann::json*> lookup_argument(const CallView& call, std::string_view key) {
  if (std::holds_alternative<BytesBody>(call.body))
    return tl::unexpected(invalid_args(
        call, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    call.command, key)));
  const auto& args = std::get<nlohmann::json>(call.body);
  // A body that is not an object counts as an absent key: optional parameters become none,
  // required ones fail with missing_key. A key present with null returns a non-null pointer to
  // that null.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

Error invalid_args(const CallView& call, std::string_view key, std::string_view inner) {
  return Error{ErrorKind::InvalidInput,
               fmt::format("invalid args `{}` for command `{}`: {}", key, call.command, inner)};
}

// The texts nest: key id on command x gives "invalid args `id` for command `x`: command x missing
// required key id".
Error missing_key(const CallView& call, std::string_view key) {
  return invalid_args(call, key,
                      fmt::format("command {} missing required key {}", call.command, key));
}

Error state_not_managed(const CallView& call, std::string_view key) {
  return Error{
      ErrorKind::NotFound,
      fmt::format("state not managed for field `{}` on command `{}`. Register the state with the "
                  "application before this command is used.",
                  key, call.command)};
}

}  // namespace detail
}  // namespace noru
