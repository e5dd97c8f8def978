/*
 * Checks that emit_model_state_changed sends a ModelStateEvent as compact JSON with its four keys
 * in a fixed order, and that a failed emit comes back to the caller. The payloads are compared as
 * exact text, so key order, null for an unset field and the escaping of quotes inside a name are
 * part of what listeners can rely on.
 */
#include "managers/model/model_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/testing/control.h"

namespace noru {
namespace {

using shell::testing::EmittedEvent;

TEST(ModelStateEvent, EmittedWithFourKeysInOrderAndNulls) {
  shell::testing::Control control;
  shell::App app = control.build().value();
  const struct {
    ModelStateEvent event;
    const char* payload;
  } cases[] = {
      {{"loading_started", "m", std::nullopt, std::nullopt},
       R"({"event_type":"loading_started","model_id":"m","model_name":null,"error":null})"},
      {{"loading_failed", "m", "Small \"fast\"", "Model not found: m"},
       R"({"event_type":"loading_failed","model_id":"m","model_name":"Small \"fast\"",)"
       R"("error":"Model not found: m"})"},
      {{"unloaded", std::nullopt, std::nullopt, std::nullopt},
       R"({"event_type":"unloaded","model_id":null,"model_name":null,"error":null})"},
  };
  std::vector<EmittedEvent> want;
  for (const auto& c : cases) {
    EXPECT_TRUE(emit_model_state_changed(app.handle(), c.event).has_value());
    want.push_back({"model-state-changed", std::nullopt, c.payload});
  }
  EXPECT_EQ(control.emitted(), want);

  // Armed only after the successful cases are compared, because the next emit takes the failure;
  // its message must reach the caller unchanged.
  control.fail_next_emit(Error{ErrorKind::Io, "window gone"});
  auto failed = emit_model_state_changed(app.handle(), cases[0].event);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "window gone");
}

}  // namespace
}  // namespace noru
