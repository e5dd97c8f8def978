#pragma once
// Models, their capabilities, and the compute devices the engine has registered.
//
// The worker calls the engine's C API directly beside the binding (sessions, runs, streams),
// so the handles here give out the engine's pointers; they stay owned by the handle.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sync/guarded.h"
#include "kelvano.h"
#include "kelvano_binding/error.h"
#include "kelvano_binding/records.h"

namespace kelvano_binding {

// An engine string as a text: UTF-8 with invalid sequences replaced; null gives "".
std::string engine_text(const char* text);
// Like engine_text, but null and "" give nothing.
std::optional<std::string> optional_text(const char* text);

// The number kelvano_model_load_params.backend takes for `backend`.
std::int32_t engine_backend_number(Backend backend);

// One compute device as the engine reports it. The handle is the engine's and lives as long
// as the process.
struct EngineDevice {
  std::optional<std::uint64_t> index;  // the engine's enumeration position
  std::string name;
  std::string description;
  std::string kind;                       // the back end's name for the device class
  std::optional<std::string> device_id;   // absent when the engine gives none or ""
  std::array<std::uint64_t, 2> memory{};  // total, then free, in bytes
  kelvano_device* handle = nullptr;
  DeviceType device_type = DeviceType::Unknown;
};

// Builds a device from the engine's information block; a type outside 0-3 is Unknown.
EngineDevice engine_device_from_info(const kelvano_device_info& info, kelvano_device* handle,
                                     std::optional<std::uint64_t> index);

// The devices of the registered back ends in engine order; one whose handle or information
// cannot be had is left out (its position is skipped, not reused). Never fails.
std::vector<EngineDevice> list_engine_devices();

struct ModelLoadOptions {
  std::optional<EngineDevice> device;  // absent: the engine chooses
  std::uint8_t flags = 0;              // passed to the engine unchanged
  Backend backend = Backend::Auto;
};

struct ModelCapabilities {
  std::int32_t native_sample_rate = 0;
  std::vector<std::string> languages;
  std::vector<std::string> translate_target_languages;
  TimestampKind max_timestamp_kind = TimestampKind::None;  // an engine value above 4: None
  bool supports_language_detect = false;
  bool supports_translate = false;
  bool supports_streaming = false;
  bool supports_spec_decode = false;
  std::int64_t max_audio_ms = 0;

  friend bool operator==(const ModelCapabilities&, const ModelCapabilities&) = default;
};

// What the model's lock guards: whether a streaming session runs on the model. Read and
// written only under the lock (Model::with_lock).
struct ModelState {
  bool stream_active = false;
};

// A loaded model, shared by reference count: copies are the same model, which is freed with
// kelvano_model_free when the last copy goes. Safe to share between threads; the lock
// serialises language identification, stream begin, feed, finalize and reset on the model.
class Model {
 public:
  // Checks the engine's version first (VersionMismatch), then loads `path` on the options'
  // back end and device. A back-end failure while the engine has no device at all gets a hint
  // about starting the back ends before loading.
  static EngineResult<Model> load(const std::filesystem::path& path,
                                  const ModelLoadOptions& options);

  EngineResult<ModelCapabilities> capabilities() const;

  // Runs f(ModelState&) under the model's lock and returns what f returns. A lock whose
  // holder unwound is taken all the same.
  template <class F>
  decltype(auto) with_lock(F&& f) const {
    return shared_->state.with(std::forward<F>(f), noru::OnPoison::recover());
  }

  kelvano_model* native() const { return shared_->model; }

 private:
  struct Shared {
    explicit Shared(kelvano_model* m) : model(m) {}
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared();
    kelvano_model* model;
    noru::Guarded<ModelState> state;
  };
  explicit Model(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<Shared> shared_;
};

// A transcription session with a reference to its model, so the model outlives it; freed
// with kelvano_session_free. The worker opens the session itself and hands it over here.
// Move-only; one thread at a time.
class EngineSession {
 public:
  EngineSession(Model model, kelvano_session* session);
  EngineSession(EngineSession&& other) noexcept;
  EngineSession& operator=(EngineSession&& other) noexcept;
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;
  ~EngineSession();

  const Model& model() const { return model_; }
  kelvano_session* native() const { return session_; }

 private:
  Model model_;
  kelvano_session* session_;
};

}  // namespace kelvano_binding
