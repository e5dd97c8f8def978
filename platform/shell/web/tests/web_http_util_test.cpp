/*
 * Feeds literal inputs to the helper functions behind the web server's request handling: byte
 * ranges, tag insertion, file names, path containment and query decoding. The tests share no
 * state, and most are tables or plain lists to which a case can be added.
 */
#include "http_util.h"

#include <gtest/gtest.h>

namespace noru::shell::web::detail {
namespace {

TEST(ParseRange, ReadsTheFormsAPlayerSends) {
  const struct {
    std::string_view header;
    RangeResult result;
    ByteRange range;
  } cases[] = {
      {"bytes=0-", RangeResult::Partial, {0, 100}},
      {"bytes=10-19", RangeResult::Partial, {10, 10}},
      {"bytes=90-500", RangeResult::Partial, {90, 10}},
      {"bytes=-30", RangeResult::Partial, {70, 30}},
      {"bytes=-500", RangeResult::Partial, {0, 100}},
      {"bytes=5-9, 20-30", RangeResult::Partial, {5, 5}},
      {"bytes=100-", RangeResult::Unsatisfiable, {}},
      {"bytes=-0", RangeResult::Unsatisfiable, {}},
      {"bytes=9-5", RangeResult::Whole, {}},
      {"items=0-5", RangeResult::Whole, {}},
      {"bytes=x-5", RangeResult::Whole, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    ByteRange range;
    // The size is 100 bytes, so "bytes=90-500" is cut to offset 90, length 10, and "bytes=-30"
    // takes the last 30 bytes, from offset 70.
    ASSERT_EQ(parse_range(c.header, 100, range), c.result);
    if (c.result != RangeResult::Partial) continue;
    EXPECT_EQ(range.offset, c.range.offset);
    EXPECT_EQ(range.length, c.range.length);
  }
}

TEST(InsertIntoHead, PutsTagsFirstInTheHead) {
  const struct {
    std::string_view html;
    std::string_view want;
  } cases[] = {
      {"<html><head><title>x</title></head>", "<html><head>T<title>x</title></head>"},
      {"<HTML><HEAD lang=\"en\"><meta></HEAD>", "<HTML><HEAD lang=\"en\">T<meta></HEAD>"},
      {"<body><header>h</header><head>", "<body><header>h</header><head>T"},
      {"<!doctype html><p>no head", "<!doctype html>T<p>no head"},
      {"<p>bare", "T<p>bare"},
  };
  // The row with <header> passes only if the whole tag name is matched, not just its first
  // letters.
  for (const auto& c : cases) EXPECT_EQ(insert_into_head(c.html, "T"), c.want) << c.html;
}

TEST(DropNames, OnlyPlainNames) {
  EXPECT_TRUE(is_safe_drop_name("talk 1.wav"));
  // The length 3 is given by hand, because a view made from the literal alone would end at the
  // zero byte and hold just "a".
  const std::string_view bad_names[] = {"", ".", "..", "a/b", "a\\b", "..wav", {"a\0b", 3}};
  for (std::string_view bad : bad_names) EXPECT_FALSE(is_safe_drop_name(bad)) << bad;
}

TEST(IsInside, NeedsAStrictDescendant) {
  EXPECT_TRUE(is_inside("/data/rec/a.wav", "/data/rec"));
  EXPECT_TRUE(is_inside("/data/rec/x/a.wav", "/data/rec/"));
  EXPECT_FALSE(is_inside("/data/rec", "/data/rec"));
  // A plain prefix comparison would accept this path; the match has to end at a path separator.
  EXPECT_FALSE(is_inside("/data/recordings/a.wav", "/data/rec"));
  EXPECT_FALSE(is_inside("/data/a.wav", "/data/rec"));
}

TEST(QueryParam, DecodesTheNamedValue) {
  EXPECT_EQ(query_param("a=1&path=%2Ftmp%2Fa%20b.wav&token=t", "path"), "/tmp/a b.wav");
  EXPECT_EQ(query_param("tokens=x&token=y", "token"), "y");
  EXPECT_EQ(query_param("path=%zz", "path"), std::nullopt);
  EXPECT_EQ(query_param("a=1", "token"), std::nullopt);
  EXPECT_EQ(percent_encode("main/x y"), "main%2Fx%20y");
}

}  // namespace
}  // namespace noru::shell::web::detail
