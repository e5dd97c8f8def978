#pragma once
// What a notice says: the code, how bad it is and which slot of the store it takes.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/format/record.h"
#include "core/json/json.h"

namespace noru {

enum class NoticeLevel {
  error,    // Nothing came out, or Noru can't do its job.
  warning,  // The user got a result, but not the one they set up.
};

// Each source has one slot in the store.
enum class NoticeSource { dictation, file, model };

enum class NoticeCode {
  TranscriptionFailed,
  PasteFailed,
  PasteBlockedElevated,
  NoMicrophone,
  MicrophoneSilent,
  MicPermissionDenied,
  RecordingFailed,
  ModelLoadFailed,
  NoModelSelected,
  PostProcessFailed,
  FileTranscriptionFailed,
  FilePostProcessFailed,
};

inline constexpr std::array<std::string_view, 2> kNoticeLevelNames{"error", "warning"};
inline constexpr std::array<std::string_view, 3> kNoticeSourceNames{"dictation", "file", "model"};
inline constexpr std::array<std::string_view, 12> kNoticeCodeNames{
    "TranscriptionFailed",     "PasteFailed",
    "PasteBlockedElevated",    "NoMicrophone",
    "MicrophoneSilent",        "MicPermissionDenied",
    "RecordingFailed",         "ModelLoadFailed",
    "NoModelSelected",         "PostProcessFailed",
    "FileTranscriptionFailed", "FilePostProcessFailed"};

std::string_view name_of(NoticeLevel level);
std::string_view name_of(NoticeSource source);
std::string_view name_of(NoticeCode code);

constexpr auto describe_enum(const NoticeLevel*) {
  return format::enumeration("NoticeLevel", kNoticeLevelNames);
}
constexpr auto describe_enum(const NoticeSource*) {
  return format::enumeration("NoticeSource", kNoticeSourceNames);
}
constexpr auto describe_enum(const NoticeCode*) {
  return format::enumeration("NoticeCode", kNoticeCodeNames);
}

struct Notice {
  NoticeCode code;
  NoticeLevel level;
  NoticeSource source;
  std::optional<std::string> detail;  // a model name or a raw error text; absent for most codes

  friend bool operator==(const Notice&, const Notice&) = default;
};

// Every key always present, in this order; `detail` is null when absent.
constexpr auto describe(const Notice*) {
  return format::record(
      "Notice", format::field("code", &Notice::code), format::field("level", &Notice::level),
      format::field("source", &Notice::source), format::field("detail", &Notice::detail));
}

// The payload of "notices-changed": every active notice, newest first, and the one whose
// raising caused the change (none for a dismissal).
struct NoticesChanged {
  std::vector<Notice> notices;
  std::optional<Notice> raised;
};

constexpr auto describe(const NoticesChanged*) {
  return format::record("NoticesChanged",
                        format::field("notices", &NoticesChanged::notices)
                            .documented(" Every active notice, newest first."),
                        format::field("raised", &NoticesChanged::raised)
                            .documented(" `None` when a notice was cleared."));
}

// The values' JSON strings, for the tables above.
void write_value(json::Sink& out, NoticeLevel level);
void write_value(json::Sink& out, NoticeSource source);
void write_value(json::Sink& out, NoticeCode code);
std::string to_json_text(const std::vector<Notice>& notices);
std::string to_json_text(const NoticesChanged& change);

// Plain JSON strings naming one value exactly, case included.
Status read_value(json::Source& in, NoticeLevel& out);
Status read_value(json::Source& in, NoticeSource& out);
Status read_value(json::Source& in, NoticeCode& out);

}  // namespace noru
