/*
 * Decodes a media file, stores its samples under a free name, inserts a history row and then
 * enqueues the job. Each step returns early when it fails, and a failed insert takes the stored
 * recording away again, so a job is queued only once its row and its file exist. A name is claimed
 * by a look at the folder and then by a move that refuses to overwrite, because another import can
 * take the name between the two.
 */
#include "managers/transcription_jobs/media_import.h"

#include <chrono>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "audio_toolkit/audio/decode/decode.h"
#include "audio_toolkit/audio/utils.h"
#include "core/files/rename.h"
#include "core/log/log.h"

namespace noru {
namespace {

namespace fs = std::filesystem;

// Far beyond any clash of two imports in one millisecond: a folder this full is broken.
constexpr int kMaxNameAttempts = 10'000;

// symlink_status looks at the link itself, so a dangling symlink also counts as taken.
bool is_taken(const fs::path& path) {
  std::error_code ec;
  // A folder that cannot be looked into takes no name: writing there fails with its reason.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Only the type of `unit` matters. The cast drops the remainder: 1'700'000'000'123 ms gives
// 1'700'000'000 in seconds.
std::int64_t unix_time(const shell::AppHandle& app, auto unit) {
  const auto since = app.clock().wall_now().time_since_epoch();
  return std::chrono::duration_cast<decltype(unit)>(since).count();
}

// The recording's final name, written through its ".partial" and moved into place without
// replacing anything: another import that chose the same name keeps its file.
Result<std::string> store_recording(const fs::path& dir, const std::string& stem,
                                    const std::vector<float>& samples,
                                    const MediaImportSeams& seams) {
  for (int suffix = 0; suffix < kMaxNameAttempts; ++suffix) {
    std::string name = suffix == 0 ? stem + ".wav" : fmt::format("{}-{}.wav", stem, suffix);
    const fs::path wav = dir / name;
    const fs::path partial = dir / (name + ".partial");
    // An import that is still writing has only its ".partial", so both names have to be free.
    if (is_taken(wav) || is_taken(partial)) continue;
    if (Status saved = save_wav_file(partial, samples); !saved) {
      if (saved.error().kind == ErrorKind::AlreadyExists) continue;  // not ours to remove
      remove_file_logged(partial);
      return tl::unexpected(std::move(saved.error()));
    }
    Status moved = seams.rename_file ? seams.rename_file(partial, wav)
                                     : rename_without_replacing(partial, wav);
    if (moved) return name;
    // When the name was lost to another import, the samples are written again under the next
    // suffix.
    remove_file_logged(partial);
    if (moved.error().kind != ErrorKind::AlreadyExists) return tl::unexpected(moved.error());
  }
  return fail(ErrorKind::Unavailable, "No free recording name for {}", stem);
}

}  // namespace

std::string media_source_name(const fs::path& path) {
  std::string last;
  for (const fs::path& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    // ".." cancels the name before it: "a/../b.ogg" ends as "b.ogg", while "a/.." ends empty and
    // falls back to the whole path.
    last = part == ".." ? std::string() : part.string();
  }
  return last.empty() ? path.string() : last;
}

void remove_file_logged(const fs::path& path) {
  std::error_code ec;
  // fs::remove returns false with a clear error code when there was no file, so that case returns
  // quietly too.
  if (fs::remove(path, ec) || !ec || ec == std::errc::no_such_file_or_directory) return;
  NORU_ERROR(kTranscriptionJobsTarget, "Failed to remove {}: {}", path.string(),
             os_error_text(ec.value(), OsErrorForm::WithNumber));
}

Result<HistoryEntry> import_media_file(const shell::AppHandle& app, std::string_view path,
                                       BackgroundTranscriptionQueue& jobs,
                                       const MediaImportSeams& seams) {
  const fs::path media(path);
  std::vector<float> samples = NORU_TRY(decode::decode_audio_file(media));
  if (samples.empty()) return fail(ErrorKind::InvalidInput, "The file has no audio");
  const HistoryManager& history = app.state<HistoryManager>();

  const std::string stem = fmt::format("noru-file-{}", unix_time(app, std::chrono::milliseconds()));
  std::string file_name = NORU_TRY(store_recording(history.recordings_dir(), stem, samples, seams));
  samples = {};

  HistoryEntry entry;
  // Copied, not moved: the name is needed again to remove the recording if the insert fails.
  entry.file_name = file_name;
  entry.timestamp = unix_time(app, std::chrono::seconds());
  entry.source_name = media_source_name(media);
  auto stored = history.insert_entry(std::move(entry));
  if (!stored) {
    remove_file_logged(history.recordings_dir() / file_name);
    return tl::unexpected(std::move(stored.error()));
  }
  NORU_INFO(kTranscriptionJobsTarget, "Queued file transcription for history entry {}", stored->id);
  jobs.enqueue(stored->id, false);
  return stored;
}

}  // namespace noru
