/*
 * Decides which language a transcription is asked for and derives the picker's status from that
 * decision. `plan` tries the selected language first, then turns the answer of `auto_policy` into
 * a fixed language, a detection among several, or no language at all. `resolve_language_status`
 * runs `plan` and asks `auto_policy` again only to explain a fixed language the person did not
 * pick. Codes are matched by primary subtag, and a code found in the model's list takes the list's
 * spelling.
 */
#include "audio_toolkit/text/language_policy.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/json/json.h"
#include "settings/settings.h"

namespace noru {
namespace {

bool same_canonical(std::string_view a, std::string_view b) {
  return canonical_primary_subtag(a) == canonical_primary_subtag(b);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// {"no", "nb"} counts as one language. So does an empty list: all_of is then true without calling
// the predicate, so front() is not reached.
bool single_language_model(const std::vector<std::string>& languages) {
  return std::all_of(languages.begin(), languages.end(),
                     [&](const std::string& l) { return same_canonical(l, languages.front()); });
}

// The detector labels use their own conventions ("iw" for "he"), so both sides are read
// canonically and in lower case.
std::optional<std::string> detector_label(std::string_view language,
                                          const std::vector<std::string>& labels) {
  // Lowering comes first because the alias table is lower case: "HE-IL" becomes "he" and meets the
  // label "iw", also read as "he". The outer ascii_lower copies the view before the temporary
  // string under it is gone.
  const std::string want = ascii_lower(canonical_primary_subtag(ascii_lower(language)));
  for (const std::string& label : labels)
    if (canonical_primary_subtag(ascii_lower(label)) == want) return label;
  return std::nullopt;
}

}  // namespace

// The result points into `code`, so it must not outlive the caller's characters.
std::string_view primary_subtag(std::string_view code) {
  return code.substr(0, code.find_first_of("-_"));
}

// The alias comparison is case-sensitive: "iw-IL" gives "he", but "IW" stays "IW".
std::string_view canonical_primary_subtag(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kAliases{
      {{"no", "nb"}, {"tl", "fil"}, {"iw", "he"}, {"jw", "jv"}}};
  const std::string_view subtag = primary_subtag(code);
  for (const auto& [alias, canonical] : kAliases)
    if (subtag == alias) return canonical;
  return subtag;
}

std::optional<std::string> find_language(std::string_view code,
                                         const std::vector<std::string>& list) {
  // The literal subtag gets a full pass before the aliases. For "no" and the list {"nb", "no"} a
  // single canonical pass would stop at "nb"; this order returns "no".
  for (const std::string& entry : list)
    if (primary_subtag(entry) == primary_subtag(code)) return entry;
  for (const std::string& entry : list)
    if (same_canonical(entry, code)) return entry;
  return std::nullopt;
}

// A spoken language decides only when it is the sole one. With {"de", "fr"} the model's English
// entry wins, or its first entry if it has no English.
std::string fallback_language(const std::vector<std::string>& spoken,
                              const std::vector<std::string>& model_languages) {
  if (model_languages.empty()) return "auto";
  if (spoken.size() == 1)
    if (auto found = find_language(spoken.front(), model_languages)) return *found;
  for (const std::string& language : model_languages)
    if (primary_subtag(language) == "en") return language;
  const std::string& first = model_languages.front();
  if (first == "zh-Hans" || first == "zh-Hant") return "zh";
  return first;
}

AutoChoice auto_policy(const ModelLanguageFacts& facts, const std::vector<std::string>& spoken,
                       const std::vector<std::string>& detector_labels) {
  // Tested before the empty list, so a detecting model without listed languages still yields
  // ModelDetects.
  if (facts.can_detect) return {AutoChoice::ModelDetects{}};
  if (facts.languages.empty()) return {AutoChoice::One{"auto"}};
  if (single_language_model(facts.languages))
    return {AutoChoice::One{fallback_language(spoken, facts.languages)}};

  std::vector<std::string> matches;
  for (const std::string& language : spoken) {
    auto found = find_language(language, facts.languages);
    if (!found) continue;
    // Different spoken codes can reach the same entry: "zh-Hans" and "zh-Hant" both find the first
    // "zh" entry, which must count once or a single match would look like two.
    const bool repeated = std::any_of(matches.begin(), matches.end(), [&](const std::string& m) {
      return same_canonical(m, *found);
    });
    if (!repeated) matches.push_back(std::move(*found));
  }
  if (matches.empty()) return {AutoChoice::NoMatch{}};

  std::vector<std::string> labels;
  std::vector<std::string> without_label;
  for (const std::string& match : matches) {
    if (auto label = detector_label(match, detector_labels)) labels.push_back(std::move(*label));
    else without_label.push_back(match);
  }
  // A single match needs no detection, so a missing label does not matter and this test precedes
  // the one on `without_label`.
  if (matches.size() == 1) return {AutoChoice::One{matches.front()}};
  if (!without_label.empty())
    return {AutoChoice::Undetectable{std::move(matches), std::move(without_label)}};
  // Every match has a label here, which keeps the two lists parallel.
  return {AutoChoice::Detect{std::move(matches), std::move(labels)}};
}

LanguagePlan plan(std::string_view selected_language, const std::vector<std::string>& spoken,
                  const ModelLanguageFacts& facts, LanguageDetectionMode mode,
                  const std::vector<std::string>& detector_labels) {
  // With no list to match against, the selection goes through exactly as given.
  if (facts.languages.empty()) {
    if (selected_language == "auto") return {LanguagePlan::Auto{}};
    return {LanguagePlan::Fixed{std::string(selected_language), LanguageSource::Selected}};
  }
  if (selected_language != "auto")
    if (auto found = find_language(selected_language, facts.languages))
      return {LanguagePlan::Fixed{std::move(*found), LanguageSource::Selected}};

  // A selected language the model lacks also arrives here and is handled like "auto".
  AutoChoice choice = auto_policy(facts, spoken, detector_labels);
  if (auto* one = std::get_if<AutoChoice::One>(&choice.value)) {
    // `Model` means the model left no choice; `Selected` means the spoken languages narrowed
    // several down to one.
    const LanguageSource source =
        single_language_model(facts.languages) ? LanguageSource::Model : LanguageSource::Selected;
    return {LanguagePlan::Fixed{std::move(one->language), source}};
  }
  if (auto* detect = std::get_if<AutoChoice::Detect>(&choice.value))
    return {LanguagePlan::Detect{std::move(detect->languages), std::move(detect->labels), false}};
  if (auto* undetectable = std::get_if<AutoChoice::Undetectable>(&choice.value))
    return {LanguagePlan::Fixed{undetectable->matched.front(), LanguageSource::Fallback}};
  if (std::holds_alternative<AutoChoice::NoMatch>(choice.value))
    return {
        LanguagePlan::Fixed{fallback_language(spoken, facts.languages), LanguageSource::Fallback}};

  // The model detects by itself; `always` still restricts it to the person's languages.
  if (mode != LanguageDetectionMode::Always || facts.streaming) return {LanguagePlan::Auto{}};
  // With `can_detect` left set, auto_policy would answer ModelDetects again; clearing it makes the
  // spoken languages count.
  ModelLanguageFacts restricted = facts;
  restricted.can_detect = false;
  restricted.streaming = false;
  AutoChoice again = auto_policy(restricted, spoken, detector_labels);
  if (auto* one = std::get_if<AutoChoice::One>(&again.value))
    return {LanguagePlan::Fixed{std::move(one->language), LanguageSource::Selected}};
  if (auto* detect = std::get_if<AutoChoice::Detect>(&again.value))
    return {LanguagePlan::Detect{std::move(detect->languages), std::move(detect->labels), true}};
  // No match, or a match without a detector label, leaves the model to its own detection.
  return {LanguagePlan::Auto{}};
}

LanguageStatus resolve_language_status(const AppSettings& settings, const ModelLanguageFacts& facts,
                                       const std::vector<std::string>& detector_labels,
                                       bool detector_downloaded) {
  LanguagePlan decided = plan(settings.selected_language, settings.spoken_languages, facts,
                              settings.language_detection, detector_labels);

  if (auto* fixed = std::get_if<LanguagePlan::Fixed>(&decided.value)) {
    // Repeats the conditions under which `plan` takes the selection itself, so the two must change
    // together.
    const bool picked =
        settings.selected_language != "auto" &&
        (facts.languages.empty() || find_language(settings.selected_language, facts.languages));
    if (picked) return {LanguageStatus::Selected{std::move(fixed->language)}};
    AutoChoice choice = auto_policy(facts, settings.spoken_languages, detector_labels);
    // OneLanguage stays for AutoChoice::One, and also when mode `always` narrowed a detecting
    // model to one language, where `choice` is ModelDetects.
    AutoUnavailableReason reason{AutoUnavailableReason::OneLanguage{}};
    if (std::holds_alternative<AutoChoice::NoMatch>(choice.value))
      reason.value = AutoUnavailableReason::NoMatch{};
    else if (auto* undetectable = std::get_if<AutoChoice::Undetectable>(&choice.value))
      reason.value = AutoUnavailableReason::Undetectable{std::move(undetectable->without_label)};
    return {LanguageStatus::AutoUnavailable{std::move(fixed->language), std::move(reason)}};
  }
  if (auto* detect = std::get_if<LanguagePlan::Detect>(&decided.value)) {
    // A model that can detect by itself reports Auto even without the detector. front() is valid
    // because Detect is built only from two or more matches.
    if (!detect->model_detects && !detector_downloaded)
      return {LanguageStatus::DetectorMissing{detect->languages.front()}};
  }
  return {LanguageStatus::Auto{}};
}

std::string language_status_json(const LanguageStatus& status) {
  return json::write_to_text([&](json::Sink& out) { json::write_value(out, status); });
}

}  // namespace noru
