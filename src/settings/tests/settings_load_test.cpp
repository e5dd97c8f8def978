/*
 * Runs the settings load against stored JSON texts and checks what it leaves behind: the record,
 * the forms saved, the count of backups and the warnings. Each case goes through load(), which
 * feeds load_settings_value a made-up machine and collects its calls. Most cases edit
 * current_store(), a text that loads without a save, so a save seen there comes from the edit.
 */
#include "settings/load.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.h"
#include "noru_test/log_capture.h"
#include "settings/json_form.h"
#include "settings/reading.h"

namespace noru {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct Loaded {
  AppSettings settings;
  std::vector<nlohmann::json> writes;
  int backups = 0;
  std::vector<std::string> logs;
};

// Loads `stored` (JSON text; empty for a store without "settings") on a machine whose
// preferred languages are `system` and which supports the codes in `supported`.
Loaded load(std::string_view stored, std::vector<std::string> system = {"en-US"},
            std::set<std::string, std::less<>> supported = {"en", "de", "fr", "es", "ja", "zh",
                                                            "yue"}) {
  Loaded out;
  test_support::LogCapture logs;
  log::LIVE_LOG_ENABLED.store(0);
  std::optional<nlohmann::json> value;
  // The empty text leaves nullopt, which is a different case from a stored `null`. A mistyped text
  // makes value() throw, so the test fails before the load is reached.
  if (!stored.empty()) value = json::parse(stored).value();
  // Both callbacks hold references to the parameters, so the context is good for this call alone.
  // The explicit return type hands out `system` itself and not a copy, and std::less<> lets
  // contains() take a string_view.
  SettingsLoadContext context{[&]() -> const std::vector<std::string>& { return system; },
                              [&](std::string_view code) { return supported.contains(code); }};
  SettingsLoadTarget target{[&](nlohmann::json form) { out.writes.push_back(std::move(form)); },
                            [&] { ++out.backups; }};
  out.settings = load_settings_value(value, target, context);
  for (const auto& line : logs.lines())
    if (line.starts_with("WARN ")) out.logs.push_back(line);
  return out;
}

// A store written by this version from the defaults: nothing to migrate.
std::string current_store(const std::function<void(nlohmann::json&)>& edit = {}) {
  // The edit runs last, so a case can replace or erase the two members pinned below, as the
  // zh-Hant case does with `chinese_script`.
  nlohmann::json value = settings_to_json_value(get_default_settings());
  value["app_language"] = "en";  // the machine's own languages stay out of the cases
  value["chinese_script"] = "as_transcribed";
  if (edit) edit(value);
  return json::to_text(value);
}

TEST(SettingsLoad, FreshAndCurrentStores) {
  auto fresh = load("");
  EXPECT_EQ(fresh.settings, get_default_settings());
  EXPECT_EQ(fresh.writes.size(), 1u);
  EXPECT_THAT(fresh.logs, IsEmpty());

  auto current = load(current_store());
  // Compared with what the reader makes of the same text, since current_store() pins two members
  // and so need not equal the defaults.
  EXPECT_EQ(current.settings, settings_from_json(json::parse(current_store()).value()).value());
  EXPECT_THAT(current.writes, IsEmpty());
  EXPECT_THAT(current.logs, IsEmpty());
}

// The load returns a record even from a text that is no object. Where something stored is lost,
// one backup goes with the one save.
TEST(SettingsLoad, SalvagesWhatReadsAndKeepsWhatIsLost) {
  auto text = load(R"("hello")");
  EXPECT_THAT(
      text.logs,
      ElementsAre(HasSubstr("Failed to parse stored settings (invalid type: string \"hello\", "
                            "expected struct AppSettings); salvaging valid fields"),
                  HasSubstr("Stored settings are not a JSON object; falling back to defaults")));
  // An existing store without this key ends up with an empty version, while a fresh store gets the
  // default one.
  EXPECT_EQ(text.settings.whats_new_last_seen_version, "");
  EXPECT_EQ(text.settings.chinese_script, ChineseScript::AsTranscribed);
  EXPECT_EQ(text.writes.size(), 1u);
  EXPECT_EQ(text.backups, 1);

  auto partly = load(R"({"hold_threshold_ms":"abc","audio_feedback":true})");
  EXPECT_TRUE(partly.settings.audio_feedback);
  EXPECT_EQ(partly.settings.hold_threshold_ms, 300u);
  EXPECT_THAT(partly.logs, Contains("WARN noru_app_lib::settings Dropping invalid settings field "
                                    "'hold_threshold_ms', keeping its default"));
  EXPECT_EQ(partly.writes.size(), 1u);
  EXPECT_EQ(partly.backups, 1);  // the dropped value may be a later version's

  auto empty = load("{}");
  EXPECT_FALSE(empty.settings.onboarding_completed);
  EXPECT_EQ(empty.settings.whats_new_last_seen_version, "");
  EXPECT_EQ(empty.settings.overlay_style, OverlayStyle::Live);
  // The reader leaves absent bindings empty; it is the load that fills in the defaults.
  EXPECT_EQ(empty.settings.bindings, default_bindings());
  EXPECT_EQ(empty.settings.settings_schema_version, 3u);
  EXPECT_EQ(empty.writes.size(), 1u);
}

// Bounds the work of a salvage by counting a side effect: the damaged key warns whenever the keys
// are read. With over 500 members, reading the whole record anew for each would give hundreds of
// such warnings instead of at most three.
TEST(SettingsLoad, SalvageReadsEachMemberOnceWhateverTheMemberCount) {
  constexpr std::string_view kDamagedKey =
      "WARN noru_app_lib::settings A stored API key is damaged; it reads as empty";
  auto got = load(current_store([](auto& v) {
    for (int i = 0; i < 500; ++i) v[fmt::format("zz_unknown_{:03}", i)] = i;
    v["a_unknown"] = "abc";
    v["selected_language"] = 5;
    // This field sorts before `selected_language`, so the first reading stops here and its message
    // names "abc" and u64.
    v["hold_threshold_ms"] = "abc";
    // The prefix marks a protected key, but what follows cannot be read back. The load warns and
    // takes this key as empty instead of dropping the whole map.
    v["post_process_api_keys"]["openai"] = "dpapi:!!!!";
  }));
  EXPECT_EQ(got.settings.selected_language, "auto");
  EXPECT_EQ(got.settings.hold_threshold_ms, 300u);
  std::vector<std::string> salvage_lines;
  std::size_t key_reads = 0;
  for (const auto& line : got.logs) {
    if (line == kDamagedKey) ++key_reads;
    else salvage_lines.push_back(line);
  }
  // Judged in ascending byte order; the damaged key warns on each read of the keys.
  EXPECT_THAT(salvage_lines,
              ElementsAre(HasSubstr("Failed to parse stored settings (invalid type: string "
                                    "\"abc\", expected u64); salvaging valid fields"),
                          HasSubstr("Dropping invalid settings field 'hold_threshold_ms'"),
                          HasSubstr("Dropping invalid settings field 'selected_language'")));
  EXPECT_GE(key_reads, 1u);
  EXPECT_LE(key_reads, 3u);  // the first read, its own judgement, the reassembled record
  EXPECT_EQ(got.backups, 1);
}

// Each row edits a current store, loads it and checks the migrated record. Unless a row says
// otherwise it expects one save and no warning, for a migration is not a salvage.
TEST(SettingsLoad, Migrations) {
  auto with = [](std::function<void(nlohmann::json&)> edit) {
    return current_store(std::move(edit));
  };
  const struct {
    std::string_view name;
    std::string stored;
    std::function<void(const AppSettings&)> check;
    std::vector<std::string> system = {"en-US"};
    std::size_t writes = 1;
  } cases[] = {
      {"push_to_talk true", with([](auto& v) {
         // The newer key is erased so that the old boolean is what decides: true gives PushToTalk,
         // false gives Toggle.
         v.erase("shortcut_activation");
         v["push_to_talk"] = true;
       }),
       [](auto& s) { EXPECT_EQ(s.shortcut_activation, ShortcutActivation::PushToTalk); }},
      {"push_to_talk false", with([](auto& v) {
         v.erase("shortcut_activation");
         v["push_to_talk"] = false;
       }),
       [](auto& s) { EXPECT_EQ(s.shortcut_activation, ShortcutActivation::Toggle); }},
      {"push_to_talk text",
       with([](auto& v) {
         v.erase("shortcut_activation");
         // A text is no boolean, so nothing is carried over: the default stands, nothing is saved,
         // and the unusable old member draws no warning.
         v["push_to_talk"] = "yes";
       }),
       [](auto& s) { EXPECT_EQ(s.shortcut_activation, ShortcutActivation::HoldOrToggle); },
       {"en-US"},
       0},
      {"zh-Hant", with([](auto& v) {
         v.erase("chinese_script");
         v["selected_language"] = "zh-Hant";
       }),
       [](auto& s) {
         EXPECT_EQ(s.selected_language, "zh");
         EXPECT_EQ(s.chinese_script, ChineseScript::TraditionalTw);
       }},
      {"zh-hant", with([](auto& v) {
         v.erase("chinese_script");
         // The match is by exact case, so this code is kept as it is and the script falls to
         // AsTranscribed.
         v["selected_language"] = "zh-hant";
       }),
       [](auto& s) {
         EXPECT_EQ(s.selected_language, "zh-hant");
         EXPECT_EQ(s.chinese_script, ChineseScript::AsTranscribed);
       }},
      {"traditional with yue", with([](auto& v) {
         v["chinese_script"] = "traditional";
         v["spoken_languages"] = {"yue"};
       }),
       [](auto& s) { EXPECT_EQ(s.chinese_script, ChineseScript::TraditionalHk); }},
      {"traditional from the system",
       with([](auto& v) {
         v["chinese_script"] = "traditional";
         // `en` says nothing about the script, so the system languages are asked in turn: en-US is
         // passed over and zh-HK decides.
         v["spoken_languages"] = {"en"};
       }),
       [](auto& s) { EXPECT_EQ(s.chinese_script, ChineseScript::TraditionalHk); },
       {"en-US", "zh-HK"}},
      {"traditional passes simplified over",
       with([](auto& v) {
         v["chinese_script"] = "traditional";
         v["spoken_languages"] = {"en"};
       }),
       [](auto& s) { EXPECT_EQ(s.chinese_script, ChineseScript::TraditionalTw); },
       {"zh-CN", "zh-TW"}},
      {"version 1 drops the device", with([](auto& v) {
         v["settings_schema_version"] = 1;
         // A device from a version 1 store is dropped and the version rises to 3; the same text
         // under version 2 stays.
         v["transcribe_gpu_device"] = "vk:0";
       }),
       [](auto& s) {
         EXPECT_EQ(s.transcribe_gpu_device, std::nullopt);
         EXPECT_EQ(s.settings_schema_version, 3u);
       }},
      {"version 2 keeps the device", with([](auto& v) {
         v["settings_schema_version"] = 2;
         v["transcribe_gpu_device"] = "vk:0";
       }),
       [](auto& s) { EXPECT_EQ(s.transcribe_gpu_device, "vk:0"); }},
      {"device number 2", with([](auto& v) {
         v.erase("settings_schema_version");
         // The reader turns a number into no device, so the accelerator has to be judged from the
         // raw stored number: 2 turns `cpu` into Auto, while 0 in the next row leaves it at Cpu.
         v["transcribe_gpu_device"] = 2;
         v["transcribe_accelerator"] = "cpu";
       }),
       [](auto& s) {
         EXPECT_EQ(s.transcribe_accelerator, TranscribeAcceleratorSetting::Auto);
         EXPECT_EQ(s.transcribe_gpu_device, std::nullopt);
       }},
      {"device number 0", with([](auto& v) {
         v.erase("settings_schema_version");
         v["transcribe_gpu_device"] = 0;
         v["transcribe_accelerator"] = "cpu";
       }),
       [](auto& s) { EXPECT_EQ(s.transcribe_accelerator, TranscribeAcceleratorSetting::Cpu); }},
      {"gpu without a device", with([](auto& v) { v["transcribe_accelerator"] = "gpu"; }),
       [](auto& s) { EXPECT_EQ(s.transcribe_accelerator, TranscribeAcceleratorSetting::Auto); }},
      {"overlay position none", with([](auto& v) {
         v.erase("overlay_style");
         // `none` moves over to the style, and the position falls back to Bottom. `top` in the
         // next row leaves the style at Live.
         v["overlay_position"] = "none";
       }),
       [](auto& s) {
         EXPECT_EQ(s.overlay_style, OverlayStyle::None);
         EXPECT_EQ(s.overlay_position, OverlayPosition::Bottom);
       }},
      {"overlay position top", with([](auto& v) {
         v.erase("overlay_style");
         v["overlay_position"] = "top";
       }),
       [](auto& s) { EXPECT_EQ(s.overlay_style, OverlayStyle::Live); }},
      {"spoken languages derived",
       with([](auto& v) {
         v["onboarding_completed"] = true;
         // Order counts: the chosen fr comes first, then de cut from de-DE, then en from the
         // system. The second system language adds nothing, though es is supported.
         v["selected_language"] = "fr";
         v["app_language"] = "de-DE";
       }),
       [](auto& s) {
         EXPECT_EQ(s.spoken_languages, (std::vector<std::string>{"fr", "de", "en"}));
       },
       {"en-US", "es-ES"}},
      {"spoken languages from auto",
       with([](auto& v) {
         v["onboarding_completed"] = true;
         v["app_language"] = "en";
       }),
       [](auto& s) {
         EXPECT_EQ(s.spoken_languages, (std::vector<std::string>{"en", "ja"}));
       },
       {"ja-JP"}},
      {"spoken languages none supported",
       with([](auto& v) {
         v["onboarding_completed"] = true;
         // Neither xx nor qq is supported, so the list falls back to en and does not stay empty.
         v["app_language"] = "xx";
       }),
       [](auto& s) { EXPECT_EQ(s.spoken_languages, (std::vector<std::string>{"en"})); },
       {"qq"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = load(c.stored, c.system);
    c.check(got.settings);
    EXPECT_EQ(got.writes.size(), c.writes);
    EXPECT_THAT(got.logs, IsEmpty());
    // A wrong count above does not end the test, so back() needs this guard; the row without a
    // save skips it.
    if (!got.writes.empty()) {
      EXPECT_EQ(settings_from_json(got.writes.back()).value(),
                got.settings);  // what is saved reads back
    }
  }
}

// Built-in providers are put right on load: a changed capability is reset, and a missing entry is
// added back at the end of the list.
TEST(SettingsLoad, RepairsBuiltInProviders) {
  auto anthropic = load(current_store([](auto& v) {
    for (auto& provider : v["post_process_providers"])
      if (provider["id"] == "anthropic") provider["supports_structured_output"] = true;
  }));
  EXPECT_EQ(anthropic.writes.size(), 1u);
  for (const auto& provider : anthropic.settings.post_process_providers)
    if (provider.id == "anthropic") {
      EXPECT_FALSE(provider.supports_structured_output);
    }

  auto without_groq = load(current_store([](auto& v) {
    auto& list = v["post_process_providers"];
    for (auto it = list.begin(); it != list.end(); ++it)
      if ((*it)["id"] == "groq") {
        // erase() invalidates the iterator, so the loop has to end here.
        list.erase(it);
        break;
      }
  }));
  EXPECT_EQ(without_groq.settings.post_process_providers.back().id, "groq");
}

}  // namespace
}  // namespace noru
