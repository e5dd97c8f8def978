/*
 * Answers the `open` operation: the arguments are read on the calling thread, then the pick runs
 * off it, because it blocks until the user closes the dialog. A managed DialogScript, when there
 * is one, supplies the answer; otherwise a zenity process is spawned and its output split into
 * paths. Both routes give an optional list, which the reply turns into null, one string or an
 * array. `env` is captured by reference, so it must outlive the plugin and every pick still
 * running.
 */
#include <cstdlib>
#include <system_error>

#include "call.h"
#include "core/format/record.h"
#include "core/log/log.h"
#include "core/process/process.h"
#include "seams.h"
#include "shell/plugins/plugins.h"

namespace noru::shell {

namespace fs = std::filesystem;

constexpr auto describe(const DialogFilter*) {
  return format::record("DialogFilter", format::field("name", &DialogFilter::name),
                        format::field("extensions", &DialogFilter::extensions));
}

namespace {

// NORU_TRY leaves with the first argument that cannot be read. An absent flag counts as false and
// absent filters as an empty list, so a call without arguments asks for one file of any type.
Result<OpenDialogOptions> read_options(const plugins::Args& args) {
  OpenDialogOptions options;
  options.multiple = NORU_TRY(args.flag("multiple", false));
  options.directory = NORU_TRY(args.flag("directory", false));
  auto filters =
      NORU_TRY(args.optional("filters", [](json::Source& in) -> Result<std::vector<DialogFilter>> {
        std::vector<DialogFilter> out;
        NORU_TRY(json::read_value(in, out));
        return out;
      }));
  options.filters = std::move(filters).value_or(std::vector<DialogFilter>{});
  return options;
}

bool has_display(const Environment& env) {
  for (std::string_view name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    // A variable that is set but empty counts as no display.
    const auto value = env.get(name);
    if (value && !value->empty()) return true;
  }
  return false;
}

// One path a line; the last line ends with a newline.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    // "/a\n/b\n" gives "/a" and "/b", and the loop ends on the emptied text. Without the final
    // newline, `end` is npos: substr takes the rest and the break stops before `end + 1` could
    // wrap to 0.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty()) lines.push_back(plugins::display_text(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The paths picked, or none when the user cancelled.
Result<std::optional<std::vector<std::string>>> run_zenity(const OpenDialogOptions& options,
                                                           const Environment& env) {
  // Checked before spawning, so a machine without a dialog looks to the page like a cancel and not
  // like an error.
  if (!has_display(env) || !find_on_path(env, "zenity")) {
    NORU_INFO(
        plugins::kTarget,
        "No file dialog is available (zenity and a display are needed); treating it as cancelled");
    return std::optional<std::vector<std::string>>();
  }
  SpawnOptions spawn{.program = "zenity", .args = zenity_arguments(options)};
  spawn.in = Stdio::Null;
  // Only stdout is piped. A piped stderr that nobody reads could fill up and block the child.
  spawn.out = Stdio::Pipe;
  spawn.err = Stdio::Null;
  auto child = Process::spawn(spawn);
  if (!child)
    return fail(child.error().kind, "cannot show the file dialog: {}", child.error().message);
  // Read to the end before waiting: a child blocked on a full pipe would never exit. The wait also
  // comes before either error is looked at, so the child is reaped even when the read failed.
  auto output = child->take_stdout()->read_to_end();
  auto status = child->wait();
  if (!output)
    return fail(output.error().kind, "cannot show the file dialog: {}", output.error().message);
  if (!status)
    return fail(status.error().kind, "cannot show the file dialog: {}", status.error().message);
  // zenity's status for "cancelled" or a closed dialog.
  if (status->code == 1) return std::optional<std::vector<std::string>>();
  // Status 1 must be sorted out before this test, since it is not a success either.
  if (!status->success())
    return fail(ErrorKind::Unavailable, "the file dialog failed: {}", status->text());
  return std::optional<std::vector<std::string>>(split_lines(*output));
}

Result<std::optional<std::vector<std::string>>> pick(const AppHandle& app,
                                                     const OpenDialogOptions& options,
                                                     const Environment& env) {
  // A script replaces zenity completely. It records the options of each call and hands out its
  // answers in order; once they run out, the call counts as cancelled.
  if (auto* script = app.try_state<detail::DialogScript>()) {
    return script->state.with(
        [&](detail::DialogScript::State& s) {
          s.asked.push_back(options);
          std::optional<std::vector<std::string>> answer;
          if (!s.answers.empty()) {
            answer = std::move(s.answers.front());
            s.answers.pop_front();
          }
          return answer;
        },
        detail::kSeamOnPoison);
  }
  return run_zenity(options, env);
}

}  // namespace

std::vector<std::string> zenity_arguments(const OpenDialogOptions& options) {
  std::vector<std::string> args = {"--file-selection"};
  if (options.multiple) {
    args.emplace_back("--multiple");
    // zenity joins several paths with `|` by default; a newline is what split_lines cuts at.
    args.emplace_back("--separator=\n");
  }
  if (options.directory) args.emplace_back("--directory");
  for (const auto& filter : options.filters) {
    std::string patterns;
    for (const auto& extension : filter.extensions) {
      if (!patterns.empty()) patterns += ' ';
      // `*` stays as it is, because `*.*` would miss names without a dot. A filter "Images" with
      // png and jpg becomes `Images | *.png *.jpg`, and one with no extensions matches everything.
      patterns += extension == "*" ? "*" : "*." + extension;
    }
    args.push_back(
        fmt::format("--file-filter={} | {}", filter.name, patterns.empty() ? "*" : patterns));
  }
  return args;
}

Plugin dialog_plugin(const Environment& env) {
  Plugin plugin{.identifier = "dialog", .settings = nlohmann::json::object(), .ns = "dialog"};
  plugin.operations["open"] = [&env](PluginCall call) {
    auto options = read_options(plugins::Args(call, "dialog"));
    if (!options) return plugins::answer(call.reply, Status(tl::unexpected(options.error())));
    plugins::answer_off_thread(
        std::move(call),
        [options = std::move(*options), &env](const PluginCall& c) -> Result<nlohmann::json> {
          const auto picked = NORU_TRY(pick(c.app, options, env));
          // A cancel and an empty list both answer null, which also guarantees that front() below
          // has an element.
          if (!picked || picked->empty()) return nullptr;
          if (options.multiple) return nlohmann::json(*picked);
          return nlohmann::json(picked->front());
        });
  };
  return plugin;
}
}  // namespace noru::shell
