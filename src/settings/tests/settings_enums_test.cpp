#include "settings/enums.h"

#include <gtest/gtest.h>

namespace noru {
namespace {

TEST(SettingsEnums, TheExportNamesTheStoredTexts) {
  constexpr auto& timeouts = format::kEnumTable<ModelUnloadTimeout>;
  constexpr auto& periods = format::kEnumTable<RecordingRetentionPeriod>;
  EXPECT_EQ(timeouts.names[static_cast<std::size_t>(ModelUnloadTimeout::Min2)], "min2");
  EXPECT_EQ(timeouts.names[static_cast<std::size_t>(ModelUnloadTimeout::Sec15)], "sec15");
  EXPECT_EQ(periods.names[static_cast<std::size_t>(RecordingRetentionPeriod::Months3)], "months3");
  EXPECT_EQ(periods.names[static_cast<std::size_t>(RecordingRetentionPeriod::PreserveLimit)],
            "preserve_limit");
  EXPECT_EQ(
      format::kEnumTable<PasteMethod>.names[static_cast<std::size_t>(PasteMethod::CtrlShiftV)],
      "ctrl_shift_v");
  // The underscored spellings are not read.
  EXPECT_EQ(from_accepted_text<ModelUnloadTimeout>("min_2"), std::nullopt);
  EXPECT_EQ(from_accepted_text<ModelUnloadTimeout>("min2"), ModelUnloadTimeout::Min2);
}

TEST(SettingsEnums, WhatValuesMean) {
  EXPECT_EQ(unload_after(ModelUnloadTimeout::Never), std::nullopt);
  EXPECT_EQ(unload_after(ModelUnloadTimeout::Sec15), std::chrono::seconds(15));
  EXPECT_EQ(unload_after(ModelUnloadTimeout::Hour1), std::chrono::seconds(3600));
  EXPECT_EQ(label(ModelUnloadTimeout::Sec15), "After 15 seconds (Debug)");
  EXPECT_EQ(max_age(RecordingRetentionPeriod::Weeks2), std::chrono::seconds(1'209'600));
  EXPECT_EQ(max_age(RecordingRetentionPeriod::PreserveLimit), std::nullopt);
  EXPECT_EQ(request_path(PostProcessApiFormat::Anthropic), "/messages");
  EXPECT_EQ(request_path(PostProcessApiFormat::OpenAi), "/chat/completions");
}

}  // namespace
}  // namespace noru
