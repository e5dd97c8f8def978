#pragma once
// One call of a registered command, as the shell would deliver it, answered once every task it
// started has run (the application in manual mode).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "shell/testing/control.h"

namespace noru::test_support {

inline CallAnswer call_failure(std::string_view text) {
  return tl::unexpected(nlohmann::json(std::string(text)));
}

// From the window labelled `window`.
inline CallAnswer call_command(const CommandDispatcher& dispatcher,
                               shell::testing::Control& control, const shell::AppHandle& app,
                               std::string name, std::string_view args = "{}",
                               std::string window = "main") {
  auto answers = std::make_shared<std::vector<CallAnswer>>();
  EXPECT_TRUE(dispatcher.dispatch(
      {name, json::parse(args).value(),
       ReplyChannel([answers](CallAnswer a) { answers->push_back(std::move(a)); }), app,
       std::move(window)}));
  control.run_until_idle();
  EXPECT_EQ(answers->size(), 1u) << name;
  return answers->empty() ? call_failure("<no answer>") : answers->front();
}

}  // namespace noru::test_support
