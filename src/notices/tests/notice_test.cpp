/*
 * Pins the JSON form of notices in both directions: the text written for lists, nested notices and
 * empty optionals, and the reading of enum names. Texts and error messages are compared whole, so
 * a change in key order, spacing or wording fails a test.
 */
#include "notices/notice.h"

#include <gtest/gtest.h>

namespace noru {
namespace {

TEST(NoticeJson, WritesEveryKeyInOrder) {
  const Notice plain{NoticeCode::PasteFailed, NoticeLevel::error, NoticeSource::dictation,
                     std::nullopt};
  // The quotes inside the detail make the writer escape them, while the other notice covers a
  // detail that is null.
  const Notice detailed{NoticeCode::ModelLoadFailed, NoticeLevel::error, NoticeSource::model,
                        "Whisper \"Base\": out of memory"};
  EXPECT_EQ(to_json_text(std::vector<Notice>{}), "[]");
  EXPECT_EQ(
      to_json_text(NoticesChanged{{detailed, plain}, std::nullopt}),
      R"({"notices":[{"code":"ModelLoadFailed","level":"error","source":"model",)"
      R"("detail":"Whisper \"Base\": out of memory"},)"
      R"({"code":"PasteFailed","level":"error","source":"dictation","detail":null}],"raised":null})");
  EXPECT_EQ(
      to_json_text(NoticesChanged{{plain}, plain}),
      R"({"notices":[{"code":"PasteFailed","level":"error","source":"dictation","detail":null}],)"
      R"("raised":{"code":"PasteFailed","level":"error","source":"dictation","detail":null}})");
}

TEST(NoticeJson, ReadsOnlyExactNames) {
  // The name Dictation with its two quotes is 11 characters long, so its error points at column
  // 11; a value of the wrong type is reported at column 1, where it starts.
  const struct {
    std::string_view text;
    std::string_view error;  // empty: reads
  } cases[] = {
      {R"("file")", ""},
      {R"("Dictation")",
       "unknown variant `Dictation`, expected one of `dictation`, `file`, `model` at line 1 column "
       "11"},
      {R"(1)", "invalid type: integer `1`, expected enum NoticeSource at line 1 column 1"},
      {R"({"file":null})", "invalid type: map, expected enum NoticeSource at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    NoticeSource source{};
    auto got =
        json::read_from_text(c.text, [&](json::Source& in) { return read_value(in, source); });
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(source, NoticeSource::file);
    } else {
      // Asserts instead of expecting, since the next line reads error(), which needs a failed
      // result.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
    }
  }
  NoticeCode code{};
  auto got = json::read_from_text(R"("FilePostProcessFailed")",
                                  [&](json::Source& in) { return read_value(in, code); });
  ASSERT_TRUE(got);
  EXPECT_EQ(code, NoticeCode::FilePostProcessFailed);
}

}  // namespace
}  // namespace noru
