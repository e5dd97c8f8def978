// The test host: the desktop application as `noru` runs it, in a temporary home of its own,
// with every window headless (unless NORU_TESTHOST_WINDOWS is set: then windows open in a
// browser, as the program's do, when there is a display), a simulated microphone as the
// default input and a control endpoint for tests that drive it from outside.
// Prints one JSON line on standard output once it is ready.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/run.h"
#include "cli/cli.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "core/env/env.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "core/thread/thread.h"
#include "core/utf/utf.h"
#include "engine_supervisor/worker/worker.h"
#include "entry/entry.h"
#include "managers/model/download/verify.h"
#include "managers/model/model_manager.h"
#include "notices/notice.h"
#include "overlay/overlay.h"
#include "shell/testing/dialog_control.h"
#include "shell/testing/handle.h"
#include "testhost/control_endpoint.h"
#include "testhost/simulated_input.h"
#include "win32/testing/display.h"
#include "win32/testing/registry.h"
#include "windows/microphone_privacy.h"

namespace fs = std::filesystem;

namespace noru::testhost {
namespace {

void print_error(std::string_view message) {
  std::string line = fmt::format("noru-testhost: {}\n", message);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

Result<fs::path> make_root() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = fmt::format("{}/noru-testhost-XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!mkdtemp(pattern.data()))
    return fail(ErrorKind::Io, "could not make a temporary folder {}: {}", pattern,
                os_error_text(errno));
  return fs::path(pattern);
}

// Every folder the application (and what it starts) may read or write points into `root`.
Status point_environment_into(const fs::path& root, Environment& env) {
  const struct {
    const char* variable;
    const char* folder;
  } folders[] = {
      {"HOME", "home"},
      {"XDG_CONFIG_HOME", "config"},
      {"XDG_DATA_HOME", "data"},
      {"XDG_STATE_HOME", "state"},
      {"XDG_CACHE_HOME", "cache"},
      {"XDG_RUNTIME_DIR", "runtime"},
      {"APPDATA", "roaming"},
      {"LOCALAPPDATA", "local"},
      {"HF_HOME", "huggingface"},
  };
  for (const auto& f : folders) {
    const fs::path dir = root / f.folder;
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Owner-only, as a session's runtime folder is: the single-instance socket lives there.
    if (!ec) fs::permissions(dir, fs::perms::owner_all, ec);
    if (ec) return fail(ErrorKind::Io, "could not make {}: {}", dir.string(), ec.message());
    env.set(f.variable, dir.string());
  }
  return {};
}

// The reference page of bench/browser_bench.mjs: the bridge and one settings read, no UI. Only
// the test host serves it.
constexpr std::string_view kBenchPage =
    "<!doctype html><html><head><title>bench</title>"
    "<script type=\"module\" src=\"/__bench/bare.js\"></script></head><body></body></html>";
constexpr std::string_view kBenchScript =
    "import { invoke } from \"/__noru/bridge.js\";\n"
    "await invoke(\"get_app_settings\");\n"
    "document.body.dataset.ready = \"\";\n";

// The program's pages, and the bench page beside them.
void serve_with_bench_page(shell::Builder& builder) {
  builder.assets(
      [table = config::EmbeddedAssetTable::embedded()](
          std::string_view path) -> std::optional<shell::Asset> {
        if (path == "/__bench/bare.html")
          return shell::Asset{std::string(kBenchPage), "text/html; charset=utf-8"};
        if (path == "/__bench/bare.js")
          return shell::Asset{std::string(kBenchScript), "text/javascript"};
        return config::resolve_asset(table, path);
      },
      std::string(config::kContentSecurityPolicy));
}

Result<std::string> string_field(const nlohmann::json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end()) return fail(ErrorKind::InvalidInput, "missing field `{}`", name);
  if (!it->is_string()) return fail(ErrorKind::InvalidInput, "field `{}` is not a string", name);
  return it->get<std::string>();
}

std::map<std::string, Route> routes(shell::AppHandle app) {
  std::map<std::string, Route> r;
  r["/page-url"] = [app](const nlohmann::json& body) -> Result<Reply> {
    auto label = string_field(body, "label");
    if (!label) return tl::unexpected(label.error());
    auto url = shell::testing::page_url(app, *label);
    if (!url) return fail(ErrorKind::Unavailable, "the application serves no pages");
    return Reply{{{"url", *url}}, nullptr};
  };
  r["/emit"] = [app](const nlohmann::json& body) -> Result<Reply> {
    auto event = string_field(body, "event");
    if (!event) return tl::unexpected(event.error());
    const auto payload = body.value("payload", nlohmann::json());
    if (auto emitted = app.emitter().emit(*event, payload.dump()); !emitted)
      return tl::unexpected(emitted.error());
    return Reply{nullptr, nullptr};
  };
  r["/resource"] = [app](const nlohmann::json& body) -> Result<Reply> {
    auto relative = string_field(body, "path");
    if (!relative) return tl::unexpected(relative.error());
    auto path = app.resolve_resource(*relative);
    if (!path) return tl::unexpected(path.error());
    std::error_code ec;
    return Reply{{{"path", path->string()}, {"exists", fs::is_regular_file(*path, ec)}}, nullptr};
  };
  // The digest and size the catalog gives for one repository file: the embedded ones are
  // placeholders, so a download from a fixture hub verifies only against what this sets.
  r["/catalog-file"] = [app](const nlohmann::json& body) -> Result<Reply> {
    auto repository = string_field(body, "repository");
    if (!repository) return tl::unexpected(repository.error());
    auto filename = string_field(body, "filename");
    if (!filename) return tl::unexpected(filename.error());
    auto sha256 = string_field(body, "sha256");
    if (!sha256) return tl::unexpected(sha256.error());
    if (!is_sha256_hex(*sha256))
      return fail(ErrorKind::InvalidInput,
                  "field `sha256` is not 64 lower-case hexadecimal digits");
    auto size = body.find("size");
    if (size == body.end() || !size->is_number_unsigned())
      return fail(ErrorKind::InvalidInput, "field `size` is not an unsigned integer");
    app.state<CatalogFileOverrides>().set(*repository, *filename,
                                          {*sha256, size->get<std::uint64_t>()});
    // What a download now reads back, so a caller sees it was taken.
    const auto* models = app.try_state<ModelManager>();
    const auto given = models ? models->expected_catalog_file(*repository, *filename)
                              : app.state<CatalogFileOverrides>().find(*repository, *filename);
    if (!given) return fail(ErrorKind::Internal, "the catalog file was not kept");
    return Reply{{{"sha256", given->sha256}, {"size", given->size}}, nullptr};
  };
  r["/windows"] = [app](const nlohmann::json&) -> Result<Reply> {
    return Reply{app.webview_windows(), nullptr};
  };
  // Where the system placed a window: {"label": "recording_overlay"} answers its SetWindowPos
  // calls, oldest first, and where the successful ones left it (null before any).
  r["/window-pos"] = [app](const nlohmann::json& body) -> Result<Reply> {
    auto label = string_field(body, "label");
    if (!label) return tl::unexpected(label.error());
    const auto window = app.get_webview_window(*label);
    if (!window) return fail(ErrorKind::NotFound, "no window `{}`", *label);
    auto hwnd = window->hwnd();
    if (!hwnd) return tl::unexpected(hwnd.error());
    nlohmann::json calls = nlohmann::json::array();
    for (const auto& call : win32sim::window_pos_calls(*hwnd))
      calls.push_back({{"x", call.x},
                       {"y", call.y},
                       {"width", call.cx},
                       {"height", call.cy},
                       {"flags", call.flags},
                       {"succeeded", call.succeeded}});
    nlohmann::json placement;
    if (const auto at = win32sim::window_placement(*hwnd))
      placement = {{"x", at->x},
                   {"y", at->y},
                   {"width", at->width},
                   {"height", at->height},
                   {"topmost", at->topmost},
                   {"shown", at->shown}};
    return Reply{{{"calls", std::move(calls)}, {"placement", std::move(placement)}}, nullptr};
  };
  // The core shows the overlay in a state, or hides it, on the main thread as a dictation
  // does: {"show": "recording"} or {"hide": true}. Answers once the step is posted.
  r["/overlay"] = [app](const nlohmann::json& body) -> Result<Reply> {
    if (body.value("hide", false) == true) {
      hide_recording_overlay(app);
      return Reply{nullptr, nullptr};
    }
    auto state = string_field(body, "show");
    if (!state) return tl::unexpected(state.error());
    NORU_TRY(app.run_on_main_thread([app, state = *state] { show_recording_overlay(app, state); }));
    return Reply{nullptr, nullptr};
  };
  // A key of the simulated keyboard goes down or up: {"vk": 32, "pressed": true}.
  r["/key"] = [](const nlohmann::json& body) -> Result<Reply> {
    auto vk = body.find("vk");
    if (vk == body.end() || !vk->is_number_unsigned())
      return fail(ErrorKind::InvalidInput, "field `vk` is not an unsigned integer");
    auto pressed = body.find("pressed");
    if (pressed == body.end() || !pressed->is_boolean())
      return fail(ErrorKind::InvalidInput, "field `pressed` is not a boolean");
    const KeyOutcome outcome = inject_key_event(vk->get<std::uint32_t>(), pressed->get<bool>());
    return Reply{{{"swallowed", outcome.swallowed}, {"hooks_called", outcome.hooks_called}},
                 nullptr};
  };
  // Tone speech into the default microphone, at real-time pace from now (or from the end of
  // the speech before): {"text": "hello world", "language": "en"}; answers its length.
  auto speaker = std::make_shared<Speaker>(app.clock(), default_thread_factory());
  r["/speak"] = [speaker](const nlohmann::json& body) -> Result<Reply> {
    auto text = string_field(body, "text");
    if (!text) return tl::unexpected(text.error());
    std::string language;
    if (body.contains("language")) {
      auto given = string_field(body, "language");
      if (!given) return tl::unexpected(given.error());
      language = std::move(*given);
    }
    auto seconds = speaker->speak(*text, language);
    if (!seconds) return tl::unexpected(seconds.error());
    return Reply{{{"seconds", *seconds}}, nullptr};
  };
  // What the focused application received; {"focus": {"elevated": true}} first puts a new one
  // in front (an elevated one receives nothing).
  r["/target"] = [](const nlohmann::json& body) -> Result<Reply> {
    if (auto focus = body.find("focus"); focus != body.end()) {
      if (!focus->is_object())
        return fail(ErrorKind::InvalidInput, "field `focus` is not an object");
      const auto elevated = focus->find("elevated");
      if (elevated != focus->end() && !elevated->is_boolean())
        return fail(ErrorKind::InvalidInput, "field `elevated` is not a boolean");
      focus_target(elevated != focus->end() && elevated->get<bool>());
    }
    return Reply{target_snapshot(), nullptr};
  };
  // A notice as the core raises one, on the main thread: {"code": "NoMicrophone", "level":
  // "error", "source": "dictation", "detail": "..."}, `detail` optional.
  r["/raise-notice"] = [app](const nlohmann::json& body) -> Result<Reply> {
    nlohmann::json fields = body;
    if (fields.is_object() && !fields.contains("detail")) fields["detail"] = nullptr;
    Notice notice{};
    auto read = json::read_from_document(
        fields, [&](json::Source& in) { return json::read_record(in, notice); });
    if (!read) return fail(ErrorKind::InvalidInput, "{}", read.error().message);
    NORU_TRY(app.run_on_main_thread([app, notice] { raise_notice(app, notice); }));
    return Reply{nullptr, nullptr};
  };
  // The user's switch for desktop programs in the microphone's consent store:
  // {"value": "Deny"}; the permission commands read it afresh at each call.
  r["/consent"] = [](const nlohmann::json& body) -> Result<Reply> {
    auto value = string_field(body, "value");
    if (!value) return tl::unexpected(value.error());
    win32sim::seed_registry_string(HKEY_CURRENT_USER, kDesktopAppMicrophoneConsentKey, u"Value",
                                   utf::to_utf16(*value));
    return Reply{nullptr, nullptr};
  };
  // What the next open-file dialog answers: {"paths": ["/a.wav"]}, or {"cancel": true}.
  r["/dialog-answer"] = [app](const nlohmann::json& body) -> Result<Reply> {
    shell::testing::DialogControl dialogs(app);
    if (body.value("cancel", false) == true) {
      dialogs.cancel_next();
      return Reply{nullptr, nullptr};
    }
    auto paths = body.find("paths");
    if (paths == body.end() || !paths->is_array())
      return fail(ErrorKind::InvalidInput, "field `paths` is not an array");
    std::vector<std::string> answer;
    for (const auto& path : *paths) {
      if (!path.is_string())
        return fail(ErrorKind::InvalidInput, "field `paths` holds something not a string");
      answer.push_back(path.get<std::string>());
    }
    dialogs.answer_next(std::move(answer));
    return Reply{nullptr, nullptr};
  };
  // Log records through the program's own log path, `rate` a second for `seconds`, from now:
  // {"rate": 2000, "seconds": 30}. A new flood replaces one still running.
  auto flood = std::make_shared<LogFlood>(default_thread_factory());
  r["/log-flood"] = [flood](const nlohmann::json& body) -> Result<Reply> {
    auto rate = body.find("rate");
    auto seconds = body.find("seconds");
    if (rate == body.end() || !rate->is_number_unsigned() || rate->get<std::uint64_t>() == 0 ||
        rate->get<std::uint64_t>() > 1'000'000)
      return fail(ErrorKind::InvalidInput, "field `rate` is not a whole number in 1..1000000");
    if (seconds == body.end() || !seconds->is_number() || seconds->get<double>() <= 0 ||
        seconds->get<double>() > 3600)
      return fail(ErrorKind::InvalidInput, "field `seconds` is not a number in (0, 3600]");
    NORU_TRY(flood->start(rate->get<std::uint32_t>(), seconds->get<double>()));
    return Reply{nullptr, nullptr};
  };
  r["/exit"] = [app](const nlohmann::json& body) -> Result<Reply> {
    auto code = body.find("code");
    if (code != body.end() && !code->is_number_integer())
      return fail(ErrorKind::InvalidInput, "field `code` is not an integer");
    const int status = code == body.end() ? 0 : code->get<int>();
    return Reply{nullptr, [app, status] { app.exit(status); }};
  };
  return r;
}

int host(const std::vector<std::string>& args) {
  auto parsed = parse_cli_args(args);
  if (auto* help = std::get_if<CliHelp>(&parsed)) {
    std::fwrite(help->text.data(), 1, help->text.size(), stdout);
    return kHelpExitStatus;
  }
  if (auto* usage = std::get_if<CliUsageError>(&parsed)) {
    std::fwrite(usage->text.data(), 1, usage->text.size(), stderr);
    return kUsageExitStatus;
  }

  auto root = make_root();
  if (!root) {
    print_error(root.error().message);
    return 1;
  }
  int status = 1;
  if (auto pointed = point_environment_into(*root, process_environment()); !pointed) {
    print_error(pointed.error().message);
  } else {
    std::unique_ptr<ControlEndpoint> endpoint;
    RunHooks hooks;
    const bool has_windows = env_flag_is_truthy("NORU_TESTHOST_WINDOWS");
    hooks.customize = [has_windows](shell::Builder& builder) {
      if (!has_windows) shell::testing::force_headless(builder);
      serve_with_bench_page(builder);
      builder.manage(std::make_shared<CatalogFileOverrides>());
    };
    hooks.on_ready = [&](const shell::AppHandle& app) {
      auto started = ControlEndpoint::start(routes(app), default_thread_factory());
      if (!started) {
        print_error(started.error().message);
        app.exit(1);
        return;
      }
      endpoint = std::move(*started);
      const auto origin = shell::testing::server_origin(app);
      const auto recordings = app.paths().recordings_dir;
      const nlohmann::json ready = {
          {"control", endpoint->url()},
          {"token", endpoint->token()},
          {"origin", origin ? nlohmann::json(*origin) : nlohmann::json()},
          {"root", root->string()},
          {"recordings", recordings ? nlohmann::json(recordings->string()) : nlohmann::json()},
      };
      const std::string line = ready.dump() + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    };
    install_microphone();
    focus_target(false);
    status = run(std::get<CliArgs>(std::move(parsed)), in_process_engine(), std::move(hooks));
    if (endpoint) endpoint->stop();
  }
  std::error_code ec;
  fs::remove_all(*root, ec);
  if (ec) print_error(fmt::format("could not remove {}: {}", root->string(), ec.message()));
  return status;
}

}  // namespace
}  // namespace noru::testhost

int main(int argc, char** argv) {
  // As the program's own entry: before any thread exists, and the worker mode first.
  noru::apply_vulkan_policy(noru::process_environment());
  const std::vector<std::string> args(argv, argv + argc);
  if (noru::select_mode(args) == noru::Mode::Worker) noru::run_transcribe_worker();
  return noru::testhost::host(args);
}
