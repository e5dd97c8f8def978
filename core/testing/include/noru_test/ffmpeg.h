#pragma once
// The ffmpeg tool, for fixtures in real codecs and for reference runs beside ours. Callers
// link core_process and core_env.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/env/env.h"
#include "core/error/error.h"
#include "core/process/process.h"

namespace noru::test_support {

// None when the tool is not installed: the caller skips what needs it.
inline std::optional<std::filesystem::path> find_ffmpeg() {
  return find_on_path(process_environment(), "ffmpeg");
}

// The tool for a benchmark's reference runs; none, having said so, when it is not installed.
inline std::optional<std::string> ffmpeg_for_reference() {
  auto found = find_ffmpeg();
  if (!found)
    std::printf("the ffmpeg tool is not installed: nothing to compare against, not timed\n");
  return found ? std::optional(found->string()) : std::nullopt;
}

// Runs ffmpeg quietly with `args`; its standard output when `capture`, else nothing. A run that
// does not succeed is an error.
inline Result<std::string> run_ffmpeg(const std::filesystem::path& ffmpeg,
                                      std::vector<std::string> args, bool capture = false) {
  std::vector<std::string> argv = {"-hide_banner", "-loglevel", "error", "-nostdin"};
  argv.insert(argv.end(), args.begin(), args.end());
  SpawnOptions options{.program = ffmpeg.string(), .args = argv};
  options.in = Stdio::Null;
  options.out = capture ? Stdio::Pipe : Stdio::Null;
  Process child = NORU_TRY(Process::spawn(options));
  std::string out;
  if (capture) out = NORU_TRY(child.take_stdout()->read_to_end());
  const ExitStatus status = NORU_TRY(child.wait());
  if (!status.success()) return fail(ErrorKind::Internal, "ffmpeg ended with {}", status.text());
  return out;
}

// A fixture's codec: its name, the file it goes to (the extension picks the container) and the
// encoder's arguments.
struct MediaFormat {
  const char* name;
  const char* file;
  std::vector<std::string> codec;
};

// Encodes `source` as `format` into `dir / format.file`; that path.
inline Result<std::filesystem::path> encode_media(const std::filesystem::path& ffmpeg,
                                                  const std::filesystem::path& source,
                                                  const MediaFormat& format,
                                                  const std::filesystem::path& dir) {
  std::vector<std::string> args = {"-i", source.string()};
  args.insert(args.end(), format.codec.begin(), format.codec.end());
  const std::filesystem::path out = dir / format.file;
  args.insert(args.end(), {"-y", out.string()});
  NORU_TRY(run_ffmpeg(ffmpeg, std::move(args)));
  return out;
}

}  // namespace noru::test_support
