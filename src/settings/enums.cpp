/*
 * Translates settings values into the durations, labels and request paths that go with them. The
 * functions keep no state; the durations come from switches, with no value standing for "no time
 * limit", while the label is looked up by the value's number.
 */
#include "settings/enums.h"

namespace noru {

// Immediately gives a present zero, Never gives none; callers must test for presence, not for a
// zero count.
std::optional<std::chrono::seconds> unload_after(ModelUnloadTimeout timeout) {
  using std::chrono::seconds;
  switch (timeout) {
    case ModelUnloadTimeout::Never: return std::nullopt;
    case ModelUnloadTimeout::Immediately: return seconds(0);
    case ModelUnloadTimeout::Min2: return seconds(120);
    case ModelUnloadTimeout::Min5: return seconds(300);
    case ModelUnloadTimeout::Min10: return seconds(600);
    case ModelUnloadTimeout::Min15: return seconds(900);
    case ModelUnloadTimeout::Hour1: return seconds(3600);
    case ModelUnloadTimeout::Sec15: return seconds(15);
  }
  return std::nullopt;
}

std::string_view label(ModelUnloadTimeout timeout) {
  // Indexed by the enumerator's number, so the entries must stay in declaration order: Hour1 is 6
  // and gives "After 1 hour".
  static constexpr std::array<std::string_view, 8> kLabels{"Never",
                                                           "Immediately",
                                                           "After 2 minutes",
                                                           "After 5 minutes",
                                                           "After 10 minutes",
                                                           "After 15 minutes",
                                                           "After 1 hour",
                                                           "After 15 seconds (Debug)"};
  return kLabels[static_cast<std::size_t>(timeout)];
}

std::optional<std::chrono::seconds> max_age(RecordingRetentionPeriod period) {
  using std::chrono::seconds;
  switch (period) {
    // Days times 86,400: 3 days are 259,200 seconds, and three months count as 90 days, 7,776,000.
    case RecordingRetentionPeriod::Days3: return seconds(259'200);
    case RecordingRetentionPeriod::Weeks2: return seconds(1'209'600);
    case RecordingRetentionPeriod::Months3: return seconds(7'776'000);
    case RecordingRetentionPeriod::Never:
    case RecordingRetentionPeriod::PreserveLimit: return std::nullopt;
  }
  return std::nullopt;
}

std::string_view request_path(PostProcessApiFormat format) {
  return format == PostProcessApiFormat::Anthropic ? "/messages" : "/chat/completions";
}

}  // namespace noru
