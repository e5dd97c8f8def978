#pragma once
// The one-shot commands run without any window: list the compute devices, list the models, or
// transcribe a WAV file once or several times with timings. Results go to `out`, every
// "error: " line to `err`, and the return value is the process's exit status. Runs on the one
// thread that the set-up hook starts for it; it holds no state beyond a call.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio_toolkit/audio/pipeline_audio.h"
#include "audio_toolkit/audio/wav_header.h"
#include "cli/cli.h"
#include "core/clock/clock.h"
#include "core/error/error.h"
#include "engine_supervisor/protocol/records.h"
#include "managers/model/model_info.h"

namespace noru {

// What the runner uses of the application; the set-up hook binds them to the managers, tests
// to fakes. Each call blocks until its work is done.
struct HeadlessPorts {
  // None when no worker could be started.
  std::function<std::optional<std::vector<engine_supervisor::protocol::DeviceInfo>>()> list_devices;
  std::function<std::vector<ModelInfo>()> list_models;
  // The error's message is the text printed after "failed: ". No device index: the persisted
  // accelerator setting decides.
  std::function<Status(const std::string& model_id, std::optional<std::uint64_t> device_index)>
      load_model;
  // None when no model is loaded.
  std::function<std::optional<engine_supervisor::protocol::LoadedInfo>()> loaded_model_info;
  // The transcript's text; `start` is when the run began.
  std::function<Result<std::string>(Clock::time_point start, audio::PipelineSamples samples)>
      transcribe;
  std::function<std::string()> selected_model;  // the settings' `selected_model`
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  const Clock* clock = nullptr;  // times the load and the runs; the system clock when null
};

// The whole job: the device listing, the model listing, then the transcription, each when its
// option is given, stopping at the first failure. Returns 0, 1 or 2.
int run_headless(const CliArgs& args, const HeadlessPorts& ports);

// Runs run_headless and catches what escapes it: "error: headless transcription panicked: {}"
// and status 1. Then calls `unload` (when set), flushes both streams and returns the status,
// with which the caller ends the process.
int run_headless_guarded(const CliArgs& args, const HeadlessPorts& ports,
                         const std::function<void()>& unload);

}  // namespace noru
