#pragma once
// A dictation's or a job's language-model post-processing step, with its time limit: the one
// way a finished transcript reaches the language model. Log target noru_app_lib::actions.
// Safe from any thread; it blocks the calling thread while the provider is asked.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "core/thread/thread.h"
#include "llm_client/post_processing.h"
#include "managers/transcription_jobs/transcription_job.h"
#include "settings/settings.h"
#include "shell/app_handle.h"

namespace noru {

// The whole post-processing gets this long; then the transcript goes on.
inline constexpr std::chrono::seconds kPostProcessLimit{60};

// `post_process` false passes `transcript` through. A stop request abandons the request and
// answers the transcript as failed.
PostProcessOutput post_process_with_timeout(const shell::AppHandle& app, std::string transcript,
                                            bool post_process, std::stop_token stop = {});

// What the step runs; the defaults are the program's, tests hand their own.
struct PostProcessStep {
  // Blocks until done or `call.stop` is requested.
  std::function<PostProcessOutcome(const AppSettings& settings, const std::string& transcript,
                                   const ProviderCall& call)>
      transcribe =
          [](const AppSettings& settings, const std::string& transcript, const ProviderCall& call) {
            return post_process_transcription(settings, transcript, call);
          };
  Clock::duration limit = kPostProcessLimit;  // measured on the application's clock
  ThreadFactory* threads = &default_thread_factory();
};
PostProcessOutput post_process_with_timeout(const shell::AppHandle& app, std::string transcript,
                                            bool post_process, std::stop_token stop,
                                            const PostProcessStep& step);

}  // namespace noru
