// The internal form of a tagged union: its writer and reader (core/json) and its debug form.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <gtest/gtest.h>

#include "core/format/debug.h"
#include "core/format/record.h"
#include "core/json/json.h"

namespace noru::format {
namespace {

// Comparing two JobStates compares their variants, which needs == on each alternative, even on an
// empty one. Waiting has no describe overload, since its Unit shape writes no fields.
struct Waiting {
  friend bool operator==(const Waiting&, const Waiting&) = default;
};
struct Busy {
  std::uint8_t percent = 0;
  friend bool operator==(const Busy&, const Busy&) = default;
};
constexpr auto describe(const Busy*) { return record("Busy", field("percent", &Busy::percent)); }
struct Broken {
  std::string error;
  std::uint32_t code = 0;
  friend bool operator==(const Broken&, const Broken&) = default;
};
constexpr auto describe(const Broken*) {
  return record("Broken", field("error", &Broken::error), field("code", &Broken::code));
}
struct JobState {
  std::variant<Waiting, Busy, Broken> value;
  friend bool operator==(const JobState&, const JobState&) = default;
};
// Tags and shapes pair with the alternatives by position. The debug text uses the tag as well, so
// a Busy prints as "running { percent: 100 }". With the internal form, the tag becomes a "state"
// member beside the alternative's own fields.
constexpr auto describe(const JobState*) {
  return tagged("JobState", &JobState::value,
                std::array<std::string_view, 3>{"queued", "running", "failed"},
                std::array{Shape::Unit, Shape::Struct, Shape::Struct})
      .internally_tagged("state");
}

std::string written(const JobState& state) {
  return json::write_to_text([&](json::Sink& out) { json::write_value(out, state); });
}
// The default state holds Waiting, the first alternative, until read_value replaces it. A failed
// read returns the error from NORU_TRY and the half-read state is dropped.
Result<JobState> read(std::string_view text) {
  return json::read_from_text(text, [](json::Source& in) -> Result<JobState> {
    JobState state;
    NORU_TRY(json::read_value(in, state));
    return state;
  });
}

TEST(InternallyTagged, WritesTheTagFirstAndReadsItBack) {
  const struct {
    JobState state;
    std::string_view json;
    std::string_view debug;
  } cases[] = {
      {{Waiting{}}, R"({"state":"queued"})", "queued"},
      {{Busy{100}}, R"({"state":"running","percent":100})", "running { percent: 100 }"},
      {{Broken{"no \"audio\"", 7}},
       R"({"state":"failed","error":"no \"audio\"","code":7})",
       R"(failed { error: "no \"audio\"", code: 7 })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(written(c.state), c.json);
    // A failed read compares unequal to a state, so an error fails this check without being
    // unwrapped.
    EXPECT_EQ(read(c.json), c.state);
    EXPECT_EQ(debug_text(c.state), c.debug);
  }
}

// The fields may come before the tag that says what they mean, so they have to be kept until the
// tag is known. A member the chosen alternative lacks is ignored, even one that belongs to
// another, as percent does with queued.
TEST(InternallyTagged, ReadsTheTagAnywhereAndSkipsStrangers) {
  const struct {
    std::string_view json;
    JobState want;
  } cases[] = {
      {R"({"percent":5,"state":"running"})", {Busy{5}}},
      {R"({"state":"queued","percent":5})", {Waiting{}}},
      {R"({"other":[1,{}],"state":"running","percent":0})", {Busy{0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(read(c.json), c.want);
  }
}

// Once the object is complete, its errors carry the column of the closing brace, not of the bad
// member: {"state":1} has eleven characters and reports column 11. Field types are checked
// strictly too: 300 is refused for a u8 instead of wrapping, and null does not pass for a string.
TEST(InternallyTagged, RefusesWhatNamesNoAlternative) {
  const struct {
    std::string_view json;
    std::string_view error;
  } cases[] = {
      {R"("queued")",
       R"(invalid type: string "queued", expected internally tagged enum JobState at line 1 )"
       "column 8"},
      {"[]", "invalid type: sequence, expected internally tagged enum JobState at line 1 column 1"},
      {R"({"percent":5})", "missing field `state` at line 1 column 13"},
      {R"({"state":1})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 11"},
      {R"({"state":"done"})",
       "unknown variant `done`, expected one of `queued`, `running`, `failed` at line 1 column 16"},
      {R"({"state":"running"})", "missing field `percent` at line 1 column 19"},
      {R"({"state":"running","percent":300})",
       "invalid value: integer `300`, expected u8 at line 1 column 33"},
      {R"({"state":"failed","code":1,"error":null})",
       "invalid type: null, expected a string at line 1 column 40"},
      {R"({"state":"running","percent":1)", "EOF while parsing an object at line 1 column 30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = read(c.json);
    // The assertion leaves the test when the read succeeds, because error() may not be called on a
    // result that holds a value.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(got.error().message, c.error);
  }
}

}  // namespace
}  // namespace noru::format
