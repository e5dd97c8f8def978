#include "shortcut/commands.h"

#include <gtest/gtest.h>

namespace noru::shortcut {
namespace {

TEST(ShortcutCommands, SecureInputIsNeverOnHere) {
  EXPECT_EQ(to_json_text(SecureInputStatus{}),
            R"({"enabled":false,"sustained":false,"culprit_pid":null,"culprit_name":null,)"
            R"("fallback_active":false,"covered_bindings":[],"degraded_bindings":[],)"
            R"("uncovered_bindings":[],"recorder_blocked":false})");
}

}  // namespace
}  // namespace noru::shortcut
