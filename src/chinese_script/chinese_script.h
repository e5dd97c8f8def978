#pragma once
// Chinese script conversion of a transcript (log target `noru_app_lib::chinese_script`).
// Safe from any thread: the process-wide converters are created once and then used read-only.

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "settings/enums.h"

namespace noru {

enum class ChineseConversion { NoConversion, Convert, ConvertCantonese };

// Whether `text` is converted, and as Cantonese: never for "ko" or "ja" (primary subtag, any
// case), for a text without Han characters or with any kana; "yue" is Cantonese.
ChineseConversion decide_chinese_conversion(std::string_view text,
                                            std::optional<std::string_view> language);

// The conversion tables the setting and the decision select between.
enum class ChineseTable { S2tw, S2hk, Hk2s, Tw2sp };

// The table for `script` and the Cantonese flag; none for `AsTranscribed`.
std::optional<ChineseTable> chinese_table_for(ChineseScript script, bool is_cantonese);

// One converter per table, each created on first use and kept; a failed creation is logged
// once and remembered, and that table then leaves texts unchanged. Safe from any thread.
class ChineseConverters {
 public:
  // `config_dir` holds the tables' configuration files; empty means the library's own folder.
  explicit ChineseConverters(std::filesystem::path config_dir = {});
  ~ChineseConverters();
  ChineseConverters(const ChineseConverters&) = delete;
  ChineseConverters& operator=(const ChineseConverters&) = delete;

  // `text` converted by `script`'s table, or an unchanged copy. Never fails.
  std::string convert(std::string_view text, bool is_cantonese, ChineseScript script);

  // How many converter creations were tried so far (at most one per table).
  int creation_attempts() const { return creation_attempts_.load(); }

 private:
  struct Converter;
  struct Slot {
    std::once_flag once;
    std::unique_ptr<Converter> converter;  // null: creation failed
  };
  Converter* converter_for(ChineseTable table);

  std::filesystem::path config_dir_;
  std::mutex creation_mutex_;  // the library reports a failed creation in one shared text
  std::atomic<int> creation_attempts_{0};
  std::array<Slot, 4> slots_;
};

// `text` converted with the process-wide converters. Never fails.
std::string convert_chinese_script(std::string_view text, bool is_cantonese, ChineseScript script);

}  // namespace noru
