/*
 * Offers the Autostart service to pages as three operations. Setup places one service in the
 * application's managed state, and each operation looks it up when called, on the blocking pool,
 * so that file work does not hold up the caller. Setup therefore has to run before the first call,
 * or the call answers NotFound.
 */
#include "call.h"
#include "shell/plugins/plugins.h"

namespace noru::shell {

namespace {

// The managed service, or the error a call answers without it.
Result<Autostart*> autostart_service(const AppHandle& app) {
  if (auto* autostart = app.try_state<Autostart>()) return autostart;
  return fail(ErrorKind::NotFound, "the autostart service is not set up");
}

template <class Act>
Operation autostart_operation(Act act) {
  // The lookup happens inside the off-thread work. `c` stays valid there because answer_off_thread
  // shares ownership of the call until it has answered.
  return [act](PluginCall call) {
    plugins::answer_off_thread(std::move(call),
                               [act](const PluginCall& c) -> Result<nlohmann::json> {
                                 auto autostart = autostart_service(c.app);
                                 if (!autostart)
                                   return tl::unexpected(std::move(autostart.error()));
                                 return act(**autostart);
                               });
  };
}

}  // namespace

Plugin autostart_plugin(AutostartConfig config) {
  // `settings` copies the name out of `config` here, before the setup lambda below moves `config`
  // away.
  Plugin plugin{.identifier = "autostart",
                .settings = {{"args", nlohmann::json::array()}, {"app_name", config.app_name}},
                .ns = "autostart"};
  plugin.setup = [config = std::move(config)](const AppHandle& app) -> Status {
    app.manage(std::make_shared<Autostart>(config));
    return {};
  };
  plugin.operations["enable"] = autostart_operation([](Autostart& a) -> Result<nlohmann::json> {
    if (auto st = a.enable(); !st) return tl::unexpected(std::move(st.error()));
    // Becomes JSON null, the answer for success without a value.
    return nullptr;
  });
  plugin.operations["disable"] = autostart_operation([](Autostart& a) -> Result<nlohmann::json> {
    if (auto st = a.disable(); !st) return tl::unexpected(std::move(st.error()));
    return nullptr;
  });
  plugin.operations["is_enabled"] =
      autostart_operation([](Autostart& a) -> Result<nlohmann::json> { return a.is_enabled(); });
  return plugin;
}

}  // namespace noru::shell
