#pragma once
// The model-hub client: fetches one file of a hub repository into the shared hub cache
// (`models--org--name/{blobs,snapshots,refs}`) with a ranged metadata request, an exclusive
// lock on the blob, a resumable partial file filled by parallel ranged chunks, and the
// snapshot link and ref that other tools read. What the hub answers is outside input: names
// from its headers become paths only as plain components, and the access token goes only to
// the configured endpoint.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "config/app_config.h"
#include "core/clock/clock.h"
#include "core/error/error.h"
#include "core/http/http.h"
#include "managers/model/cancellation.h"
#include "managers/model/progress.h"
#include "shell/app_handle.h"

namespace noru {

class Environment;

namespace hub {

inline constexpr std::uint64_t kChunkSize = 10'000'000;
inline constexpr std::string_view kDefaultEndpoint = config::kApplicationConfig.models.hub_endpoint;
inline constexpr int kLockRetries = 5;  // after the first try, one second apart
inline constexpr unsigned kChunkRetries = 5;

// The message of the cancelled fetch error (kind Cancelled).
inline constexpr std::string_view kCancelledText = "Download cancelled";

// Where the client works, as the environment gives it.
struct HubClientSettings {
  std::filesystem::path cache_root;  // `$HF_HOME/hub` or `<profile>/.cache/huggingface/hub`
  std::string endpoint;              // without a trailing "/"
  std::optional<std::string> token;  // the stored access token, sent as a bearer
};

// From HF_HOME, the profile folder, HF_ENDPOINT and the token file beside the cache
// (`$HF_HOME/token` or `<profile>/.cache/huggingface/token`, trimmed; empty or absent: none).
// Fails without HF_HOME and a profile folder, when the token file cannot be read, and when the
// token cannot be sent as a header value.
Result<HubClientSettings> hub_client_settings(const std::optional<std::string>& hf_home,
                                              const std::optional<std::filesystem::path>& profile,
                                              const std::optional<std::string>& hf_endpoint);

// The pause before retrying a chunk after `failures` failures: 300 ms + failures² ms + the
// jitter (0 to 500 ms), at most 10 s. Pure.
std::chrono::milliseconds chunk_retry_pause(unsigned failures, unsigned jitter_ms);

// "scheme://host:port" of an http(s) address, lower-cased, with the scheme's default port
// filled in; none when it is not one. The access token goes only where this equals the
// endpoint's.
std::optional<std::string> url_origin(std::string_view url);

// What tests replace.
struct HubClientSeams {
  http::Client* http = nullptr;  // none: the process's shared client
  Clock* clock = nullptr;        // lock retries and chunk back-off; none: the HTTP client's
  // Makes the snapshot link; an error makes the fetch move the blob there instead.
  std::function<std::error_code(const std::filesystem::path& target,
                                const std::filesystem::path& link)>
      create_symlink;
  // The chunk retry pause; none: chunk_retry_pause with a random jitter.
  std::function<Clock::duration(unsigned failures)> retry_pause;
};

// One client per hub attempt. Use from one thread at a time; the fetch blocks it (the
// download's own thread, never a runtime worker).
class HubClient {
 public:
  explicit HubClient(HubClientSettings settings, HubClientSeams seams = {});
  // Settings from `env` (HF_HOME, the profile folder, HF_ENDPOINT); the error is the text that
  // "Failed to init Hugging Face API: {}" carries.
  static Result<HubClient> from_environment(const Environment& env, HubClientSeams seams = {});

  void set_streams(std::size_t streams) { streams_ = streams < 1 ? 1 : streams; }
  std::size_t streams() const { return streams_; }
  const HubClientSettings& settings() const { return settings_; }

  // Fetches `filename` of `repo_id` at `revision` into the cache and answers its snapshot
  // entry's path. Reports the file through `sink` (init, an update per piece received,
  // finish). With `expected` (a catalog file) a size the hub claims otherwise is refused
  // before any transfer, and the finished partial file is verified against the digest as
  // verify_download does; a 64-hex entity tag must then be that digest too. Without it, a
  // 64-hex tag is checked against the finished partial file. Either check runs on `app`'s
  // blocking pool, with the verification events of the sink's model id. The cache is written
  // only inside the repository's own folder: a folder that resolves elsewhere, or a link (or
  // anything but a plain file) where the lock, partial or ref file goes, is refused. Every
  // failure is a hub error whose message is the text the user sees; `kCancelledText` (kind
  // Cancelled) when `token` stopped it. A failed or cancelled transfer keeps the partial file
  // for a resume.
  Result<std::filesystem::path> fetch(const shell::AppHandle& app, std::string_view repo_id,
                                      std::string_view revision, std::string_view filename,
                                      const std::optional<ExpectedFile>& expected,
                                      HubProgressSink& sink, const CancellationToken& token);

 private:
  HubClientSettings settings_;
  HubClientSeams seams_;
  std::size_t streams_ = 1;
};

}  // namespace hub
}  // namespace noru
