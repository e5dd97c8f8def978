/*
 * Feeds badly typed arguments to the registered commands, with the cases derived from the command
 * descriptions instead of written by hand. For each argument, values that do not fit its type are
 * sent while the arguments before it are valid, so the error must name exactly that argument. The
 * settings file is compared byte by byte at the end to show that no refused call changed it. A
 * second, hand-written table covers numbers and spellings at the edge of what is accepted.
 */
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_call.h"
#include "commands/command_table.h"
#include "settings_app.h"
#include "typed_export/type_description.h"

namespace noru {
namespace {

using test_support::call_command;
using test_support::call_failure;
using typed_export::CommandDescription;
using typed_export::Primitive;
using typed_export::TypeDescription;

// One accepted name of each enumeration the commands take, by argument key.
const std::map<std::string_view, std::string_view> kVariantOf = {
    {"activation", "toggle"}, {"mode", "always"},           {"apiFormat", "openai"},
    {"backend", "silero"},    {"script", "simplified"},     {"accelerator", "cpu"},
    {"level", "warn"},        {"permission", "microphone"}, {"timeout", "min2"},
    {"source", "dictation"},  {"code", "NoMicrophone"},
};

// A JSON value the argument's reader takes.
std::string valid_value(const TypeDescription& type, std::string_view key) {
  // Null is the simplest value a nullable argument takes, so the type inside it need not be looked
  // at.
  if (std::holds_alternative<typed_export::NullableType>(type.kind)) return "null";
  if (std::holds_alternative<typed_export::ListType>(type.kind)) return R"(["a"])";
  if (const auto* kind = std::get_if<Primitive>(&type.kind)) {
    if (*kind == Primitive::String) return R"("x")";
    if (*kind == Primitive::Bool) return "true";
    return "1";
  }
  // `at` throws for a key that is not in the table, so a command with a new enumeration argument
  // needs an entry there before these tests can run.
  return fmt::format(R"("{}")", kVariantOf.at(key));
}

// Values of the wrong type, sign, range or spelling for the argument.
std::vector<std::string> bad_values(const TypeDescription& type, std::string_view key) {
  // A string of 4 << 20, or 4,194,304, letters, to show that a very long text is refused like a
  // short one.
  const std::string huge_text = "\"" + std::string(4 << 20, 'a') + "\"";
  // Whatever is wrong for the inner type is wrong here too, except null, which the inner list may
  // contain and which is valid for a nullable argument.
  if (const auto* nullable = std::get_if<typed_export::NullableType>(&type.kind)) {
    std::vector<std::string> out = bad_values(*nullable->inner, key);
    std::erase(out, "null");  // the one value it adds
    return out;
  }
  if (const auto* list = std::get_if<typed_export::ListType>(&type.kind)) {
    std::vector<std::string> out = {R"("a")", "{}", "1"};
    // Each bad element is wrapped on its own: 7 becomes [7], so the list itself is well formed and
    // only its content is wrong.
    for (const std::string& element : bad_values(*list->element, key))
      out.push_back("[" + element + "]");
    return out;
  }
  if (const auto* kind = std::get_if<Primitive>(&type.kind)) {
    if (*kind == Primitive::String) return {"7", "true", "null", R"(["x"])", R"({"x":1})"};
    if (*kind == Primitive::Bool) return {R"("true")", "1", "null", "[true]", huge_text};
    // Whole numbers, negatives and fractions all fit a floating-point argument, so only values
    // that are not numbers are left to try.
    if (*kind == Primitive::F32 || *kind == Primitive::F64)
      return {R"("1")", "true", "null", "[1]"};
    // 1e400 never reaches a command: its call body does not parse.
    std::vector<std::string> out = {
        "18446744073709551616", "1e300", "2.5", R"("1")", "null", "[1]", huge_text};
    // The extra values depend on width and sign: -1 is valid only for i64, 70000 is past the u16
    // limit of 65535, and 4294967296 is one more than a u32 holds.
    if (*kind != Primitive::I64) out.push_back("-1");
    if (*kind == Primitive::U16) out.push_back("70000");
    if (*kind == Primitive::U32) out.push_back("4294967296");
    return out;
  }
  std::string variant(kVariantOf.at(key));
  // The last value is the right name followed by an escaped zero character. A reader that compared
  // only up to the zero would take it.
  std::vector<std::string> out = {"7", "null", "[\"" + variant + "\"]", huge_text,
                                  "\"" + variant + "\\u0000\""};
  if (key == "level") {
    // Any letter case and the numbers 1 to 5 are its own.
    for (const char* other : {R"("verbose")", "0", "6", "2.5"}) out.push_back(other);
  } else {
    // Flips the case of the first letter, so "toggle" becomes "Toggle" and "NoMicrophone" becomes
    // "noMicrophone". Names must match exactly.
    variant[0] = variant[0] >= 'a' ? variant[0] - 'a' + 'A' : variant[0] - 'A' + 'a';
    out.push_back("\"" + variant + "\"");
    // The unload timeout reads as a stored setting, which also takes {"name": null}.
    if (key != "timeout") out.push_back("{\"" + std::string(kVariantOf.at(key)) + "\":null}");
  }
  return out;
}

// Binary mode keeps line endings as they are on disk, so the comparison is of real bytes.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Decoding : test_support::SettingsApp {
  Decoding() {
    register_command_table(dispatcher);
    (void)load();
    // Loading and then running the pending saves puts the settings file on disk, so there is
    // something to compare with later.
    control.run_pending_saves();
  }

  // Every answer of one call from the main window, once its tasks have run.
  std::vector<CallAnswer> dispatch(const std::string& name, CallBody body) {
    // The callback shares the list, so a late answer would still have somewhere to go, and a
    // repeated one would be seen by the caller.
    auto answers = std::make_shared<std::vector<CallAnswer>>();
    EXPECT_TRUE(dispatcher.dispatch({name, std::move(body), ReplyChannel([answers](CallAnswer a) {
                                       answers->push_back(std::move(a));
                                     }),
                                     *handle, "main"}));
    control.run_until_idle();
    return *answers;
  }

  std::filesystem::path settings_file() const { return dir / "settings_store.json"; }

  // Declared before `commands`, whose initializer uses it; members are initialized in the order of
  // declaration.
  typed_export::TypeRegistry registry;
  std::vector<CommandDescription> commands = build_typed_command_list(registry).commands;
  CommandDispatcher dispatcher;
};

TEST(CommandDecoding, BadArgumentsOfEveryRowFailBeforeTheHandler) {
  Decoding f;
  ASSERT_TRUE(std::filesystem::exists(f.settings_file()));
  const std::string before = file_bytes(f.settings_file());
  std::size_t cases = 0;
  for (const CommandDescription& command : f.commands) {
    const std::string name(command.name);
    // Grows by one valid member per argument. For `id` and `binding` the second round sends
    // {"id":"x","binding":7}, so decoding gets past `id` and must stop at `binding`.
    std::string earlier;  // valid members of the arguments before the one under test
    for (const auto& argument : command.arguments) {
      const std::string key = typed_export::lower_camel_case(argument.name);
      const std::string prefix = fmt::format("invalid args `{}` for command `{}`: ", key, name);
      for (const std::string& bad : bad_values(argument.type, key)) {
        SCOPED_TRACE(fmt::format("{} {}={}", name, key, bad.substr(0, 40)));
        ++cases;
        auto args = json::parse("{" + earlier + "\"" + key + "\":" + bad + "}");
        // The body must be valid JSON, or the call would fail for a reason other than the one
        // under test.
        ASSERT_TRUE(args.has_value()) << args.error().message;
        const auto answers = f.dispatch(name, std::move(*args));
        ASSERT_EQ(answers.size(), 1u);
        ASSERT_FALSE(answers.front().has_value()) << *answers.front();
        const std::string text = answers.front().error().get<std::string>();
        EXPECT_THAT(text, ::testing::StartsWith(prefix));
        // Something must follow the prefix, so an error without a reason does not pass.
        EXPECT_GT(text.size(), prefix.size());
      }
      earlier += "\"" + key + "\":" + valid_value(argument.type, key) + ",";
    }
    // With no arguments there is nothing to decode, so a body of raw bytes has no key to complain
    // about.
    if (command.arguments.empty()) continue;
    SCOPED_TRACE(name + " bytes body");
    const std::string key = typed_export::lower_camel_case(command.arguments.front().name);
    EXPECT_EQ(f.dispatch(name, CallBody{BytesBody{std::string("\0\xff", 2)}}),
              std::vector<CallAnswer>{call_failure(fmt::format(
                  "invalid args `{}` for command `{}`: command {} expected a value for key {} "
                  "but the IPC call used a bytes payload",
                  key, name, name, key))});
  }
  // Guards against an empty command or argument list, with which the loops would pass without
  // testing anything.
  EXPECT_GT(cases, 500u);
  // Saves are deferred, so they are run first; otherwise a wrongly changed setting could still be
  // waiting in memory while the file looked untouched.
  f.control.run_pending_saves();
  EXPECT_EQ(file_bytes(f.settings_file()), before);
}

// The limits from the accepting side: 4294967295 is the largest u32 and must decode, and a whole
// number is fine for a floating-point volume.
TEST(CommandDecoding, NumbersTheirTypesAccept) {
  Decoding f;
  const struct {
    std::string_view name;
    std::string_view args;
    bool decodes;
  } cases[] = {
      {"set_selected_channel", R"({"channel":70000})", false},
      {"change_language_detection_window_setting", R"({"secs":-1})", false},
      {"change_language_detection_window_setting", R"({"secs":2.5})", false},
      {"change_language_detection_window_setting", R"({"secs":4294967295})", true},
      {"change_audio_feedback_volume_setting", R"({"volume":1})", true},
      {"set_log_level", R"({"level":"warn"})", true},
      {"set_log_level", R"({"level":"WARN"})", true},
      {"set_log_level", R"({"level":4})", true},
      {"change_chinese_script_setting", R"({"script":"traditional"})", true},
      {"update_history_limit", R"({"limit":-1})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, c.args));
    const auto answer =
        call_command(f.dispatcher, f.control, *f.handle, std::string(c.name), c.args);
    // Decoding counts as passed even when the handler then refuses the value, so only the "invalid
    // args" prefix is taken as a decoding failure.
    const bool decoded =
        answer.has_value() || !answer.error().get<std::string>().starts_with("invalid args `");
    EXPECT_EQ(decoded, c.decodes) << (answer ? *answer : answer.error().dump());
  }
  // The accepted values also have to arrive intact: the integer 1 as 1.0, and "traditional" as the
  // Taiwan variant.
  EXPECT_EQ(f.load().audio_feedback_volume, 1.0f);
  EXPECT_EQ(f.load().chinese_script, ChineseScript::TraditionalTw);
}

}  // namespace
}  // namespace noru
