// EngineError: the status table, the display texts, and the engine's status texts.

#include "kelvano_binding/error.h"

#include <gtest/gtest.h>

#include "scripted.h"

namespace kelvano_binding {
namespace {

using testing::ScriptedEngine;

// Several statuses share a kind, for example 4, 5 and 6 are all ModelLoad. Statuses with no kind
// of their own, here 22, -1 and even 0, come out as Other.
TEST(BindingError, FromStatusPicksTheKindByTheTable) {
  const struct {
    std::int32_t status;
    EngineErrorKind kind;
  } cases[] = {
      {1, EngineErrorKind::InvalidArgument},
      {9, EngineErrorKind::InvalidArgument},
      {2, EngineErrorKind::NotImplemented},
      {3, EngineErrorKind::ModelFileNotFound},
      {4, EngineErrorKind::ModelLoad},
      {5, EngineErrorKind::ModelLoad},
      {6, EngineErrorKind::ModelLoad},
      {7, EngineErrorKind::OutOfMemory},
      {8, EngineErrorKind::Backend},
      {10, EngineErrorKind::Unsupported},
      {11, EngineErrorKind::Unsupported},
      {12, EngineErrorKind::Unsupported},
      {15, EngineErrorKind::Unsupported},
      {16, EngineErrorKind::Unsupported},
      {13, EngineErrorKind::Aborted},
      {14, EngineErrorKind::BadStructSize},
      {17, EngineErrorKind::InputTooLong},
      {18, EngineErrorKind::OutputTruncated},
      {19, EngineErrorKind::OutputRepetition},
      {20, EngineErrorKind::InputTooShort},
      {21, EngineErrorKind::UnsupportedRole},
      {22, EngineErrorKind::Other},
      {-1, EngineErrorKind::Other},
      {0, EngineErrorKind::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const auto e = EngineError::from_status(c.status, "run");
    EXPECT_EQ(e.kind(), c.kind);
    // An error made from a status starts without a partial transcript, even for the kinds that may
    // hold one.
    EXPECT_EQ(e.partial(), nullptr);
  }
}

// The text is built as kind prefix, context, status text and then the number, so 7 with "langid
// run" gives all four parts.
TEST(BindingError, DisplayPutsTheKindsPrefixBeforeTheMessage) {
  EXPECT_EQ(EngineError::from_status(7, "langid run").display(),
            "out of memory: langid run: out of memory (status 7)");
  // An empty context drops its separator too, leaving no stray ": " before the status text.
  EXPECT_EQ(EngineError::from_status(3, "").display(),
            "model file not found: file not found (status 3)");
  // Other has no prefix, and a status without a text of its own falls back to "status 99", which
  // is why the number shows twice.
  EXPECT_EQ(EngineError::from_status(99, "run").display(), "run: status 99 (status 99)");
  EXPECT_EQ(EngineError(EngineErrorKind::Busy, "x").display(), "model busy: x");
  EXPECT_EQ(EngineError(EngineErrorKind::VersionMismatch, "v").display(),
            "native library version mismatch: v");
  EXPECT_EQ(EngineError::from_status(19, "run").display(),
            "output began repeating before end-of-stream: run: output repetition (status 19)");
  // The explicit length 5 is needed, since building from the literal alone would stop at the NUL
  // and lose the "d".
  const auto nul = EngineError::nul(3, std::string("abc\0d", 5));
  EXPECT_EQ(nul.display(),
            "string contains an interior NUL byte: nul byte found in provided data at position: 3");
  EXPECT_EQ(nul.nul_bytes(), std::string("abc\0d", 5));
  EXPECT_EQ(kind_name(nul.kind()), "Nul");
}

// set_partial depends on the kind: status 13 (Aborted) keeps the transcript, while status 7
// (OutOfMemory) drops it without an error, so callers must test partial() for null.
TEST(BindingError, OnlyTheRunEndingsHoldAPartialTranscript) {
  auto aborted = EngineError::from_status(13, "run");
  aborted.set_partial(Transcript{.text = "half"});
  ASSERT_NE(aborted.partial(), nullptr);
  EXPECT_EQ(aborted.partial()->text, "half");
  // A copied error still gives access to the partial text.
  auto copy = aborted;
  EXPECT_EQ(copy.partial()->text, "half");

  auto oom = EngineError::from_status(7, "run");
  oom.set_partial(Transcript{.text = "half"});
  EXPECT_EQ(oom.partial(), nullptr);
}

TEST(BindingStatusText, TakesTheEnginesTextReplacingInvalidUtf8OrFallsBackToTheNumber) {
  ScriptedEngine engine;
  engine.script({{"status_strings", {{"8", {{"hex", "6261ff64"}}}, {"3", nullptr}}}});
  // The invalid byte ff becomes U+FFFD, written EF BF BD. The expected literal is split because
  // "d" is a hex digit and would otherwise be read as part of the \xBD escape.
  EXPECT_EQ(status_text(8),
            "ba\xEF\xBF\xBD"
            "d");
  // A null text from the engine falls back to the number, and the error message below is built on
  // the same fallback.
  EXPECT_EQ(status_text(3), "status 3");
  EXPECT_EQ(EngineError::from_status(3, "load /m").message(), "load /m: status 3 (status 3)");
  // Statuses left out of the script keep their usual text.
  EXPECT_EQ(status_text(7), "out of memory");
}

// The position counts from zero, so the NUL in "e\0n" is at 1. The same check guards the texts in
// run parameters and the allowed labels.
TEST(BindingCString, RefusesAnInteriorNulAtItsPosition) {
  EXPECT_EQ(c_string("en").value(), "en");
  const auto e = c_string(std::string("e\0n", 3));
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().kind(), EngineErrorKind::Nul);
  EXPECT_EQ(e.error().nul_position(), 1u);
}

}  // namespace
}  // namespace kelvano_binding
