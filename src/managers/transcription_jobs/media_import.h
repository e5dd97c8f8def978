#pragma once
// Adding an audio or video file to the history: its audio as a new 16 kHz recording beside
// the others, a history entry for it, and its transcription queued. Safe from any thread;
// imports that overlap each get their own recording and entry.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "managers/history/history_manager.h"
#include "managers/transcription_jobs/background_queue.h"
#include "shell/app_handle.h"

namespace noru {

// What an import does to the file system that a test may make fail.
struct MediaImportSeams {
  // Moves the finished recording to its name, never over another file; empty:
  // rename_without_replacing (an existing name is ErrorKind::AlreadyExists).
  std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)>
      rename_file;
};

// Decodes `path`, stores the audio as "noru-file-<UTC ms>.wav" (with "-1", "-2", ... before
// ".wav" while that name or its ".wav.partial" is taken) through the ".wav.partial", adds the
// entry and queues it. Blocks until the file is decoded and stored; needs the managed
// HistoryManager. On an error nothing is left behind: no recording, no entry.
Result<HistoryEntry> import_media_file(const shell::AppHandle& app, std::string_view path,
                                       BackgroundTranscriptionQueue& jobs,
                                       const MediaImportSeams& seams = {});

// The name an imported file goes by: the last component of `path`, or the whole path when it
// has none ("/", "a/..").
std::string media_source_name(const std::filesystem::path& path);

// Removes the file; anything but its absence is logged ("Failed to remove {}: {}").
void remove_file_logged(const std::filesystem::path& path);

}  // namespace noru
