// The typed IPC surface start-up declares: the event registry's order and the fatal repeat.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/event_registry.h"
#include "app/typed_surface.h"

namespace noru {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(TypedEventRegistry, KeepsNamesInOrderAndReportsARepeat) {
  TypedEventRegistry registry;
  EXPECT_FALSE(register_typed_event(registry, "b-event", "B"));
  EXPECT_FALSE(register_typed_event(registry, "a-event", "A"));
  EXPECT_TRUE(register_typed_event(registry, "b-event", "B2"));
  EXPECT_THAT(registry.events, ElementsAre(Pair("a-event", "A"), Pair("b-event", "B2")));
}

TEST(TypedSurface, DeclaresTheSevenEventsAndTheCommands) {
  TypedSurface surface = declare_typed_surface();
  std::vector<std::string> names;
  for (const auto& [name, type] : surface.events.events) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("history-update-payload", "notices-changed",
                                 "recording-state-event", "stream-phase-event", "stream-text-event",
                                 "transcription-complete-event", "transcription-job"));
  EXPECT_EQ(surface.events.events.at("notices-changed"), "NoticesChanged");
  ASSERT_NE(surface.commands.dispatcher, nullptr);
  EXPECT_TRUE(surface.commands.dispatcher->contains("get_active_notices"));
}

TEST(TypedSurfaceDeathTest, ARepeatedEventNameEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TypedEventEntry again[] = {{"stream-text-event", "StreamTextEvent"}};
  EXPECT_DEATH(declare_typed_surface(again),
               "Another event with name stream-text-event is already registered!");
}

}  // namespace
}  // namespace noru
