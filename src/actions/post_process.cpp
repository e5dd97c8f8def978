/*
 * Runs a transcript through the post-processing provider under a time limit and falls back to the
 * original text when that yields nothing usable. The provider call runs on the calling thread; a
 * second thread sleeps for the limit and requests a stop if it runs out. The caller's stop and the
 * limit meet in one stop source, and the limit's thread is joined before the outcome is judged.
 */
#include "actions/post_process.h"

#include <atomic>

#include "core/format/format.h"
#include "core/log/log.h"
#include "core/unicode/unicode.h"
#include "settings/settings_store.h"

namespace noru {

PostProcessOutput post_process_with_timeout(const shell::AppHandle& app, std::string transcript,
                                            bool post_process, std::stop_token stop) {
  return post_process_with_timeout(app, std::move(transcript), post_process, std::move(stop),
                                   PostProcessStep{});
}

PostProcessOutput post_process_with_timeout(const shell::AppHandle& app, std::string transcript,
                                            bool post_process, std::stop_token stop,
                                            const PostProcessStep& step) {
  const AppSettings settings = load_or_create_app_settings(app);
  PostProcessOutput out{.text = std::move(transcript)};
  if (!post_process) return out;

  // The provider call runs here; the limit's own thread abandons it when the time is up.
  std::stop_source abandon;
  // Passes the caller's stop on to the provider call; if a stop was already requested, the
  // callback runs at once.
  std::stop_callback forward(stop, [&abandon] { abandon.request_stop(); });
  std::atomic<bool> is_overdue = false;
  Clock& clock = app.clock();
  auto limit = start_thread(*step.threads, "post-process-limit",
                            [&clock, &abandon, &is_overdue, &step](std::stop_token own) {
                              // A sleep cut short means the call ended first, so nothing is
                              // marked. The flag is set before the stop is requested, so a call
                              // that ends because of that stop finds it set.
                              if (clock.sleep_for(step.limit, own)) return;
                              is_overdue = true;
                              abandon.request_stop();
                            });
  if (!limit) {
    NORU_WARN(kPostProcessTarget,
              "Post-processing could not time its request ({}); pasting the original "
              "transcription",
              limit.error().message);
    out.post_process_failed = true;
    return out;
  }
  const PostProcessOutcome outcome =
      step.transcribe(settings, out.text, ProviderCall{.stop = abandon.get_token()});
  *limit = Thread();  // stops and joins the limit's thread

  // Comes after the join, so the flag can no longer change. A result that arrives after the limit
  // is discarded.
  if (is_overdue) {
    NORU_WARN(kPostProcessTarget,
              "Post-processing timed out after {}; pasting the original transcription",
              format::duration_compact(step.limit));
    out.post_process_failed = true;
    return out;
  }
  // The caller's own stop also keeps the original text, but is not logged as a timeout.
  if (stop.stop_requested()) {
    out.post_process_failed = true;
    return out;
  }
  switch (outcome.kind) {
    case PostProcessOutcome::Kind::NothingToProcess: return out;
    case PostProcessOutcome::Kind::Failed: out.post_process_failed = true; return out;
    case PostProcessOutcome::Kind::Processed: break;
  }
  if (unicode::trim_white_space(outcome.text).empty()) {
    NORU_WARN(kPostProcessTarget,
              "Post-processing returned an empty response. Falling back to original "
              "transcription.");
    out.post_process_failed = true;
    return out;
  }
  out.text = outcome.text;
  out.post_processed_text = outcome.text;
  // The prompt is recorded only for a successful result, and stays unset when no prompt has the
  // selected id.
  if (const auto& id = settings.post_process_selected_prompt_id) {
    for (const LLMPrompt& prompt : settings.post_process_prompts) {
      if (prompt.id == *id) {
        out.post_process_prompt = prompt.prompt;
        break;
      }
    }
  }
  return out;
}

}  // namespace noru
