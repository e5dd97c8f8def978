#include "settings/enums.h"

#include <gtest/gtest.h>

namespace noru {
namespace {

TEST(SettingsEnums, ExportNamesDifferOnlyWhereTheTypeDescriptionsSaySo) {
  EXPECT_EQ(export_text(ModelUnloadTimeout::Min2), "min_2");
  EXPECT_EQ(export_text(ModelUnloadTimeout::Sec15), "sec_15");
  EXPECT_EQ(export_text(RecordingRetentionPeriod::Months3), "months_3");
  EXPECT_EQ(export_text(RecordingRetentionPeriod::PreserveLimit), "preserve_limit");
  EXPECT_EQ(export_text(PasteMethod::CtrlShiftV), "ctrl_shift_v");
  // The exported names are never read: the store and the commands use the stored texts.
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
