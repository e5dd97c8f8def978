/*
 * Turns the stored JSON into a complete record and decides whether the store has to be rewritten.
 * A missing value gives the defaults, a readable one goes straight to the migrations, and an
 * object that fails as a whole is first rebuilt member by member. The migrations change the record
 * but take their questions about missing keys to the raw JSON. Missing bindings are added after
 * them, and the post-processing defaults come last on both paths, with a write of their own.
 */
#include "settings/load.h"

#include <algorithm>
#include <cstdint>

#include "core/log/log.h"
#include "settings/json_form.h"
#include "settings/providers.h"
#include "settings/reading.h"
#include "system_languages/language_code.h"
#include "system_languages/script_for_locale.h"
#include "system_languages/system_languages.h"

namespace noru {
namespace {

// The stored value answers the migrations' questions; a value that is no object has no members.
class Stored {
 public:
  explicit Stored(const std::optional<nlohmann::json>& value) : value_(value) {}
  const nlohmann::json* member(std::string_view name) const {
    if (!value_ || !value_->is_object()) return nullptr;
    auto it = value_->find(name);
    return it == value_->end() ? nullptr : &*it;
  }
  // Tells presence, not validity. A member stored as null counts as present, and so does one that
  // `salvage` dropped, so migrations that wait for a missing key leave the default alone in those
  // cases.
  bool has(std::string_view name) const { return member(name) != nullptr; }
  bool holds_text(std::string_view name, std::string_view text) const {
    const auto* value = member(name);
    return value && value->is_string() && value->get_ref<const std::string&>() == text;
  }

 private:
  // A reference, not a copy: the optional passed in must outlive this object and the pointers
  // `member` returns.
  const std::optional<nlohmann::json>& value_;
};

// A member is judged by reading it alone: the record's fields are read independently and every
// one may be absent, so the merged record reads exactly when each member taken into it does.
// Re-reading the whole merged record per member made a store with many members quadratic.
// Members that are no key of the record are skipped unexamined by the reader: they never drop.
AppSettings salvage(const nlohmann::json& stored, const SettingsLoadTarget& target) {
  std::vector<std::string_view> known;
  for (const std::string_view name : format::field_names(format::kTable<AppSettings>))
    if (stored.contains(name)) known.push_back(name);
  std::sort(known.begin(), known.end());  // the order in which the members are judged and logged

  // Starts from a full set of defaults, so a dropped member needs no further handling: its default
  // is already in place.
  nlohmann::json merged = settings_to_json_value(get_default_settings());
  bool dropped = false;
  for (const std::string_view name : known) {
    const nlohmann::json& value = stored.find(name).value();
    nlohmann::json alone = nlohmann::json::object();
    alone[name] = value;
    if (settings_from_json(alone)) {
      merged[name] = std::move(alone[name]);
      continue;
    }
    NORU_WARN(kSettingsTarget, "Dropping invalid settings field '{}', keeping its default", name);
    dropped = true;
  }
  // A value this version cannot read may be a later version's: the write-back must not be
  // the only copy left.
  if (dropped) target.keep_backup();
  auto record = settings_from_json(merged);
  if (record) return std::move(*record);
  NORU_WARN(kSettingsTarget,
            "Failed to reassemble salvaged settings ({}); falling back to defaults",
            record.error().message);
  // If a member was dropped, the backup was already requested above; the check keeps it to one
  // request per load.
  if (!dropped) target.keep_backup();
  return get_default_settings();
}

std::vector<std::string> derived_spoken_languages(const AppSettings& settings, const Stored& stored,
                                                  const SettingsLoadContext& context) {
  std::vector<std::string> candidates;
  if (settings.selected_language != "auto") candidates.push_back(settings.selected_language);
  const auto* script = stored.member("chinese_script");
  if (!chinese_script_for_locale(settings.selected_language) && script && script->is_string() &&
      script->get_ref<const std::string&>() != "as_transcribed")
    candidates.push_back("zh");
  candidates.push_back(settings.app_language);
  for (const auto& tag : context.system_languages()) candidates.push_back(tag);

  std::vector<std::string> codes;
  for (const auto& candidate : candidates) {
    // At most three codes come from the candidates, in order of preference, and "en" may follow as
    // a fourth. With "auto" selected, a stored script "simplified", app language "de" and system
    // tags "fr-FR" and "it-IT", all supported, the result is zh, de, fr, en.
    if (codes.size() == 3) break;
    std::string code = primary_language_code(candidate);
    if (context.is_supported_language(code) &&
        std::find(codes.begin(), codes.end(), code) == codes.end())
      codes.push_back(std::move(code));
  }
  if (std::find(codes.begin(), codes.end(), "en") == codes.end()) codes.push_back("en");
  return codes;
}

// M1 to M8; returns whether the record must be written back.
bool migrate(AppSettings& s, const Stored& stored, const SettingsLoadContext& context) {
  bool changed = false;
  if (!stored.has("onboarding_completed")) {  // M1
    s.onboarding_completed = !s.selected_model.empty();
    changed = true;
  }
  if (!stored.has("whats_new_last_seen_version")) {  // M2
    s.whats_new_last_seen_version.clear();
    changed = true;
  }
  if (const auto* ptt = stored.member("push_to_talk");
      !stored.has("shortcut_activation") && ptt && ptt->is_boolean()) {
    s.shortcut_activation =
        ptt->get<bool>() ? ShortcutActivation::PushToTalk : ShortcutActivation::Toggle;  // M3
    changed = true;
  }
  // Stands after M1, which may just have set `onboarding_completed`, and before M5, which rewrites
  // `selected_language`. M6 then searches the list filled here for "yue".
  if (s.onboarding_completed && s.spoken_languages.empty()) {  // M4
    s.spoken_languages = derived_spoken_languages(s, stored, context);
    changed = true;
  }
  if (!stored.has("chinese_script")) {  // M5
    if (s.selected_language == "zh-Hans") {
      s.chinese_script = ChineseScript::Simplified;
      s.selected_language = "zh";
    } else if (s.selected_language == "zh-Hant") {
      s.chinese_script = ChineseScript::TraditionalTw;
      s.selected_language = "zh";
    } else {
      s.chinese_script = ChineseScript::AsTranscribed;
    }
    changed = true;
  } else if (stored.holds_text("chinese_script", "traditional")) {  // M6
    const auto& spoken = s.spoken_languages;
    // The fallback when nothing below decides. Cantonese among the spoken languages wins;
    // otherwise the first system language with a traditional script does, and tags with another
    // script or none are passed over.
    s.chinese_script = ChineseScript::TraditionalTw;
    if (std::find(spoken.begin(), spoken.end(), "yue") != spoken.end()) {
      s.chinese_script = ChineseScript::TraditionalHk;
    } else {
      for (const auto& tag : context.system_languages()) {
        auto script = chinese_script_for_locale(tag);
        if (script == ChineseScript::TraditionalTw || script == ChineseScript::TraditionalHk) {
          s.chinese_script = *script;
          break;
        }
      }
    }
    changed = true;
  }

  // M7: the schema version and the device number of older versions.
  const auto* version = stored.member("settings_schema_version");
  // A missing, negative or non-numeric version counts as 0 and takes the longest path below.
  const std::uint64_t stored_version =
      version && version->is_number_unsigned() ? version->get<std::uint64_t>() : 0;
  if (stored_version == 1) {
    s.transcribe_gpu_device.reset();
    s.settings_schema_version = kCurrentSettingsSchemaVersion;
    changed = true;
  } else if (stored_version == 2) {
    s.settings_schema_version = kCurrentSettingsSchemaVersion;
    changed = true;
  } else if (stored_version < 3) {
    // Version 0 held the device as a number. A stored 2 turns the accelerator to Auto, while 0 or
    // -1 leaves it alone; the device is cleared in each case, because the number is no stable
    // selector.
    const auto* device = stored.member("transcribe_gpu_device");
    if (device && device->is_number_unsigned() && device->get<std::uint64_t>() >= 1 &&
        device->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      s.transcribe_accelerator = TranscribeAcceleratorSetting::Auto;
    s.transcribe_gpu_device.reset();
    s.settings_schema_version = kCurrentSettingsSchemaVersion;
    changed = true;
  }
  // Checked for every version. Since versions 0 and 1 have just lost their device, a Gpu choice
  // from them ends as Auto here.
  if (s.transcribe_accelerator == TranscribeAcceleratorSetting::Gpu && !s.transcribe_gpu_device) {
    s.transcribe_accelerator = TranscribeAcceleratorSetting::Auto;
    changed = true;
  }

  if (!stored.has("overlay_style")) {  // M8
    s.overlay_style =
        stored.holds_text("overlay_position", "none") ? OverlayStyle::None : OverlayStyle::Live;
    return true;
  }
  return changed;
}

}  // namespace

SettingsLoadContext process_settings_load_context() {
  // The return type must be spelled out: without it the lambda would return a copy, and the
  // reference handed on by `std::function` would refer to a destroyed temporary.
  return {[]() -> const std::vector<std::string>& { return system_languages().languages; },
          [](std::string_view code) { return is_supported_app_language(code); }};
}

AppSettings load_settings_value(const std::optional<nlohmann::json>& stored,
                                const SettingsLoadTarget& target,
                                const SettingsLoadContext& context) {
  const auto& write_back = target.write_back;
  AppSettings settings;
  if (!stored) {
    settings = get_default_settings();
    write_back(settings_to_json_value(settings));
  } else {
    bool must_write = false;
    auto read = settings_from_json(*stored);
    if (read) {
      settings = std::move(*read);
    } else {
      NORU_WARN(kSettingsTarget, "Failed to parse stored settings ({}); salvaging valid fields",
                read.error().message);
      must_write = true;
      if (stored->is_object()) {
        settings = salvage(*stored, target);
      } else {
        NORU_WARN(kSettingsTarget,
                  "Stored settings are not a JSON object; falling back to defaults");
        target.keep_backup();
        settings = get_default_settings();
      }
    }

    const Stored view(stored);
    // `|=` evaluates its right side even when `must_write` is already true; `||` would skip the
    // migrations after a salvage. For a stored value that is no object, every key counts as
    // missing, so the defaults are migrated as version 0.
    must_write |= migrate(settings, view, context);
    for (auto& [id, binding] : default_bindings()) {
      // A stored binding wins over the default with the same id, so the user's shortcuts are kept.
      if (settings.bindings.contains(id)) continue;
      NORU_DEBUG(kSettingsTarget, "Adding missing binding: {}", id);
      settings.bindings.emplace(id, std::move(binding));
      must_write = true;
    }
    if (must_write) write_back(settings_to_json_value(settings));
  }
  // Also covers a fresh store. A load can therefore write twice, and the later write holds the
  // complete record.
  if (ensure_post_process_defaults(settings)) write_back(settings_to_json_value(settings));
  return settings;
}

}  // namespace noru
