/*
 * Lets a page look for a newer release and then install it, in two separate calls. The "check"
 * operation asks an Updater and keeps what it found in a Pending shared by both operations;
 * "download_and_install" takes the update from there, so a check must have found one first. Both
 * run off the calling thread, and the install sends its progress as events to the window that
 * called.
 */
#include "call.h"
#include "core/log/log.h"
#include "core/sync/guarded.h"
#include "shell/plugins/plugins.h"

namespace noru::shell {

namespace {

// What the plugin keeps between a page's check and its install: the update the check found.
struct Pending {
  // Empty until a check finds an update, and emptied again by a later check that finds none.
  Guarded<std::optional<Update>> update;
};

constexpr OnPoison kOnPoison =
    OnPoison::warn(plugins::kTarget, "Updater state lock was poisoned, recovering");

// An absent date or absent notes are sent as null, so a page finds the same four members in every
// answer.
nlohmann::json update_answer(const Update& update) {
  return {{"version", update.version},
          {"date", update.pub_date ? nlohmann::json(*update.pub_date) : nlohmann::json(nullptr)},
          {"body", update.notes ? nlohmann::json(*update.notes) : nlohmann::json(nullptr)},
          {"rawJson", update.raw_json}};
}

nlohmann::json progress_payload(const DownloadEvent& event) {
  switch (event.kind) {
    // The length is null when the download did not announce one, so a page must not count on a
    // total.
    case DownloadEvent::Kind::Started:
      return {{"event", "Started"},
              {"data",
               {{"contentLength", event.content_length ? nlohmann::json(*event.content_length)
                                                       : nlohmann::json(nullptr)}}}};
    case DownloadEvent::Kind::Progress:
      return {{"event", "Progress"}, {"data", {{"chunkLength", event.chunk_length}}}};
    // Leaves the switch for the return below, which gives the function a result on every path;
    // this event carries no data member.
    case DownloadEvent::Kind::Finished: break;
  }
  return {{"event", "Finished"}};
}

}  // namespace

Plugin updater_plugin(UpdaterConfig config) {
  Plugin plugin{.identifier = "updater",
                .settings = {{"endpoints", nlohmann::json::array({config.endpoint})},
                             {"pubkey", config.pubkey}},
                .ns = "updater"};
  // Shared ownership, because the operations and the jobs they start each hold it and a job may
  // still run after the call that queued it returned.
  auto pending = std::make_shared<Pending>();
  plugin.operations["check"] = [config, pending](PluginCall call) {
    plugins::answer_off_thread(
        std::move(call), [config, pending](const PluginCall&) -> Result<nlohmann::json> {
          auto updater = Updater::create(config);
          if (!updater) return tl::unexpected(std::move(updater.error()));
          auto update = updater->check();
          if (!update) return tl::unexpected(std::move(update.error()));
          // Built before the update is moved into the shared state; read afterwards, its strings
          // could already be gone.
          nlohmann::json answer = *update ? update_answer(**update) : nlohmann::json(nullptr);
          // Runs for an empty result too, which forgets an older find. A check that failed has
          // returned above and leaves the earlier find in place.
          pending->update.with([&](std::optional<Update>& u) { u = std::move(*update); },
                               kOnPoison);
          return answer;
        });
  };
  plugin.operations["download_and_install"] = [config, pending](PluginCall call) {
    plugins::answer_off_thread(
        std::move(call), [config, pending](const PluginCall& c) -> Result<nlohmann::json> {
          // Copies the update out, so the lock is not held for the length of the download.
          auto update =
              pending->update.with([](const std::optional<Update>& u) { return u; }, kOnPoison);
          if (!update)
            return fail(ErrorKind::NotFound,
                        "There is no update to install: no check has found one");
          auto updater = Updater::create(config);
          if (!updater) return tl::unexpected(std::move(updater.error()));
          // A progress event that cannot be sent is logged and the download goes on: the install
          // does not depend on a window listening.
          const DownloadEvents on_event = [&](const DownloadEvent& event) {
            if (auto sent = c.app.emitter().emit_to(c.window, kUpdaterProgressEvent,
                                                    json::to_text(progress_payload(event)));
                !sent)
              NORU_WARN(plugins::kTarget, "Failed to send the update progress: {}",
                        sent.error().message);
          };
          // The kept update is not cleared, so after a failure the install can be called again
          // without a new check.
          auto installed = updater->download_and_install(*update, on_event);
          if (!installed) return tl::unexpected(std::move(installed.error()));
          return nullptr;
        });
  };
  return plugin;
}

}  // namespace noru::shell
