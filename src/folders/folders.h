#pragma once
// Where the application keeps its files, portable mode, and the updater gate. The three
// process-wide values are written once (at the start of `run`, or at the first read of the
// gate) and never change; after that every read is lock-free.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/env/env.h"
#include "core/error/error.h"

namespace noru::shell {
class AppHandle;
}

namespace noru {

inline constexpr std::string_view kAppIdentifier = "com.noru.app";
inline constexpr std::string_view kPortableMagic = "Noru Portable Mode";
inline constexpr std::string_view kSettingsStoreFile = "settings_store.json";
inline constexpr const char* kDisableUpdaterVar = "NORU_DISABLE_UPDATER";

// What the portable-mode decision looks at, so tests run it on temporary folders.
struct PortableProbe {
  std::optional<std::filesystem::path> exe_path;           // absent when it cannot be determined
  Environment& env;                                        // receives HF_HOME in portable mode
  std::function<void(std::string_view line)> stderr_line;  // a line without its line end
};

// The decision itself: the data folder when the process runs portable, after upgrading a
// legacy marker, creating `Data` and pointing HF_HOME at `Data/huggingface`.
std::optional<std::filesystem::path> decide_portable_mode(const PortableProbe& probe);

// The first call decides for this process (from /proc/self/exe, the real environment and
// standard error); later calls do nothing.
void detect_portable_mode();
// The portable data folder; absent in normal mode and before the detection.
std::optional<std::filesystem::path> portable_data_dir();

// HF_HOME as it was when the process started; the first set wins.
void set_user_hf_home(std::optional<std::string> value);
std::optional<std::string> user_hf_home();

// The known folders: RoamingAppData is $APPDATA, else $XDG_DATA_HOME, else ~/.local/share;
// LocalAppData is $LOCALAPPDATA, else $XDG_STATE_HOME, else ~/.local/state. Only absolute
// paths count; without one: the shell's unknown-path error.
Result<std::filesystem::path> roaming_app_data_dir(const Environment& env);
Result<std::filesystem::path> local_app_data_dir(const Environment& env);

// These create nothing; callers create what they write into.
Result<std::filesystem::path> resolve_app_data_dir(
    const std::optional<std::filesystem::path>& portable_dir, const Environment& env);
Result<std::filesystem::path> resolve_log_dir(
    const std::optional<std::filesystem::path>& portable_dir, const Environment& env);
Result<std::filesystem::path> resolve_app_data_dir();  // this process's decision and environment
// The folder the application resolved at start-up and handed to its shell.
Result<std::filesystem::path> resolve_app_data_dir(const shell::AppHandle& app);
Result<std::filesystem::path> resolve_log_dir();
// The log folder the application resolved at start-up and handed to its shell.
Result<std::filesystem::path> resolve_log_dir(const shell::AppHandle& app);

// Makes the per-user application folders owner-only (created 0700, or set so): the roaming
// and the local one, and the log folder. In portable mode nothing: the Data folder keeps the
// user's own mode. None of it is fatal; what failed comes back, for the log once it exists.
std::vector<Error> make_app_folders_private(
    const std::optional<std::filesystem::path>& portable_dir, const Environment& env);

// The settings store: an absolute path in portable mode, else the bare file name that the
// store resolves against the application data folder.
std::filesystem::path settings_store_path(const std::optional<std::filesystem::path>& portable_dir);

// True when NORU_DISABLE_UPDATER locks update checks off; read once per process.
bool updater_disabled_by_env();

// The answers of the `is_portable` and `is_update_checks_locked` commands.
bool is_portable();
bool is_update_checks_locked();

}  // namespace noru
