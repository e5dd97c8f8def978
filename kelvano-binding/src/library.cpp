/*
 * Compares the engine's version with the binding's and starts the compute back ends, each once per
 * process. The uncached functions do the work on every call; the public ones keep the first
 * outcome in a static and hand out copies of it.
 */
#include "kelvano_binding/library.h"

#include <mutex>

#include <fmt/format.h>

#include "kelvano.h"
#include "kelvano_binding/error.h"
#include "kelvano_binding/logging.h"

namespace kelvano_binding {

// The scan starts at the first character, so "v0.4.2" gives "". The result is a view into the
// argument and must not outlive its text.
std::string_view base_version(std::string_view version) {
  std::size_t end = 0;
  while (end < version.size() &&
         ((version[end] >= '0' && version[end] <= '9') || version[end] == '.'))
    ++end;
  while (end > 0 && version[end - 1] == '.') --end;
  return version.substr(0, end);
}

std::optional<std::string> version_mismatch(std::string_view native) {
  // The bases must be equal, not merely share a beginning: "0.4.2-rc1" passes, "0.4.20" does not.
  if (base_version(native) == base_version(kBindingVersion)) return std::nullopt;
  return fmt::format(
      "loaded kelvano library is {}, but these bindings were generated for {} (base versions "
      "must match pre-1.0)",
      native, kBindingVersion);
}

tl::expected<void, std::string> check_library_version_uncached() {
  const char* native = kelvano_version();
  if (auto mismatch = version_mismatch(native == nullptr ? "" : native))
    return tl::unexpected(std::move(*mismatch));
  return {};
}

tl::expected<void, std::string> init_backends_uncached() {
  // Set before the back ends start, so that messages from their start-up reach the log too.
  kelvano_log_set(&log_bridge, nullptr);
  kelvano_backend_init_params params;
  kelvano_backend_init_params_init(&params);
  params.module_dir = nullptr;
  params.allowed_backends = KELVANO_BACKEND_BIT_CPU;
  if (const auto status = kelvano_init_backends_ex(&params); status != KELVANO_OK)
    return tl::unexpected(EngineError::from_status(status, "init_backends_with").display());
  return {};
}

// NOTE: the two process-wide cells of the binding. The outcome is what the engine said the
// first time; asking again would change nothing the engine has already registered.
tl::expected<void, std::string> check_library_version() {
  static std::once_flag once;
  static tl::expected<void, std::string> outcome;
  // The default outcome means success, so it may be read only after call_once returns. An
  // exception from the body leaves the flag unset, and the next caller runs it again.
  std::call_once(once, [] { outcome = check_library_version_uncached(); });
  return outcome;
}

tl::expected<void, std::string> init_backends_once() {
  static std::once_flag once;
  static tl::expected<void, std::string> outcome;
  std::call_once(once, [] { outcome = init_backends_uncached(); });
  return outcome;
}

}  // namespace kelvano_binding
