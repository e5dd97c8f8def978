#include "commands/permission_commands.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "shell/testing/control.h"
#include "win32/testing/process.h"
#include "win32/testing/registry.h"

namespace noru {
namespace {

CallAnswer failure(std::string_view text) {
  return tl::unexpected(nlohmann::json(std::string(text)));
}

// The registered commands in a bare manual-mode application, over an empty registry.
struct PermissionCommands : ::testing::Test {
  PermissionCommands() {
    win32sim::reset_registry();
    win32sim::reset_processes();
    register_command_table(dispatcher);
  }
  ~PermissionCommands() override {
    EXPECT_EQ(win32sim::open_registry_keys(), 0u);
    win32sim::reset_registry();
    win32sim::reset_processes();
  }

  CallAnswer call(std::string name, std::string_view args = "{}") {
    auto answers = std::make_shared<std::vector<CallAnswer>>();
    EXPECT_TRUE(dispatcher.dispatch(
        {name, json::parse(args).value(),
         ReplyChannel([answers](CallAnswer a) { answers->push_back(std::move(a)); }),
         app.handle()}));
    EXPECT_EQ(answers->size(), 1u) << name;  // synchronous: answered inside dispatch
    return answers->empty() ? failure("<no answer>") : answers->front();
  }

  shell::testing::Control control;
  shell::App app = control.build().value();
  CommandDispatcher dispatcher;
};

TEST_F(PermissionCommands, TheStatusReadsTheThreeSwitchesAfreshAtEveryCall) {
  EXPECT_EQ(call("get_windows_microphone_permission_status"),
            CallAnswer(R"({"supported":true,"overall_access":"unknown","device_access":"unknown",)"
                       R"("app_access":"unknown","desktop_app_access":"unknown"})"));
  win32sim::seed_registry_string(HKEY_LOCAL_MACHINE, kMicrophoneConsentKey, u"Value", u"Allow");
  win32sim::seed_registry_expand_string(HKEY_CURRENT_USER, kMicrophoneConsentKey, u"Value",
                                        u"deny");
  win32sim::seed_registry_string(HKEY_CURRENT_USER, kDesktopAppMicrophoneConsentKey, u"Value",
                                 u"ALLOW");
  EXPECT_EQ(call("get_windows_microphone_permission_status"),
            CallAnswer(R"({"supported":true,"overall_access":"allowed","device_access":"allowed",)"
                       R"("app_access":"denied","desktop_app_access":"allowed"})"));
}

TEST_F(PermissionCommands, ThePrivacyPageFailsWithTheSystemsText) {
  EXPECT_EQ(call("open_microphone_privacy_settings"), CallAnswer("null"));
  win32sim::fail_next_process_start(ERROR_ACCESS_DENIED);
  EXPECT_EQ(call("open_microphone_privacy_settings"),
            failure("Failed to open Windows microphone privacy settings: Access is denied. (os "
                    "error 5)"));
  EXPECT_EQ(win32sim::process_starts().size(), 2u);
}

TEST_F(PermissionCommands, TheMacPermissionResetOnlyDecodesItsArgument) {
  EXPECT_EQ(call("reset_macos_permission", R"({"permission":"microphone"})"), CallAnswer("null"));
  EXPECT_EQ(call("reset_macos_permission", R"({"permission":"accessibility"})"),
            CallAnswer("null"));
  EXPECT_EQ(call("reset_macos_permission", R"({"permission":"camera"})"),
            failure("invalid args `permission` for command `reset_macos_permission`: unknown "
                    "variant `camera`, expected `accessibility` or `microphone`"));
  EXPECT_TRUE(win32sim::process_starts().empty());
}

}  // namespace
}  // namespace noru
