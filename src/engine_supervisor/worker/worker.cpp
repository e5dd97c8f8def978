#include "engine_supervisor/worker/worker.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/error/panic.h"
#include "core/json/json.h"
#include "core/thread/thread.h"
#include "core/utf/ascii.h"
#include "engine_supervisor/protocol/frames.h"
#include "engine_supervisor/worker/request_reader.h"
#include "engine_supervisor/worker/worker_log.h"
#include "engine_supervisor/worker/worker_state.h"
#include "kelvano.h"
#include "kelvano_binding/logging.h"

namespace noru::engine_supervisor::worker {

namespace pr = protocol;
namespace kb = kelvano_binding;

namespace {

constexpr std::size_t kReaderStackBytes = std::size_t{2} << 20;

bool is_accelerated(kb::DeviceType type) {
  return type == kb::DeviceType::Gpu || type == kb::DeviceType::Igpu;
}

pr::Capabilities capabilities_of(const kb::ModelCapabilities& c) {
  return pr::Capabilities{c.native_sample_rate,
                          c.languages,
                          c.translate_target_languages,
                          c.max_timestamp_kind,
                          c.supports_language_detect,
                          c.supports_translate,
                          c.supports_streaming,
                          c.supports_spec_decode,
                          c.max_audio_ms};
}

// The device the model actually runs on, or none when the engine cannot tell.
std::optional<pr::DeviceInfo> resolved_device(const kb::Model& model) {
  kelvano_device* handle = kelvano_model_device(model.native());
  if (handle == nullptr) return std::nullopt;
  kelvano_device_info info;
  kelvano_device_info_init(&info);
  if (kelvano_device_get_info(handle, &info) != KELVANO_OK) return std::nullopt;
  return device_info_from_engine(kb::engine_device_from_info(info, handle, std::nullopt));
}

// Back-end start-up: every back end, or the CPU alone. The failure text waits for Hello.
std::optional<std::string> init_backends(bool cpu_only) {
  std::int32_t status = KELVANO_OK;
  const char* operation = "init_backends_default";
  if (cpu_only) {
    kelvano_backend_init_params params;
    kelvano_backend_init_params_init(&params);
    params.module_dir = nullptr;
    params.allowed_backends = KELVANO_BACKEND_BIT_CPU;
    status = kelvano_init_backends_ex(&params);
    operation = "init_backends_with";
  } else {
    status = kelvano_init_backends_default();
  }
  if (status == KELVANO_OK) return std::nullopt;
  return fmt::format("Failed to initialize kelvano backends: {}",
                     kb::EngineError::from_status(status, operation).display());
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

std::string device_key(const kb::EngineDevice& device) {
  json::Writer out;
  out.begin_array();
  out.string(device.kind);
  if (device.device_id) {
    out.string("id");
    out.string(*device.device_id);
  } else {
    out.string("name");
    out.string(device.name);
  }
  out.end_array();
  return out.take();
}

pr::DeviceInfo device_info_from_engine(const kb::EngineDevice& device) {
  return pr::DeviceInfo{device.name,      device.description, device.kind,  device.device_type,
                        device.device_id, device.memory[0],   device.index, device_key(device)};
}

pr::Response engine_failure_response(const kb::EngineError& error) {
  if (error.kind() == kb::EngineErrorKind::Backend)
    return pr::Response{pr::Response::BackendError{error.display()}};
  return pr::Response{pr::Response::Error{error.display()}};
}

// ---- Main loop ----

int Worker::run() {
  for (;;) {
    auto item = requests_.recv().value;
    // Only a reader that stopped abnormally closes the channel: a fault, not a clean end.
    if (!item) return finish(1);
    // A stream writes its own replies until it ends; then the loop goes on as before.
    const auto* begin = std::get_if<pr::Request::StreamBegin>(&item->request.value);
    if (begin != nullptr && loaded_) {
      // The frame goes before the stream starts: its samples must not stay held while it lasts.
      const pr::Request::StreamBegin request = *begin;
      item.reset();
      if (stream(request) != Next::Continue) return finish(1);
      continue;
    }
    const pr::Response reply = std::visit(
        [&](const auto& request) -> pr::Response {
          using T = std::decay_t<decltype(request)>;
          if constexpr (std::is_same_v<T, pr::Request::Hello>) {
            return hello(request);
          } else if constexpr (std::is_same_v<T, pr::Request::Load>) {
            return load(request);
          } else if constexpr (std::is_same_v<T, pr::Request::Run>) {
            if (!loaded_) return pr::Response{pr::Response::Error{"no model loaded"}};
            return batch_run(request, item->samples);
          } else if constexpr (std::is_same_v<T, pr::Request::StreamBegin>) {
            return pr::Response{pr::Response::Error{"no model loaded"}};
          } else {
            return pr::Response{pr::Response::Error{"no active stream"}};
          }
        },
        item->request.value);
    item.reset();
    if (auto written = write(reply); !written) {
      NORU_ERROR(kWorkerLogTarget, "Protocol write failed: {}", written.error().message);
      return finish(1);
    }
  }
}

Status Worker::write(const pr::Response& response) {
  return pr::write_response(protocol_fd_.get(), response);
}

int Worker::finish(int status) {
  loaded_.reset();
  protocol_fd_.reset();
  requests_.reset();
  return status;
}

pr::Response Worker::hello(const pr::Request::Hello& request) {
  // A back end that failed to start is the supervisor's cue to fall back to the CPU.
  if (backend_init_error_) return pr::Response{pr::Response::BackendError{*backend_init_error_}};
  pr::Response::Hello reply;
  if (request.list_devices) {
    std::vector<pr::DeviceInfo> devices;
    for (const auto& device : kb::list_engine_devices())
      devices.push_back(device_info_from_engine(device));
    reply.devices = std::move(devices);
  }
  return pr::Response{std::move(reply)};
}

pr::Response Worker::load(const pr::Request::Load& request) {
  loaded_.reset();
  auto error = [](std::string text) { return pr::Response{pr::Response::Error{std::move(text)}}; };

  std::optional<kb::EngineDevice> device;
  if (const auto* index = std::get_if<pr::DeviceSelector::Index>(&request.device.value)) {
    for (auto& candidate : kb::list_engine_devices()) {
      if (candidate.index == index->index) {
        device = std::move(candidate);
        break;
      }
    }
    if (!device)
      return error(
          fmt::format("No compute device with index {} (see --list-devices)", index->index));
    if (device->device_type == kb::DeviceType::Accel ||
        device->device_type == kb::DeviceType::Unknown)
      return error(
          fmt::format("Device index {} ({}) cannot host a model", index->index, device->kind));
  } else if (const auto* key = std::get_if<pr::DeviceSelector::Key>(&request.device.value)) {
    for (auto& candidate : kb::list_engine_devices()) {
      if (is_accelerated(candidate.device_type) && device_key(candidate) == key->key) {
        device = std::move(candidate);
        break;
      }
    }
    if (!device)
      NORU_WARN(kWorkerLogTarget,
                "Stored transcribe GPU device '{}' is no longer available; using automatic device "
                "selection",
                key->key);
  }

  kb::ModelLoadOptions options;
  options.device = std::move(device);
  options.backend = request.backend;
  auto model = kb::Model::load(request.path, options);
  if (!model) {
    auto text = fmt::format("Failed to load model: {}", model.error().display());
    // The back-end kind lets the supervisor retry on the CPU.
    if (model.error().kind() == kb::EngineErrorKind::Backend)
      return pr::Response{pr::Response::BackendError{std::move(text)}};
    return error(std::move(text));
  }

  kelvano_session_params params;
  kelvano_session_params_init(&params);
  params.draft_model = nullptr;
  params.n_threads = 0;
  kelvano_session* native_session = nullptr;
  if (const auto status = kelvano_session_init(model->native(), &params, &native_session);
      status != KELVANO_OK) {
    return error(fmt::format("Failed to create session: {}",
                             kb::EngineError::from_status(status, "session init").display()));
  }
  kb::EngineSession session(*model, native_session);

  pr::LoadedInfo info;
  const auto resolved = resolved_device(*model);
  info.backend = kb::engine_text(kelvano_model_backend(model->native()));
  info.arch = kb::engine_text(kelvano_model_arch_string(model->native()));
  info.variant = kb::engine_text(kelvano_model_variant_string(model->native()));
  if (resolved) {
    info.device = resolved->description.empty() ? resolved->name : resolved->description;
    info.on_gpu = is_accelerated(resolved->device_type);
  } else {
    info.device = "unknown";
    info.on_gpu = !info.backend.empty() && !utf::equals_ascii_ignoring_case(info.backend, "cpu");
  }
  auto capabilities = model->capabilities();
  if (!capabilities)
    return error(
        fmt::format("Failed to read model capabilities: {}", capabilities.error().display()));
  info.capabilities = capabilities_of(*capabilities);
  info.supports_initial_prompt =
      kelvano_model_supports(model->native(), KELVANO_FEATURE_INITIAL_PROMPT) != 0;
  info.supports_long_form = kelvano_model_supports(model->native(), KELVANO_FEATURE_LONG_FORM) != 0;
  info.supports_vocabulary =
      kelvano_model_supports(model->native(), KELVANO_FEATURE_VOCABULARY) != 0;

  loaded_.emplace(LoadedModel{std::move(session), info});
  return pr::Response{pr::Response::Loaded{std::move(info)}};
}

// ---- Start-up ----

namespace {

int run_worker(const std::vector<std::string>& args, WorkerHooksForTests hooks) {
  // Claim standard output: the protocol keeps the original, and whatever the engine or a
  // library prints through descriptor 1 lands on standard error instead.
  UniqueFd protocol_fd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
  if (!protocol_fd || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    const int code = errno;
    std::fprintf(stderr, "transcribe worker: failed to claim stdout: %s\n",
                 os_error_text(code).c_str());
    return 2;
  }
  // A reply to a supervisor that went away must fail as a write, not kill us.
  ::signal(SIGPIPE, SIG_IGN);

  const char* level_value = std::getenv("NORU_TRANSCRIBE_WORKER_LOG");
  const auto level = worker_log_level(
      level_value == nullptr ? std::nullopt : std::optional<std::string_view>(level_value));
  install_worker_log(level);

  auto [sender, requests] = make_channel<protocol::RequestFrame>();
  auto reader = start_thread(
      default_thread_factory(), kReaderThreadName,
      [sender = std::move(sender),
       on_read = std::move(hooks.on_request_read)](std::stop_token) mutable {
        // NOTE: the fault is logged while this sender still holds the queue open: the main
        // loop exits the process as soon as the queue closes, which would lose the line.
        if (auto what = catch_panic([&] { request_reader_main(sender, on_read); }))
          NORU_ERROR(kWorkerLogTarget, "thread `{}` panicked: {}", kReaderThreadName, *what);
      },
      ThreadOptions{kReaderStackBytes});
  if (!reader) {
    NORU_ERROR(kWorkerLogTarget, "Failed to start the request reader: {}", reader.error().message);
    return 2;
  }
  // Never joined: the reader ends the process itself, or the process ends under it.
  reader->detach();

  kelvano_log_set(&kb::log_bridge, nullptr);
  bool cpu_only = false;
  for (const auto& arg : args) cpu_only = cpu_only || arg == "--cpu-only";
  auto backend_init_error = init_backends(cpu_only);
  if (level >= 4)
    NORU_DEBUG(kWorkerLogTarget, "kelvano allowed backends: {:#x}", kelvano_allowed_backends());

  Worker worker(std::move(protocol_fd), std::move(backend_init_error), std::move(requests));
  return worker.run();
}

}  // namespace

void worker_main(const std::vector<std::string>& args, WorkerHooksForTests hooks) {
  const int status = run_worker(args, std::move(hooks));
  // NOTE: no return through main: the detached reader may still be running, and the static
  // objects it uses (the log among them) must not be destroyed under it. Log lines are
  // already flushed one by one.
  ::_exit(status);
}

}  // namespace noru::engine_supervisor::worker

namespace noru {

void run_transcribe_worker() {
  engine_supervisor::worker::worker_main(engine_supervisor::worker::own_arguments());
}

}  // namespace noru
