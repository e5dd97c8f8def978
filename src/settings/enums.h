/*
 * Ties each settings enumeration to its texts at compile time. The EnumInfo specializations hold
 * the tables, and the function templates after them use a value's number as the index, so an
 * enumeration and its tables must keep the same order. Strict reading searches only the current
 * texts; lenient reading uses the accepted list where a specialization has one and otherwise falls
 * back to the strict search. The exported description likewise depends on which optional members a
 * specialization declares.
 */
#pragma once
// The closed enumerations of the settings. Each value has one stored text (what the store
// holds, the web UI receives and the commands take) and one debug name; values are numbered
// in declaration order. Readers also accept a few older texts (the `accepted` lists).

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/format/record.h"

namespace noru {

// The numbers are implicit: Toggle is 0, HoldOrToggle is 2. An enumerator inserted in the middle
// shifts all later ones, so its table entries must go in at the same position.
enum class ShortcutActivation { Toggle, PushToTalk, HoldOrToggle };
enum class SoundTheme { Marimba, Pop, Custom };
// There is no enumerator for a hidden overlay; the older text "none" is read as Bottom.
enum class OverlayPosition { Top, Bottom };
enum class LogLevel { Trace, Debug, Info, Warn, Error };
// Not sorted by duration: Sec15 comes last, after Hour1, so comparing two values says nothing
// about which time is longer. The label table in enums.cpp depends on this order as well.
enum class ModelUnloadTimeout { Never, Immediately, Min2, Min5, Min10, Min15, Hour1, Sec15 };
// Never and PreserveLimit both have no maximum age in max_age; the other three do.
enum class RecordingRetentionPeriod { Never, PreserveLimit, Days3, Weeks2, Months3 };
enum class PasteMethod { CtrlV, Direct, None, ShiftInsert, CtrlShiftV, ExternalScript };
enum class ClipboardHandling { DontModify, CopyToClipboard };
enum class AutoSubmitKey { Enter, CtrlEnter, CmdEnter };
// Selects the path that request_path returns, so a new format needs a decision there too: any
// value but Anthropic gets the chat completions path.
enum class PostProcessApiFormat { OpenAi, Anthropic };
enum class Theme { System, Light, Dark };
// None is an ordinary value with a stored text of its own, not the absence of a setting.
enum class KeyboardImplementation { Tauri, ZaltoKeys, None };
enum class TypingTool { Auto, Wtype, Kwtype, Dotool, Ydotool, Xdotool };
enum class ChineseScript { AsTranscribed, Simplified, TraditionalTw, TraditionalHk };
enum class TranscribeAcceleratorSetting { Auto, Cpu, Gpu };
enum class VadBackend { Silero, Earshot };
enum class LanguageDetectionMode { WhenNeeded, Always };
// None is number 0 here but 2 in PasteMethod and KeyboardImplementation, so its number means
// nothing outside its own enumeration.
enum class OverlayStyle { None, Minimal, Live };

// An accepted reading text and the value it reads as.
template <class E>
struct EnumText {
  // A view, not a copy: the characters must outlive the entry, which the string literals in the
  // tables below do.
  std::string_view text;
  E value;
};

// Per enumeration: `type` (its name), `texts` and `debug_names` indexed by value; optionally
// `accepted`, the texts a reader takes in the order error messages list them, when that differs
// from `texts`; optionally `docs` and `variant_docs`, the doc texts of the exported description.
template <class E>
struct EnumInfo;

// The array sizes are written by hand. Too many entries fail to compile, but too few leave empty
// views at the end, and from_text would then take "" for the last value. When adding an
// enumerator, raise the size and add an entry in each table.
template <>
struct EnumInfo<ShortcutActivation> {
  static constexpr std::string_view type = "ShortcutActivation";
  static constexpr std::string_view docs =
      " How the transcribe shortcut's key events drive a recording.";
  // Only the commas separate entries. The last three literals join into one text, so these five
  // literals make three entries.
  static constexpr std::array<std::string_view, 3> variant_docs{
      " Press to start, press again to stop.", " Hold to record, release to stop.",
      " Hold to record and release to stop, or tap to keep recording until the\n"
      " next press. Which one it was is decided by how long the key was held\n"
      " (`hold_threshold_ms`)."};
  // Changing one of these texts makes values saved under the old one unreadable, unless the old
  // text is kept in an `accepted` list as ChineseScript does.
  static constexpr std::array<std::string_view, 3> texts{"toggle", "push_to_talk",
                                                         "hold_or_toggle"};
  static constexpr std::array<std::string_view, 3> debug_names{"Toggle", "PushToTalk",
                                                               "HoldOrToggle"};
};
template <>
struct EnumInfo<SoundTheme> {
  static constexpr std::string_view type = "SoundTheme";
  static constexpr std::array<std::string_view, 3> texts{"marimba", "pop", "custom"};
  static constexpr std::array<std::string_view, 3> debug_names{"Marimba", "Pop", "Custom"};
};
// Reading and writing differ here: from_accepted_text takes "none" as Bottom, from_text refuses
// it, and to_text writes only "top" or "bottom".
template <>
struct EnumInfo<OverlayPosition> {
  static constexpr std::string_view type = "OverlayPosition";
  static constexpr std::array<std::string_view, 2> texts{"top", "bottom"};
  static constexpr std::array<std::string_view, 2> debug_names{"Top", "Bottom"};
  // An older overlay position; the overlay style took over its meaning.
  static constexpr std::array<EnumText<OverlayPosition>, 3> accepted{
      {{"top", OverlayPosition::Top},
       {"bottom", OverlayPosition::Bottom},
       {"none", OverlayPosition::Bottom}}};
};
template <>
struct EnumInfo<LogLevel> {
  static constexpr std::string_view type = "LogLevel";
  static constexpr std::array<std::string_view, 5> texts{"trace", "debug", "info", "warn", "error"};
  static constexpr std::array<std::string_view, 5> debug_names{"Trace", "Debug", "Info", "Warn",
                                                               "Error"};
};
// The texts follow the declaration order, not the durations: Hour1 is number 6 and finds "hour1",
// Sec15 is 7 and finds "sec15".
template <>
struct EnumInfo<ModelUnloadTimeout> {
  static constexpr std::string_view type = "ModelUnloadTimeout";
  static constexpr std::array<std::string_view, 8> texts{"never", "immediately", "min2",  "min5",
                                                         "min10", "min15",       "hour1", "sec15"};
  static constexpr std::array<std::string_view, 8> debug_names{
      "Never", "Immediately", "Min2", "Min5", "Min10", "Min15", "Hour1", "Sec15"};
};
template <>
struct EnumInfo<RecordingRetentionPeriod> {
  static constexpr std::string_view type = "RecordingRetentionPeriod";
  static constexpr std::array<std::string_view, 5> texts{"never", "preserve_limit", "days3",
                                                         "weeks2", "months3"};
  static constexpr std::array<std::string_view, 5> debug_names{"Never", "PreserveLimit", "Days3",
                                                               "Weeks2", "Months3"};
};
// "none" is a valid stored text here and reads as PasteMethod::None; an unknown text gives an
// empty optional instead.
template <>
struct EnumInfo<PasteMethod> {
  static constexpr std::string_view type = "PasteMethod";
  static constexpr std::array<std::string_view, 6> texts{
      "ctrl_v", "direct", "none", "shift_insert", "ctrl_shift_v", "external_script"};
  static constexpr std::array<std::string_view, 6> debug_names{
      "CtrlV", "Direct", "None", "ShiftInsert", "CtrlShiftV", "ExternalScript"};
};
template <>
struct EnumInfo<ClipboardHandling> {
  static constexpr std::string_view type = "ClipboardHandling";
  static constexpr std::array<std::string_view, 2> texts{"dont_modify", "copy_to_clipboard"};
  static constexpr std::array<std::string_view, 2> debug_names{"DontModify", "CopyToClipboard"};
};
template <>
struct EnumInfo<AutoSubmitKey> {
  static constexpr std::string_view type = "AutoSubmitKey";
  static constexpr std::array<std::string_view, 3> texts{"enter", "ctrl_enter", "cmd_enter"};
  static constexpr std::array<std::string_view, 3> debug_names{"Enter", "CtrlEnter", "CmdEnter"};
};
template <>
struct EnumInfo<PostProcessApiFormat> {
  static constexpr std::string_view type = "PostProcessApiFormat";
  static constexpr std::string_view docs =
      " Request format a post-processing endpoint speaks. Built-in providers have a\n"
      " fixed format; only the custom provider lets the user change it.";
  // The paths quoted here repeat what request_path returns; change both together.
  static constexpr std::array<std::string_view, 2> variant_docs{
      " OpenAI-compatible Chat Completions (`/chat/completions`)",
      " Anthropic Messages (`/messages`)"};
  static constexpr std::array<std::string_view, 2> texts{"openai", "anthropic"};
  static constexpr std::array<std::string_view, 2> debug_names{"OpenAi", "Anthropic"};
};
// Has `docs` but no `variant_docs`, so describe_enum documents the enumeration as a whole and not
// its single values.
template <>
struct EnumInfo<Theme> {
  static constexpr std::string_view type = "Theme";
  static constexpr std::string_view docs =
      " UI appearance mode. `System` follows the OS `prefers-color-scheme`; `Light`\n"
      " and `Dark` force one of the two palettes Noru already ships.";
  static constexpr std::array<std::string_view, 3> texts{"system", "light", "dark"};
  static constexpr std::array<std::string_view, 3> debug_names{"System", "Light", "Dark"};
};
template <>
struct EnumInfo<KeyboardImplementation> {
  static constexpr std::string_view type = "KeyboardImplementation";
  // Empty but needed: describe_enum reads `docs` whenever `variant_docs` exists, so leaving it out
  // would not compile.
  static constexpr std::string_view docs = "";
  // The two empty entries hold the places of Tauri and ZaltoKeys, so that the text lands on None.
  static constexpr std::array<std::string_view, 3> variant_docs{
      "", "",
      " No built-in global shortcuts; trigger Noru via CLI flags or signals\n"
      " (e.g. from a Wayland compositor keybinding)."};
  static constexpr std::array<std::string_view, 3> texts{"tauri", "zalto_keys", "none"};
  static constexpr std::array<std::string_view, 3> debug_names{"Tauri", "ZaltoKeys", "None"};
};
template <>
struct EnumInfo<TypingTool> {
  static constexpr std::string_view type = "TypingTool";
  static constexpr std::array<std::string_view, 6> texts{"auto",   "wtype",   "kwtype",
                                                         "dotool", "ydotool", "xdotool"};
  static constexpr std::array<std::string_view, 6> debug_names{"Auto",   "Wtype",   "Kwtype",
                                                               "Dotool", "Ydotool", "Xdotool"};
};
// Five accepted texts lead to four values. "traditional" reads as TraditionalTw, which to_text
// gives as "traditional_tw", so the older text is not written again.
template <>
struct EnumInfo<ChineseScript> {
  static constexpr std::string_view type = "ChineseScript";
  static constexpr std::string_view docs =
      " Script applied to Mandarin and Cantonese output. Traditional carries its region\n"
      " (Taiwan vs Hong Kong forms, e.g. 裡/裏) rather than guessing it.";
  // The empty second entry keeps Simplified's place; without it the Taiwan text would describe
  // Simplified.
  static constexpr std::array<std::string_view, 4> variant_docs{
      " Keep whatever script the model produced.", "",
      " Traditional, Taiwan forms. Also reads legacy `traditional` (migrated on load).",
      " Traditional, in Hong Kong's standard forms."};
  static constexpr std::array<std::string_view, 4> texts{"as_transcribed", "simplified",
                                                         "traditional_tw", "traditional_hk"};
  static constexpr std::array<std::string_view, 4> debug_names{"AsTranscribed", "Simplified",
                                                               "TraditionalTw", "TraditionalHk"};
  // "traditional" is the text of the time before the region was kept.
  static constexpr std::array<EnumText<ChineseScript>, 5> accepted{
      {{"as_transcribed", ChineseScript::AsTranscribed},
       {"simplified", ChineseScript::Simplified},
       {"traditional", ChineseScript::TraditionalTw},
       {"traditional_tw", ChineseScript::TraditionalTw},
       {"traditional_hk", ChineseScript::TraditionalHk}}};
};
// Without `docs` and `variant_docs`, describe_enum returns the plain table for this enumeration.
template <>
struct EnumInfo<TranscribeAcceleratorSetting> {
  static constexpr std::string_view type = "TranscribeAcceleratorSetting";
  static constexpr std::array<std::string_view, 3> texts{"auto", "cpu", "gpu"};
  static constexpr std::array<std::string_view, 3> debug_names{"Auto", "Cpu", "Gpu"};
};
template <>
struct EnumInfo<VadBackend> {
  static constexpr std::string_view type = "VadBackend";
  static constexpr std::array<std::string_view, 2> texts{"silero", "earshot"};
  static constexpr std::array<std::string_view, 2> debug_names{"Silero", "Earshot"};
};
template <>
struct EnumInfo<LanguageDetectionMode> {
  static constexpr std::string_view type = "LanguageDetectionMode";
  static constexpr std::string_view docs =
      " When Noru's spoken-language detector picks the language for Auto.";
  // The second and third literals form one entry, the text of Always.
  static constexpr std::array<std::string_view, 2> variant_docs{
      " Only for models that can't detect the language themselves.",
      " For every model except streaming ones, restricted to the languages\n"
      " the person speaks."};
  static constexpr std::array<std::string_view, 2> texts{"when_needed", "always"};
  static constexpr std::array<std::string_view, 2> debug_names{"WhenNeeded", "Always"};
};
template <>
struct EnumInfo<OverlayStyle> {
  static constexpr std::string_view type = "OverlayStyle";
  static constexpr std::string_view docs =
      " Which recording overlay to display. `Minimal` and `Live` share one base\n"
      " (the pill); `Live` grows into the panel that shows live transcription text.\n"
      " `None` hides the overlay entirely. Decoupled from whether the model runs in\n"
      " streaming mode (that is driven purely by model capability).";
  static constexpr std::array<std::string_view, 3> texts{"none", "minimal", "live"};
  static constexpr std::array<std::string_view, 3> debug_names{"None", "Minimal", "Live"};
};

// Counts the texts, not the enumerators: a value added without a text is not counted, and
// from_text can't return it.
template <class E>
constexpr std::size_t enum_count() {
  return EnumInfo<E>::texts.size();
}

// The stored text of a value.
template <class E>
constexpr std::string_view to_text(E value) {
  // The value must be a declared enumerator, since its number is used directly as the index.
  // ChineseScript::TraditionalHk is 3 and gives "traditional_hk".
  return EnumInfo<E>::texts[static_cast<std::size_t>(value)];
}

// Uses a table separate from the stored texts, so the two may differ: OverlayStyle::Minimal is
// "Minimal" here and "minimal" in the store. The result is not meant for from_text, which would
// refuse it.
template <class E>
constexpr std::string_view debug_name(E value) {
  return EnumInfo<E>::debug_names[static_cast<std::size_t>(value)];
}

// The value of a stored text, exactly (letter case matters); older texts are not taken.
template <class E>
constexpr std::optional<E> from_text(std::string_view text) {
  // The position of the match is the value itself: "push_to_talk" is found at 1, which is
  // PushToTalk. This holds only while the texts stand in declaration order.
  for (std::size_t i = 0; i < enum_count<E>(); ++i)
    if (EnumInfo<E>::texts[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

// The texts a reader accepts, in the order its error message lists them.
template <class E>
constexpr auto accepted_texts() {
  // Decided at compile time by whether the member exists. The branch not taken is dropped, so
  // specializations without `accepted` still compile, and the two branches may return arrays of
  // different sizes.
  if constexpr (requires { EnumInfo<E>::accepted; }) {
    // Sized by the accepted list, not by the number of values: three texts for OverlayPosition,
    // which has two values.
    std::array<std::string_view, EnumInfo<E>::accepted.size()> texts{};
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = EnumInfo<E>::accepted[i].text;
    return texts;
  } else {
    return EnumInfo<E>::texts;
  }
}

// The value a reader takes a text as: the stored texts and the older ones.
template <class E>
constexpr std::optional<E> from_accepted_text(std::string_view text) {
  if constexpr (requires { EnumInfo<E>::accepted; }) {
    // The value comes from the entry, not from its position: "none" is at index 2 of the overlay
    // positions but yields Bottom, which is 1.
    for (const auto& entry : EnumInfo<E>::accepted)
      if (entry.text == text) return entry.value;
    // The current texts are not searched as a fallback, so an `accepted` list has to repeat them
    // beside the older ones.
    return std::nullopt;
  } else {
    return from_text<E>(text);
  }
}

// The web UI's description of an enumeration: its stored texts, with the doc texts of
// `EnumInfo<E>::docs` and `variant_docs` where it has them.
template <class E>
requires requires { EnumInfo<E>::texts; }
// The pointer has no name and is not read; it only tells the compiler which enumeration is meant,
// so a null pointer will do. The constraint above removes this overload for types that have no
// EnumInfo texts.
constexpr auto describe_enum(const E*) {
  auto table = format::enumeration(EnumInfo<E>::type, EnumInfo<E>::texts);
  // Must be tested before `docs` alone: with the order reversed, an enumeration that has both
  // would lose the texts of its values.
  if constexpr (requires { EnumInfo<E>::variant_docs; }) {
    return table.documented(EnumInfo<E>::docs, EnumInfo<E>::variant_docs);
  } else if constexpr (requires { EnumInfo<E>::docs; }) {
    return table.documented(EnumInfo<E>::docs);
  } else {
    return table;
  }
}

// What some values mean.
// The idle time before a loaded model is unloaded; none for `Never`.
std::optional<std::chrono::seconds> unload_after(ModelUnloadTimeout timeout);
// The label of the settings window ("After 5 minutes").
std::string_view label(ModelUnloadTimeout timeout);
// The age past which history entries are deleted; none when the rule is not an age.
std::optional<std::chrono::seconds> max_age(RecordingRetentionPeriod period);
// The request path under a provider's base URL ("/chat/completions", "/messages").
std::string_view request_path(PostProcessApiFormat format);

}  // namespace noru
