/*
 * Loads models, reads their capabilities, lists compute devices and manages the lifetime of
 * transcription sessions. Engine structs are set up by their init calls before use, and what comes
 * back is copied into owned values, with out-of-range enum numbers replaced by a fallback. Copies
 * of a Model share one reference-counted block that frees the engine model. A session holds such a
 * copy, so it must be freed before that copy is released.
 */
#include "kelvano_binding/model.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/error/error.h"
#include "core/utf/utf.h"
#include "kelvano_binding/library.h"

namespace kelvano_binding {
namespace {

std::vector<std::string> text_list(const char* const* array, std::int32_t count) {
  std::vector<std::string> out;
  // Checked before the cast below, where a negative count would become a huge size.
  if (array == nullptr || count < 1) return out;
  out.reserve(static_cast<std::size_t>(count));
  // A null entry becomes "" rather than being skipped, so positions match the engine's array.
  for (std::int32_t i = 0; i < count; ++i) out.push_back(engine_text(array[i]));
  return out;
}

}  // namespace

std::string engine_text(const char* text) {
  return text == nullptr ? std::string() : noru::utf::decode_lossy(text);
}

std::optional<std::string> optional_text(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  return noru::utf::decode_lossy(text);
}

std::int32_t engine_backend_number(Backend backend) {
  switch (backend) {
    case Backend::Auto: return KELVANO_BACKEND_AUTO;
    case Backend::Cpu: return KELVANO_BACKEND_CPU;
    case Backend::CpuAccel: return KELVANO_BACKEND_CPU_ACCEL;
    case Backend::Metal: return KELVANO_BACKEND_METAL;
    case Backend::Vulkan: return KELVANO_BACKEND_VULKAN;
    case Backend::Cuda: return KELVANO_BACKEND_CUDA;
    case Backend::Rocm: return KELVANO_BACKEND_ROCM;
  }
  // Reached only by a value outside the enumerators, such as one cast from a bad number.
  return KELVANO_BACKEND_AUTO;
}

EngineDevice engine_device_from_info(const kelvano_device_info& info, kelvano_device* handle,
                                     std::optional<std::uint64_t> index) {
  EngineDevice d;
  d.index = index;
  d.name = engine_text(info.name);
  d.description = engine_text(info.description);
  d.kind = engine_text(info.kind);
  d.device_id = optional_text(info.device_id);
  d.memory = {info.memory_total, info.memory_free};
  d.handle = handle;
  // The range check comes before the cast because the numbers 0 to 3 map by position in
  // DeviceType: 2 gives Igpu, 4 gives Unknown.
  d.device_type = info.device_type >= 0 && info.device_type <= 3
                      ? static_cast<DeviceType>(info.device_type)
                      : DeviceType::Unknown;
  return d;
}

std::vector<EngineDevice> list_engine_devices() {
  const std::int32_t n = kelvano_device_count();
  std::vector<EngineDevice> out;
  if (n < 1) return out;
  out.reserve(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    kelvano_device* handle = kelvano_device_get(i);
    if (handle == nullptr) continue;
    kelvano_device_info info;
    kelvano_device_info_init(&info);
    if (kelvano_device_get_info(handle, &info) != KELVANO_OK) continue;
    // The index is the engine's position, not the place in this list: if position 1 of 3 is
    // skipped, the two entries carry 0 and 2.
    out.push_back(engine_device_from_info(info, handle, static_cast<std::uint64_t>(i)));
  }
  return out;
}

// Runs when the last Model copy goes, including copies held by sessions.
Model::Shared::~Shared() { kelvano_model_free(model); }

EngineResult<Model> Model::load(const std::filesystem::path& path,
                                const ModelLoadOptions& options) {
  // Comes before any model call, so a mismatched engine is never handed the parameter struct
  // below.
  if (auto version = check_library_version(); !version)
    return tl::unexpected(EngineError(EngineErrorKind::VersionMismatch, version.error()));
  const std::string& bytes = path.native();
  // Refused here because the engine gets the raw path bytes; only the error message uses the lossy
  // decoding, so that it stays readable.
  if (!noru::utf::is_valid_utf8(bytes))
    return tl::unexpected(
        EngineError(EngineErrorKind::InvalidArgument,
                    fmt::format("non-UTF-8 path: {}", noru::utf::decode_lossy(bytes))));
  const std::string c_path = NORU_TRY(c_string(bytes));

  kelvano_model_load_params params;
  kelvano_model_load_params_init(&params);
  params.backend = engine_backend_number(options.backend);
  // The handle is borrowed from the engine's device list and is not freed here.
  params.device = options.device ? options.device->handle : nullptr;
  params.flags = options.flags;

  kelvano_model* raw = nullptr;
  const auto status = kelvano_model_load_file(c_path.c_str(), &params, &raw);
  const auto context = fmt::format("load {}", bytes);
  // The device count is asked for only after a back-end failure. With at least one device present,
  // the same status falls through to the general error below.
  if (status == KELVANO_ERR_BACKEND && kelvano_device_count() < 1) {
    if (raw != nullptr) kelvano_model_free(raw);
    return tl::unexpected(EngineError(
        EngineErrorKind::Backend,
        fmt::format("{}: {} (status {}); dynamic-backends builds require backend modules to be "
                    "loaded before model load. Call kelvano_binding::init_backends_default() "
                    "when modules are bundled next to libkelvano, or init_backends(dir) for a "
                    "custom provider directory.",
                    context, status_text(status), status)));
  }
  if (status != KELVANO_OK) {
    // Ownership passes to Shared only on success, so a model left behind by a failed load must be
    // freed by hand.
    if (raw != nullptr) kelvano_model_free(raw);
    return tl::unexpected(EngineError::from_status(status, context));
  }
  // From here the raw pointer belongs to Shared, and the copies made of this Model add references
  // without loading again.
  return Model(std::make_shared<Shared>(raw));
}

// The result owns its language texts, so it can be kept after the model is freed. The model's lock
// is not taken.
EngineResult<ModelCapabilities> Model::capabilities() const {
  kelvano_capabilities c;
  kelvano_capabilities_init(&c);
  if (const auto status = kelvano_model_get_capabilities(native(), &c); status != KELVANO_OK)
    return tl::unexpected(EngineError::from_status(status, "capabilities"));
  ModelCapabilities out;
  out.native_sample_rate = c.native_sample_rate;
  out.languages = text_list(c.languages, c.n_languages);
  out.translate_target_languages =
      text_list(c.translate_target_languages, c.n_translate_target_languages);
  // Cast by position in TimestampKind: 3 gives Word, while 5 or a negative number gives None.
  out.max_timestamp_kind = c.max_timestamp_kind >= 0 && c.max_timestamp_kind <= 4
                               ? static_cast<TimestampKind>(c.max_timestamp_kind)
                               : TimestampKind::None;
  out.supports_language_detect = c.supports_language_detect != 0;
  out.supports_translate = c.supports_translate != 0;
  out.supports_streaming = c.supports_streaming != 0;
  out.supports_spec_decode = c.supports_spec_decode != 0;
  out.max_audio_ms = c.max_audio_ms;
  return out;
}

EngineSession::EngineSession(Model model, kelvano_session* session)
    : model_(std::move(model)), session_(session) {}

// Copying model_ leaves the source with a usable model handle, and nulling its session pointer
// leaves one owner to free the session.
EngineSession::EngineSession(EngineSession&& other) noexcept
    : model_(other.model_), session_(std::exchange(other.session_, nullptr)) {}

EngineSession& EngineSession::operator=(EngineSession&& other) noexcept {
  if (this != &other) {
    // Freed while model_ still holds the old model; assigning model_ first could free that model
    // under a live session.
    if (session_ != nullptr) kelvano_session_free(session_);
    model_ = other.model_;
    session_ = std::exchange(other.session_, nullptr);
  }
  return *this;
}

// The body runs before the members are destroyed, so the session is freed while its model is still
// referenced.
EngineSession::~EngineSession() {
  if (session_ != nullptr) kelvano_session_free(session_);
}

}  // namespace kelvano_binding
