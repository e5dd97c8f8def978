#pragma once
// The command line of the desktop and headless modes (the worker's is read by the worker).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace noru {

// The parsed command line; filled once and never changed.
struct CliArgs {
  bool start_hidden = false;
  bool no_tray = false;
  bool toggle_transcription = false;
  bool toggle_post_process = false;
  bool cancel = false;
  bool debug = false;
  std::optional<std::filesystem::path> transcribe_file;
  std::optional<std::string> model;
  std::optional<std::uint64_t> device_index;
  bool list_devices = false;
  bool list_models = false;
  std::optional<std::uint64_t> repeat;
  bool json = false;

  friend bool operator==(const CliArgs&, const CliArgs&) = default;
};

// `-h` or `--help`: the text for standard output, exit status 0.
struct CliHelp {
  std::string text;
};

// A command line that does not parse: the text for standard error, exit status 2.
struct CliUsageError {
  std::string text;
};

using CliParse = std::variant<CliArgs, CliHelp, CliUsageError>;

inline constexpr int kHelpExitStatus = 0;
inline constexpr int kUsageExitStatus = 2;

// `argv` are the raw process arguments, the program path first.
CliParse parse_cli_args(const std::vector<std::string>& argv);

// The one-shot commands run without windows, tray or single-instance hand-over.
bool is_headless(const CliArgs& args);

}  // namespace noru
