#include "core/process/process.h"

#include <system_error>

#include "call.h"
#include "core/log/log.h"
#include "shell/plugins/plugins.h"
#include "shell/plugins/single_instance.h"

namespace noru::shell {

Status restart_application(const AppHandle& app) {
  auto args = plugins::own_command_line();
  if (!args) return tl::unexpected(std::move(args.error()));
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ErrorKind::Io, "cannot find this executable: {}", ec.message());
  // Our browsers go first: a browser of the new process on a profile one of ours still holds
  // would hand its window to ours and end.
  for (const std::string& label : app.webview_windows())
    if (auto window = app.get_webview_window(label)) (void)window->hide();
  // The new process must find no running instance, or it would hand its launch back to us.
  if (auto* instance = app.try_state<SingleInstance>()) instance->release();
  SpawnOptions options{.program = executable.string(), .args = {args->begin() + 1, args->end()}};
  auto child = Process::spawn(options);
  if (!child) {
    NORU_ERROR(plugins::kTarget, "Failed to restart: {}", child.error().message);
    return fail(child.error().kind, "cannot restart: {}", child.error().message);
  }
  // It replaces us: it must outlive this process.
  child->detach();
  app.exit(0);
  return {};
}

Plugin process_plugin(std::function<Status()> restart) {
  Plugin plugin{.identifier = "process", .settings = nlohmann::json::object(), .ns = "process"};
  plugin.operations["exit"] = [](PluginCall call) {
    auto code = plugins::Args(call, "process").required("code", [](json::Source& in) {
      return json::read_i32(in);
    });
    if (!code) return plugins::answer(call.reply, Status(tl::unexpected(code.error())));
    call.reply.ok("null");
    call.app.exit(*code);
  };
  plugin.operations["restart"] = [restart = std::move(restart)](PluginCall call) {
    plugins::answer_off_thread(std::move(call),
                               [restart](const PluginCall& c) -> Result<nlohmann::json> {
                                 Status done = restart ? restart() : restart_application(c.app);
                                 if (!done) return tl::unexpected(std::move(done.error()));
                                 return nullptr;
                               });
  };
  return plugin;
}

}  // namespace noru::shell
