#pragma once
// What every other binding operation relies on, once per process: that the loaded engine is
// the version the binding was made for, and that its compute back ends are started. Both
// outcomes are computed by the first caller (concurrent first callers wait for it) and never
// again: a failure stays for the life of the process. Safe from any thread.
//
// Each once-only function has its body beside it as a plain function, for tests.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kelvano_binding {

// The engine version these bindings were made for.
inline constexpr std::string_view kBindingVersion = "0.4.2";

// The leading run of digits and dots, trailing dots removed: "0.4.2-rc1" -> "0.4.2",
// "0.4." -> "0.4".
std::string_view base_version(std::string_view version);

// Nothing when the base versions of `native` and kBindingVersion match, else the message
// "loaded kelvano library is {native}, but these bindings were generated for 0.4.2 (base
// versions must match pre-1.0)".
std::optional<std::string> version_mismatch(std::string_view native);

// The engine's version (kelvano_version; null reads as ""), compared by version_mismatch.
// Model::load turns a mismatch into EngineError VersionMismatch.
tl::expected<void, std::string> check_library_version();
// The body of check_library_version, run on every call.
tl::expected<void, std::string> check_library_version_uncached();

// Registers the log bridge, then starts the engine's back ends with the CPU back end allowed
// (kelvano_init_backends_ex). A failure is the display text of the status's EngineError with
// the context "init_backends_with".
tl::expected<void, std::string> init_backends_once();
// The body of init_backends_once, run on every call.
tl::expected<void, std::string> init_backends_uncached();

}  // namespace kelvano_binding
