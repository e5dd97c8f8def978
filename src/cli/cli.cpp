/*
 * Turns the raw process arguments into one of three results: filled settings, a help text or a
 * usage error; printing and exiting are left to the caller. The table kArgs drives the work: the
 * lookups search it, the help is laid out from it, and an entry's kind decides whether a value is
 * taken and how `store` checks it. parse_cli_args walks the arguments from left to right, stops at
 * the first problem or help request, and hands each accepted value to `store`, which puts it in
 * its CliArgs field.
 */
#include "cli/cli.h"

#include <array>
#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "core/utf/utf.h"

namespace noru {
namespace {

constexpr std::string_view kDescription = "Noru - Speech to Text";

// Decides whether an argument takes a value and how `store` treats it: Path keeps the raw bytes,
// Text must be valid UTF-8, Unsigned goes through parse_u64.
enum class ValueKind { Flag, Path, Text, Unsigned };

// An entry's position in kArgs is also its slot in the parser's `seen` array, so the short and
// long spelling of an argument share one entry.
struct ArgDef {
  char short_name;  // '\0' when there is none
  std::string_view long_name;
  std::string_view value_name;  // empty for flags
  ValueKind kind;
  std::string_view help;
};

// The help lists the arguments in this order; `-h`/`--help` follows them.
constexpr std::array<ArgDef, 13> kArgs{{
    {'\0', "start-hidden", "", ValueKind::Flag, "Start with the main window hidden"},
    {'\0', "no-tray", "", ValueKind::Flag, "Disable the system tray icon"},
    {'\0', "toggle-transcription", "", ValueKind::Flag,
     "Toggle transcription on/off (sent to running instance)"},
    {'\0', "toggle-post-process", "", ValueKind::Flag,
     "Toggle transcription with post-processing on/off (sent to running instance)"},
    {'\0', "cancel", "", ValueKind::Flag,
     "Cancel the current operation (sent to running instance)"},
    {'\0', "debug", "", ValueKind::Flag, "Enable debug mode with verbose logging"},
    {'f', "transcribe-file", "WAV", ValueKind::Path,
     "Transcribe this WAV (16 kHz mono) headlessly and exit. Runs the same batch transcription "
     "path as the app \u2014 no mic, no silence removal, no download (the model must already be "
     "installed). Long audio is still chunked at pauses, as in the app"},
    {'\0', "model", "MODEL", ValueKind::Text,
     "Model id to load for --transcribe-file (default: the selected model)"},
    {'\0', "device-index", "N", ValueKind::Unsigned,
     "Hard-select the compute device for --transcribe-file by its registry index (see "
     "--list-devices). Omit to use the persisted accelerator setting. kelvano-binding "
     "(whisper-family) models only"},
    {'\0', "list-devices", "", ValueKind::Flag,
     "List the kelvano-binding compute devices (with indices) and exit"},
    {'\0', "list-models", "", ValueKind::Flag,
     "List the available models (with ids) and exit. Pass an id to --model. Honors --json for "
     "machine-readable output"},
    {'\0', "repeat", "N", ValueKind::Unsigned,
     "Repeat the transcription N times (best_ms reports the fastest run)"},
    {'\0', "json", "", ValueKind::Flag, "Emit --transcribe-file results as JSON"},
}};

// Messages show just the file name: "/opt/noru/noru" gives "noru". An empty argv or a path without
// a file name falls back to the fixed name.
std::string program_name(const std::vector<std::string>& argv) {
  if (argv.empty()) return "noru";
  auto name = std::filesystem::path(argv[0]).filename().string();
  return name.empty() ? "noru" : utf::decode_lossy(name);
}

// The spelling shared by the help and the errors, such as "--repeat <N>"; a flag has no value part
// and stays "--debug".
std::string display_name(const ArgDef& def) {
  std::string name = fmt::format("--{}", def.long_name);
  if (!def.value_name.empty()) name += fmt::format(" <{}>", def.value_name);
  return name;
}

std::string usage_line(std::string_view program) {
  return fmt::format("Usage: {} [OPTIONS]", program);
}

std::string help_text(std::string_view program) {
  std::vector<std::pair<std::string, std::string_view>> rows;
  for (const auto& def : kArgs) {
    // Four spaces take the place of "-f, ", so the long names line up whether or not there is a
    // short one.
    std::string left = def.short_name ? fmt::format("-{}, ", def.short_name) : std::string("    ");
    left += display_name(def);
    rows.emplace_back(std::move(left), def.help);
  }
  rows.emplace_back("-h, --help", "Print help");

  // The longest left column sets the width: "-f, --transcribe-file <WAV>" has 27 characters, so
  // the descriptions start after 2 + 27 + 2 columns.
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string out = fmt::format("{}\n\n{}\n\nOptions:\n", kDescription, usage_line(program));
  for (const auto& [left, help] : rows) out += fmt::format("  {:<{}}  {}\n", left, width, help);
  return out;
}

CliUsageError usage_error(std::string_view program, std::string_view message) {
  return {fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message,
                      usage_line(program))};
}

// Decimal only: an optional "+", then digits, at most 2^64 - 1.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // from_chars does not accept a leading "+", so it is removed first. Just one goes: "++3" then
  // fails the digit check, and a lone "+" leaves an empty text.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  // With digits alone left, the range is what can still fail: 18446744073709551616 is one too
  // large and gives no value instead of wrapping to 0.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The match is exact and case-sensitive. The result points into kArgs itself, which the parser
// relies on when it turns the pointer into an index.
const ArgDef* find_long(std::string_view name) {
  for (const auto& def : kArgs)
    if (def.long_name == name) return &def;
  return nullptr;
}

const ArgDef* find_short(char name) {
  for (const auto& def : kArgs)
    if (def.short_name != '\0' && def.short_name == name) return &def;
  return nullptr;
}

// Stores one argument into its field; the message of a usage error otherwise.
std::optional<std::string> store(CliArgs& args, const ArgDef& def, const std::string& value) {
  const std::string_view name = def.long_name;
  // A flag added to kArgs needs a branch here too; without one it would parse without complaint
  // and set nothing.
  if (def.kind == ValueKind::Flag) {
    if (name == "start-hidden") args.start_hidden = true;
    else if (name == "no-tray") args.no_tray = true;
    else if (name == "toggle-transcription") args.toggle_transcription = true;
    else if (name == "toggle-post-process") args.toggle_post_process = true;
    else if (name == "cancel") args.cancel = true;
    else if (name == "debug") args.debug = true;
    else if (name == "list-devices") args.list_devices = true;
    else if (name == "list-models") args.list_models = true;
    else if (name == "json") args.json = true;
    return std::nullopt;
  }
  // The kind alone picks the field for Path and Text, which holds while kArgs has one entry of
  // each. The path is not checked, since a file name need not be UTF-8.
  if (def.kind == ValueKind::Path) {
    args.transcribe_file = std::filesystem::path(value);
    return std::nullopt;
  }
  if (def.kind == ValueKind::Text) {
    if (!utf::is_valid_utf8(value))
      return fmt::format("invalid UTF-8 was detected in the value for '{}'", display_name(def));
    args.model = value;
    return std::nullopt;
  }
  // Unsigned is the kind that remains. It serves two fields, so the name decides between them once
  // the number is known to be good.
  auto number = parse_u64(value);
  if (!number)
    return fmt::format("invalid value '{}' for '{}': expected an unsigned integer from 0 to {}",
                       utf::decode_lossy(value), display_name(def), UINT64_MAX);
  (name == "device-index" ? args.device_index : args.repeat) = *number;
  return std::nullopt;
}

}  // namespace

CliParse parse_cli_args(const std::vector<std::string>& argv) {
  const std::string program = program_name(argv);
  CliArgs args;
  std::array<bool, kArgs.size()> seen{};

  // Starts after the program path; with nothing behind it the loop does not run and the defaults
  // are returned.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    std::string_view name;
    std::optional<std::string> attached;  // the value after "="
    const ArgDef* def = nullptr;
    bool is_help = false;

    // The length test keeps a bare "--" out of this branch; it matches neither form and is refused
    // below as unexpected.
    if (arg.size() > 2 && arg.starts_with("--")) {
      // The first "=" splits: "--model=a=b" gives the name "model" and the value "a=b". "--model="
      // attaches an empty value, which is not the same as none.
      auto eq = arg.find('=');
      name = std::string_view(arg).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (eq != std::string::npos) attached = arg.substr(eq + 1);
      is_help = name == "help";
      def = find_long(name);
    } else if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-' &&
               (arg.size() == 2 || arg[2] == '=')) {
      // Skips the dash, the letter and "=", so "-f=-odd.wav" yields "-odd.wav". "-fx.wav" does not
      // get here and ends as an unexpected argument.
      if (arg.size() > 2) attached = arg.substr(3);
      is_help = arg[1] == 'h';
      def = find_short(arg[1]);
    }

    // Help has no entry in kArgs, so it must be handled before the missing `def` counts as an
    // error. It wins over whatever follows it, but a bad argument before it has already returned.
    if (is_help) {
      if (attached)
        return usage_error(program, fmt::format("unexpected value '{}' for '--help' found; no more "
                                                "were expected",
                                                utf::decode_lossy(*attached)));
      return CliHelp{help_text(program)};
    }
    if (!def)
      return usage_error(program,
                         fmt::format("unexpected argument '{}' found", utf::decode_lossy(arg)));

    // Both spellings lead to the same index, so "-f a --transcribe-file b" is caught as a repeat.
    auto index = static_cast<std::size_t>(def - kArgs.data());
    if (seen[index])
      return usage_error(program, fmt::format("the argument '{}' cannot be used multiple times",
                                              display_name(*def)));
    seen[index] = true;

    std::string value;
    if (def->kind == ValueKind::Flag) {
      if (attached)
        return usage_error(program, fmt::format("unexpected value '{}' for '--{}' found; no more "
                                                "were expected",
                                                utf::decode_lossy(*attached), def->long_name));
    } else if (attached) {
      value = std::move(*attached);
    } else if (i + 1 < argv.size() && !argv[i + 1].starts_with("-")) {
      // The next argument is consumed as the value, so the loop must step over it. One that starts
      // with "-" is not taken; such a value has to be attached, as in "--model=-x".
      value = argv[++i];
    } else {
      return usage_error(program, fmt::format("a value is required for '{}' but none was supplied",
                                              display_name(*def)));
    }
    if (auto problem = store(args, *def, value)) return usage_error(program, *problem);
  }
  return args;
}

// The path counts by being present, even when empty. `--model`, `--repeat` and `--json` merely
// refine these commands and do not select the headless mode.
bool is_headless(const CliArgs& args) {
  return args.list_models || args.list_devices || args.transcribe_file.has_value();
}

}  // namespace noru
