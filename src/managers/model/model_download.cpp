// The model manager's downloads: the hub with its attempts, watchdog and mirrors, the language
// detector, and `download_model` by source with its registration.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "catalog/catalog.h"
#include "core/env/env.h"
#include "core/format/format.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "managers/model/download/resumable.h"
#include "managers/model/hub/hub_client.h"
#include "managers/model/hub_cache.h"
#include "managers/model/model_manager.h"
#include "shell/emitter.h"

namespace noru {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The log target that the messages here share with the rest of the model manager.
constexpr std::string_view kTarget = kModelManagerTarget;
constexpr OnPoison kThreadsPoisoned =
    OnPoison::warn(kModelManagerTarget, "Download thread list mutex was poisoned, recovering");

// The attempts are numbered from 1 to this count. The stream table is sized by it, so a larger
// count needs further entries there: entries left out would be zero streams.
constexpr int kHubAttempts = 4;
// The first attempt opens four streams and each later one a single stream, so a connection that
// copes badly with parallel transfers still gets a plain try.
constexpr std::size_t kStreamsByAttempt[kHubAttempts] = {4, 1, 1, 1};
constexpr Clock::duration kWatchdogPeriod = 1s;
// Compared with the time since the last report of progress, not with the length of the whole
// transfer, so a slow but moving download is left alone.
constexpr std::chrono::seconds kStallLimit = 60s;
// How long a cancelled fetch may take to return before its thread is left behind.
constexpr Clock::duration kCancelGrace = 5s;
constexpr std::string_view kDetectorLabel = "the language detector";

// `attempt` counts from 1, so attempt 1 reads entry 0 and gives 4. Callers stay within 1 to
// `kHubAttempts`; nothing here checks the range.
std::size_t streams_for(int attempt) { return kStreamsByAttempt[attempt - 1]; }
// Doubles with each attempt: 2 seconds after the first, 4 after the second and 8 after the third.
// No wait follows the fourth, since the loop has ended by then.
long long back_off_seconds(int attempt) { return 1LL << attempt; }

// The most a direct download may bring: its listed size with a quarter more and a mebibyte,
// so a server cannot fill the disk; none when no size is listed.
std::optional<std::uint64_t> size_limit(const ModelInfo& info) {
  // Zero stands for an unlisted size, not for an empty file.
  if (info.size_mb == 0) return std::nullopt;
  // The mebibyte is added before the quarter. A listed size of 465 gives 466 MiB, a quarter of
  // that is 122,159,104 bytes, and five of those make 610,795,520 bytes, or 582.5 MiB. A mebibyte
  // divides evenly by four, so dividing first loses nothing.
  return (info.size_mb + 1) * 1'048'576ULL / 4 * 5;
}

// What an attempt's fetch thread hands back. Shared with that thread, which may outlive the
// attempt when the fetch ignores its token.
struct FetchSlot {
  // Guards `result`, and is the lock the watchdog gives up while it waits on `done`.
  std::mutex mutex;
  std::condition_variable_any done;
  // Empty until the fetch returns. An empty slot after the grace is how the attempt knows that its
  // thread is still busy.
  std::optional<Result<fs::path>> result;  // under mutex
};

// Builds the fetch used when the manager was given none of its own. The stream count is set on the
// client before it is shared, which is why each attempt makes a new one.
Result<HubFetch> environment_hub_fetch(const shell::AppHandle& app, std::size_t streams) {
  auto client = NORU_TRY(hub::HubClient::from_environment(process_environment()));
  client.set_streams(streams);
  // The returned callable shares ownership of the client, so the client lives as long as the last
  // copy, including one held by a fetch thread that was left behind.
  auto shared = std::make_shared<hub::HubClient>(std::move(client));
  return HubFetch([shared, app](std::string_view repo, std::string_view revision,
                                std::string_view filename,
                                const std::optional<ExpectedFile>& expected, HubProgressSink& sink,
                                const CancellationToken& token) {
    return shared->fetch(app, repo, revision, filename, expected, sink, token);
  });
}

// The payload is the id as a JSON string. The result of the emit is dropped, since a lost event
// does not undo a finished download.
void emit_download_complete(const shell::AppHandle& app, std::string_view id) {
  (void)app.emitter().emit("model-download-complete", json::write_to_text([&](json::Sink& out) {
                             json::write_value(out, std::string(id));
                           }));
}

// A detector is of use only where the model cannot tell languages apart by itself and has at least
// two to choose from. Regional forms count once: "en" and "en-US" give one base and no detector,
// "en" and "de" give two. An empty list needs none.
bool needs_detector(const ModelInfo& info) {
  if (info.supports_language_detection) return false;
  std::set<std::string> bases;
  for (const auto& code : info.supported_languages) bases.insert(base_language_code(code));
  return bases.size() >= 2;
}

}  // namespace

// Gives one source, at base/repository/revision/filename, carrying the digest and size that the
// mirror transfer is handed. The parts are joined as they stand, without escaping.
std::vector<MirrorSource> mirror_sources_for_file(std::string_view mirror_base,
                                                  std::string_view repo_id,
                                                  std::string_view revision,
                                                  std::string_view filename,
                                                  std::string_view sha256, std::uint64_t size) {
  return {MirrorSource{fmt::format("{}/{}/{}/{}", mirror_base, repo_id, revision, filename),
                       std::string(sha256), size}};
}

std::string base_language_code(std::string_view code) {
  // Cuts at the first hyphen or underscore, so "zh-Hant" becomes "zh" and "pt_BR" becomes "pt".
  // Without a separator the search gives npos and the whole code is kept.
  const std::string base(code.substr(0, code.find_first_of("-_")));
  // Some languages go by two codes. Mapping one onto the other makes "iw" and "he" count as one
  // language. The comparison is case-sensitive and comes after the cut, so "no-NO" also becomes
  // "nb".
  if (base == "no") return "nb";
  if (base == "tl") return "fil";
  if (base == "iw") return "he";
  if (base == "jw") return "jv";
  return base;
}

// Stops all downloads and waits for their threads. The tokens are cancelled before the joins; in
// the other order the manager would wait for whole transfers to run their course.
ModelManager::~ModelManager() {
  tokens_.with(
      [](TokenMap& tokens) {
        for (auto& entry : tokens) entry.second.cancel();
      },
      OnPoison::recover());
  // Joined outside the lock: a finishing download starts no thread, but it may look.
  std::vector<DownloadThread> threads = download_threads_.with(
      [](auto& list) { return std::exchange(list, {}); }, OnPoison::recover());
  // NOTE: a download's thread may hold the application's last handle, so the manager can end
  // on that thread, which is then finishing: it is let go rather than joined by itself.
  for (auto& t : threads)
    if (t.mark->id.load() == std::this_thread::get_id()) t.thread.detach();
  // Joins the remaining threads while the members that their bodies may use still exist.
  threads.clear();
}

// Runs `body` on a thread that the manager keeps until it is done. Each call also clears out the
// threads that finished earlier, so the list does not grow with every download. When the thread
// cannot start, the error returns before the list is touched.
Status ModelManager::start_download_thread(std::string name, std::function<void()> body) {
  // Shared by the thread and its list entry, so either may go first: the thread writes the id and
  // the done flag, the manager reads them.
  auto mark = std::make_shared<DownloadThread::Mark>();
  auto thread = NORU_TRY(
      start_thread(*threads_, std::move(name), [body = std::move(body), mark](std::stop_token) {
        // Stored before the body runs, because the body may drop the last handle to the manager,
        // whose destructor must then recognise this very thread.
        mark->id.store(std::this_thread::get_id());
        body();
        // Set last, so joining a thread that carries this flag waits only for its final few
        // instructions.
        mark->is_done.store(true);
      }));
  std::vector<DownloadThread> finished;
  download_threads_.with(
      [&](std::vector<DownloadThread>& list) {
        // Running threads move to the front and `split` points at the first finished one. With
        // done, running, done, the running thread ends up first and the other two are moved out.
        const auto split =
            std::stable_partition(list.begin(), list.end(),
                                  [](const DownloadThread& t) { return !t.mark->is_done.load(); });
        std::move(split, list.end(), std::back_inserter(finished));
        list.erase(split, list.end());
        list.push_back({std::move(mark), std::move(thread)});
      },
      kThreadsPoisoned);
  return {};  // `finished` joins here, outside the lock
}

// Tries the hub up to four times, then each mirror in turn, and blocks until one of them brings
// the file, the caller cancels or all have failed. Cancellation is an outcome, not an error. A hub
// success leaves the file wherever the fetch puts it; a mirror success leaves it in the models
// folder.
Result<DownloadOutcome> ModelManager::download_from_hub(const HubDownloadRequest& request,
                                                        const CancellationToken& token) {
  Clock& clock = app_.clock();
  NORU_INFO(kTarget, "Downloading {} from {}@{} ({})", request.label, request.repo_id,
            request.revision, request.filename);
  int attempt = 1;
  std::string last_error;
  for (;;) {
    const std::size_t streams = streams_for(attempt);
    NORU_INFO(kTarget, "HF download attempt {}/{} for {} using {} concurrent stream(s)", attempt,
              kHubAttempts, request.label, streams);
    // A fetch handed in with the manager's options takes precedence over one built from the
    // environment.
    auto made = hub_fetch_ ? hub_fetch_(streams) : environment_hub_fetch(app_, streams);
    // A client that cannot be made ends the download at once, without further attempts or mirrors.
    if (!made)
      return fail(ErrorKind::Unavailable, "Failed to init Hugging Face API: {}",
                  made.error().message);

    // A fresh state for each attempt, so the stall rule does not measure from a report made by the
    // attempt before.
    auto progress =
        std::make_shared<Guarded<HubProgressState>>(HubProgressState::started_at(clock.now()));
    HubProgressSink sink(app_, request.progress, progress);
    // The watchdog cancels this child and leaves the caller's token alone. That is how a stall and
    // a cancellation by the user are told apart further down.
    const CancellationToken child = token.child();
    auto slot = std::make_shared<FetchSlot>();
    // The fetch thread owns copies of all it reads: it may be left behind after the grace.
    auto shared_sink = std::make_shared<HubProgressSink>(sink);
    auto fetch_thread =
        start_thread(*threads_, "hub-fetch",
                     [slot, shared_sink, child, fetch = std::move(*made), repo = request.repo_id,
                      revision = request.revision, filename = request.filename,
                      expected = request.expected](std::stop_token) {
                       // The fetch runs without the lock, which is taken only to hand over the
                       // result. Held any longer, it would keep the watchdog from waking for its
                       // ticks.
                       auto got = fetch(repo, revision, filename, expected, *shared_sink, child);
                       std::lock_guard lock(slot->mutex);
                       slot->result.emplace(std::move(got));
                       slot->done.notify_all();
                     });
    if (!fetch_thread) return tl::unexpected(std::move(fetch_thread.error()));

    // The watchdog: once a second a progress refresh, and the stall rule on the last report.
    bool is_finished = false;
    {
      std::unique_lock lock(slot->mutex);
      // Testing the slot itself covers both a wake-up without cause and a result that arrived
      // before the wait began.
      const auto has_result = [&] { return slot->result.has_value(); };
      Clock::time_point tick = clock.now() + kWatchdogPeriod;
      for (;;) {
        // Ready means a result is in the slot, Stopped that the child token fired, which a cancel
        // by the caller also causes. Any other answer is the tick running out, and the loop goes
        // on to its checks.
        const WaitResult waited = child.wait_until(clock, lock, slot->done, tick, has_result);
        if (waited == WaitResult::Ready) break;
        if (waited == WaitResult::Stopped) break;
        // Released while progress goes out, so the fetch thread can hand over its result in the
        // meantime.
        lock.unlock();
        (void)sink.emit_periodic();
        const auto last = sink.last_progress();
        // Until there is a first report `last` is empty and the rule stays silent. The limit
        // itself still passes: 60 seconds of silence is allowed, anything beyond is a stall.
        const bool is_stalled = last && clock.now() - *last > kStallLimit;
        // Taken again before the loop is left or waits once more, since the slot is read below
        // under this lock.
        lock.lock();
        if (is_stalled) {
          child.cancel();
          break;
        }
        // Counted from the previous tick and not from now, so time spent on the checks does not
        // stretch the period.
        tick += kWatchdogPeriod;
      }
      // The empty stop token is deliberate: the child has already fired, and waiting on it would
      // end the grace at once.
      if (!has_result()) {
        // The token fired: a few more seconds for the fetch to notice.
        clock.wait_until(lock, slot->done, clock.now() + kCancelGrace, std::stop_token{},
                         has_result);
      }
      is_finished = has_result();
    }
    // NOTE: a fetch that ignores its token past the grace is left to end on its own; it only
    // touches what it owns.
    if (is_finished) fetch_thread->join();
    else fetch_thread->detach();

    // Stays empty when the fetch thread was left behind, which is treated below like a cancelled
    // fetch.
    std::optional<Result<fs::path>> outcome;
    if (is_finished) {
      std::lock_guard lock(slot->mutex);
      outcome = std::move(slot->result);
    }
    // A file that arrived whole counts as complete even if the token fired meanwhile. The path is
    // not passed on; callers look the file up again.
    if (outcome && outcome->has_value()) return DownloadOutcome::Complete;

    // True for a fetch that reported its cancellation and for one that never came back. Which
    // token was the cause is settled next.
    const bool is_cancel = !outcome || outcome->error().kind == ErrorKind::Cancelled;
    const int next = attempt + 1;
    if (is_cancel) {
      // If the caller's own token did not fire, the watchdog's did, and this is a stall.
      if (token.is_cancelled()) {
        NORU_INFO(kTarget, "HF download cancelled for: {}", request.label);
        return DownloadOutcome::Cancelled;
      }
      last_error = fmt::format("transfer stalled: no progress for {}s", kStallLimit.count());
      // A stall is retried only when several streams were in use. A first attempt stalling on four
      // streams leads to a second on one; if that stalls too, the loop ends after two attempts and
      // the mirrors get their turn.
      if (streams > 1 && attempt <= 3) {
        NORU_WARN(kTarget,
                  "HF download attempt {}/{} stalled for {} using {} concurrent stream(s); "
                  "retrying with {} stream(s) in {}s",
                  attempt, kHubAttempts, request.label, streams, streams_for(next),
                  back_off_seconds(attempt));
      } else {
        break;
      }
    } else {
      last_error = outcome->error().message;
      // Other errors use up all the attempts. Four failures in a row therefore wait 2, 4 and 8
      // seconds, 14 in all, before the mirrors.
      if (attempt < kHubAttempts) {
        NORU_WARN(kTarget,
                  "HF download attempt {}/{} failed for {} using {} concurrent stream(s): {}; "
                  "retrying with {} stream(s) in {}s",
                  attempt, kHubAttempts, request.label, streams, last_error, streams_for(next),
                  back_off_seconds(attempt));
      } else {
        break;
      }
    }
    // Returns true as soon as the caller's token fires, so a cancel does not have to sit out the
    // wait.
    if (token.sleep_for(clock, std::chrono::seconds(back_off_seconds(attempt)))) {
      NORU_INFO(kTarget, "HF download cancelled for: {}", request.label);
      return DownloadOutcome::Cancelled;
    }
    attempt = next;
  }

  // `attempt` is the number of attempts actually made here, which after a stall can be fewer than
  // `kHubAttempts`.
  NORU_ERROR(kTarget, "HF download failed for {} after {} attempt(s): {}", request.label, attempt,
             last_error);
  if (request.mirrors.empty())
    return fail(ErrorKind::Unavailable, "Hugging Face download failed after {} attempt(s): {}",
                attempt, last_error);

  // Mirrors are tried in the order given. The first that works ends the search, and a failing one
  // is only logged.
  for (const auto& mirror : request.mirrors) {
    NORU_INFO(kTarget, "Falling back to mirror for {}: {}", request.label, mirror.url);
    // Wrapped in a lambda so that an early return, including the one inside `NORU_TRY`, gives up
    // on this mirror alone and not on the whole download.
    const auto tried = [&]() -> Result<DownloadOutcome> {
      std::error_code ec;
      fs::create_directories(models_dir_, ec);
      if (ec) return fail(ErrorKind::Io, "{}", ec.message());
      const fs::path destination = models_dir_ / request.filename;
      // The transfer writes beside the destination and is renamed at the end, so the final name
      // never stands for a half-written file.
      const fs::path partial = models_dir_ / fmt::format("{}.partial", request.filename);
      // A model file already in place is accepted as it is and the mirror is not contacted.
      if (is_present_model_file(destination)) return DownloadOutcome::Complete;
      const auto got = NORU_TRY(download_resumable(
          app_, request.progress, {mirror.url, partial, mirror.size, mirror.sha256}, token));
      if (got == DownloadOutcome::Cancelled) return got;
      fs::rename(partial, destination, ec);
      if (ec) return fail(ErrorKind::Io, "{}", ec.message());
      NORU_INFO(kTarget, "Mirror download of {} completed and verified ({})", request.filename,
                destination.string());
      return got;
    }();
    // A cancel applies to the whole download, so the remaining mirrors are not tried.
    if (tried && *tried == DownloadOutcome::Cancelled) {
      NORU_INFO(kTarget, "Mirror download cancelled for: {}", request.label);
      return DownloadOutcome::Cancelled;
    }
    if (tried) return DownloadOutcome::Complete;
    NORU_WARN(kTarget, "Mirror download failed for {} from {}: {}", request.label, mirror.url,
              tried.error().message);
  }
  return fail(ErrorKind::Unavailable, "Download failed from Hugging Face ({}) and {} mirror(s)",
              last_error, request.mirrors.size());
}

// Fetches the shared detector file for whichever model download asks for it. It reports progress
// under the caller's context and stops on the caller's token.
Result<DownloadOutcome> ModelManager::download_language_detector(
    const DownloadProgressContext& progress, const CancellationToken& token) {
  const auto& entry = language_detector_entry();
  if (!entry) return fail(ErrorKind::NotFound, "The catalog names no language detector");
  // One caller fetches the detector at a time and the lock is held until return. A cancel while
  // waiting for it gives no lock, hence the Cancelled outcome.
  const auto held = detector_lock_.acquire(token);
  if (!held) return DownloadOutcome::Cancelled;
  // Checked after the lock is held: another download may have brought the file while this one
  // waited.
  if (language_detector_path()) return DownloadOutcome::Complete;
  // An override or catalog listing comes first, the detector entry's own digest and size second.
  // The hub and the mirror are given the same values.
  const ExpectedFile expected = expected_catalog_file(entry->repository, entry->filename)
                                    .value_or(ExpectedFile{entry->sha256, entry->size});
  const HubDownloadRequest request{
      progress,
      mirror_sources_for_file(mirror_base_, entry->repository, entry->revision, entry->filename,
                              expected.sha256, expected.size),
      std::string(kDetectorLabel),
      entry->repository,
      entry->revision,
      entry->filename,
      expected};
  return download_from_hub(request, token);
}

// Blocks until the model is on disk or the download has ended. A cancelled download returns
// success but sends no completion event, so callers cannot take the status alone as proof of a
// file. Between registration and completion every return passes through the guard, which clears
// the flag and gives the id free.
Status ModelManager::download_model(std::string_view id) {
  // A copy of the registry entry; changes made to the entry during the download do not show in it.
  const auto info = get_model_info(id);
  if (!info) return fail(ErrorKind::NotFound, "Model not found: {}", id);
  if (info->source.is_local()) return fail(ErrorKind::InvalidInput, "No download source for model");

  // Undoes the registration unless the download completed.
  struct DownloadGuard {
    ModelManager& manager;
    std::string model_id;
    bool completed = false;
    ~DownloadGuard() {
      if (completed) return;
      manager.update_model(model_id, [](ModelInfo& m) { m.is_downloading = false; });
      manager.end_download(model_id);
    }
  };
  // The token is claimed before the flag is set. If the id is already registered this returns
  // early and leaves the running download's entry untouched.
  const auto register_download = [&]() -> Result<CancellationToken> {
    auto token = NORU_TRY(begin_download(id));
    update_model(id, [](ModelInfo& m) { m.is_downloading = true; });
    return token;
  };

  if (const auto* hub = info->source.hugging_face()) {
    // Either place will do: the hub cache, or the models folder where mirror downloads end up.
    const bool is_present = find_cached_hub_file(hub->repo_id, hub->revision, info->filename) ||
                            is_present_model_file(models_dir_ / info->filename);
    const auto& detector = language_detector_entry();
    const bool wants_detector =
        !is_present && needs_detector(*info) && detector && !language_detector_path();
    // Nothing to fetch, so no token is registered, but the completion event is still sent for
    // whoever is waiting on it.
    if (is_present) {
      update_download_status();
      emit_download_complete(app_, id);
      return {};
    }
    auto registered = register_download();
    if (!registered) return fail(ErrorKind::AlreadyExists, "{}", registered.error().message);
    const CancellationToken token = *registered;
    // Built only once registration succeeded. Earlier, a refused second call would end the first
    // call's download on its way out.
    DownloadGuard guard{*this, std::string(id)};

    const std::optional<ExpectedFile> expected =
        expected_catalog_file(hub->repo_id, info->filename);
    // What the detector has already contributed, used as the starting point of the model's own
    // progress.
    std::uint64_t base_bytes = 0;
    if (wants_detector) {
      // The listed byte size where there is one, otherwise an estimate from whole mebibytes.
      const std::uint64_t model_bytes = expected ? expected->size : info->size_mb * 1'048'576ULL;
      const std::uint64_t detector_bytes =
          expected_catalog_file(detector->repository, detector->filename)
              .value_or(ExpectedFile{detector->sha256, detector->size})
              .size;
      // The detector reports against the sum of both files. With a model of 1000 bytes and a
      // detector of 50 it is given a total of 1050 and a start of 0, and the model's request then
      // starts at 50.
      const DownloadProgressContext pre{model_bytes + detector_bytes, std::string(id), 0};
      const auto got = download_language_detector(pre, token);
      // A missing detector does not stop the model: the failure is logged and the start stays at
      // 0.
      if (!got) {
        NORU_WARN(kTarget, "Language detector download failed; continuing with {}: {}", id,
                  format::with_causes(got.error()));
      } else if (*got == DownloadOutcome::Cancelled) {
        NORU_INFO(kTarget, "HF download cancelled for: {}", id);
        return {};
      } else {
        base_bytes = detector_bytes;
      }
    }

    std::vector<MirrorSource> mirrors;
    for (const auto& model : catalog().models) {
      if (model.role != "asr") continue;
      const CatalogFile* own = model.default_file();
      // A model without a default file, or whose default file lies in a subfolder, gets no mirror.
      if (!own || own->filename.find('/') != std::string::npos) continue;
      for (const auto& entry : model.files) {
        const CatalogFile& file = entry.second;
        // Hub ids are matched as repository and filename joined by a slash, so only the exact file
        // asked for is given a mirror.
        if (fmt::format("{}/{}", model.repository, file.filename) != id) continue;
        const ExpectedFile mirrored = expected.value_or(ExpectedFile{file.sha256, file.size});
        mirrors = mirror_sources_for_file(mirror_base_, model.repository, model.revision,
                                          file.filename, mirrored.sha256, mirrored.size);
        break;
      }
      // The inner break leaves only the files of one model; this one ends the search.
      if (!mirrors.empty()) break;
    }
    const HubDownloadRequest request{{std::nullopt, std::string(id), base_bytes},
                                     std::move(mirrors),
                                     std::string(id),
                                     hub->repo_id,
                                     hub->revision,
                                     info->filename,
                                     expected};
    const auto got = NORU_TRY(download_from_hub(request, token));
    if (got == DownloadOutcome::Cancelled) return {};
    // From here the guard does nothing, and the steps below close the download themselves.
    guard.completed = true;
    // The token leaves first, so the refresh sees the download as over.
    end_download(id);
    update_download_status();
    emit_download_complete(app_, id);
    NORU_INFO(kTarget, "HF model {} downloaded", id);
    return {};
  }

  // Not null here: local sources and hub sources have both returned above, and a direct download
  // is the one kind left.
  const auto* url = info->source.url();
  const fs::path model_path = models_dir_ / info->filename;
  const fs::path partial = models_dir_ / fmt::format("{}.partial", info->filename);
  if (is_present_model_file(model_path)) {
    std::error_code ec;
    // `get_model_path` refuses a direct download with a partial file beside it, so a leftover has
    // to go before the model counts as usable.
    fs::remove(partial, ec);
    update_download_status();
    return {};
  }
  auto registered = register_download();
  if (!registered) return fail(ErrorKind::AlreadyExists, "{}", registered.error().message);
  const CancellationToken token = *registered;
  DownloadGuard guard{*this, std::string(id)};
  std::error_code ec;
  fs::create_directories(models_dir_, ec);
  // The listed size is in whole mebibytes and cannot serve as an exact size, so that field stays
  // empty and the size only sets an upper limit.
  const auto got = NORU_TRY(
      download_resumable(app_, {std::nullopt, std::string(id), 0},
                         {url->url, partial, std::nullopt, url->sha256, size_limit(*info)}, token));
  if (got == DownloadOutcome::Cancelled) {
    NORU_INFO(kTarget, "Download cancelled for: {}", id);
    return {};
  }
  fs::rename(partial, model_path, ec);
  // The guard is still armed here, so a failed rename also clears the flag and releases the id.
  if (ec) return fail(ErrorKind::Io, "{}", ec.message());
  guard.completed = true;
  // The outcome is known, so the entry is set directly. The partial size is zero because that file
  // has just been renamed.
  update_model(id, [](ModelInfo& m) {
    m.is_downloaded = true;
    m.is_downloading = false;
    m.partial_size = 0;
  });
  end_download(id);
  emit_download_complete(app_, id);
  NORU_INFO(kTarget, "Successfully downloaded model {} to {}", id, model_path.string());
  return {};
}

}  // namespace noru
