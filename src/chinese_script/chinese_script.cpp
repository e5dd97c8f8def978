/*
 * Decides whether a transcript needs Chinese script conversion and carries it out with OpenCC. The
 * decision looks at the language code and the characters, and does not itself convert. Conversion
 * maps the wanted script and the Cantonese flag to a table, gets that table's converter, opening
 * it on first use, and passes the text through it. When there is no table, no converter or no
 * result, the caller gets a copy of the input.
 */
#include "chinese_script/chinese_script.h"

#include <opencc.h>

#include "core/log/log.h"
#include "core/utf/ascii.h"
#include "core/utf/utf.h"

namespace noru {
namespace {

constexpr std::string_view kTarget = "noru_app_lib::chinese_script";

// A code without a separator comes back whole, because find_first_of then yields npos: "YUE_HK"
// gives "YUE", "ja" gives "ja".
std::string_view primary_subtag(std::string_view code) {
  return code.substr(0, code.find_first_of("-_"));
}

// Radicals such as U+2E80 lie outside these ranges, so a text holding only those does not count as
// Chinese.
bool is_han(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3134F);
}

// U+30FB, the katakana middle dot, is shared punctuation and does not count.
bool is_kana(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FA) || (c >= 0x30FC && c <= 0x30FF) ||
         (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9F);
}

std::string_view config_file(ChineseTable table) {
  switch (table) {
    case ChineseTable::S2tw: return "s2tw.json";
    case ChineseTable::S2hk: return "s2hk.json";
    case ChineseTable::Hk2s: return "hk2s.json";
    case ChineseTable::Tw2sp: return "tw2sp.json";
  }
  return "s2tw.json";
}

}  // namespace

// Owns one open OpenCC handle. Copying is deleted because two owners would close the same handle
// twice.
struct ChineseConverters::Converter {
  explicit Converter(opencc_t h) : handle(h) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() { opencc_close(handle); }
  opencc_t handle;
};

ChineseConversion decide_chinese_conversion(std::string_view text,
                                            std::optional<std::string_view> language) {
  if (language) {
    const std::string subtag = utf::to_ascii_lower(primary_subtag(*language));
    // Tested before the text, since Japanese written only in kanji has no kana to give it away.
    if (subtag == "ko" || subtag == "ja") return ChineseConversion::NoConversion;
  }
  bool has_han = false;
  for (std::size_t i = 0; i < text.size();) {
    const utf::Decoded d = utf::decode_utf8(text.substr(i));
    if (d.is_valid) {
      // One kana settles the answer, even after Han characters, so the scan can't stop at the
      // first Han character.
      if (is_kana(d.code_point)) return ChineseConversion::NoConversion;
      has_han = has_han || is_han(d.code_point);
    }
    // Invalid bytes are skipped by the decoder's reported length, which must be at least 1 for the
    // loop to end.
    i += d.length;
  }
  if (!has_han) return ChineseConversion::NoConversion;
  if (language && utf::to_ascii_lower(primary_subtag(*language)) == "yue")
    return ChineseConversion::ConvertCantonese;
  return ChineseConversion::Convert;
}

// The Cantonese flag matters only for Simplified, where it picks the source variant; both
// traditional targets ignore it.
std::optional<ChineseTable> chinese_table_for(ChineseScript script, bool is_cantonese) {
  switch (script) {
    case ChineseScript::AsTranscribed: return std::nullopt;
    case ChineseScript::Simplified: return is_cantonese ? ChineseTable::Hk2s : ChineseTable::Tw2sp;
    case ChineseScript::TraditionalTw: return ChineseTable::S2tw;
    case ChineseScript::TraditionalHk: return ChineseTable::S2hk;
  }
  return std::nullopt;
}

ChineseConverters::ChineseConverters(std::filesystem::path config_dir)
    : config_dir_(std::move(config_dir)) {}

// Defaulted here, not in the header, because destroying the slots needs the complete Converter
// type.
ChineseConverters::~ChineseConverters() = default;

ChineseConverters::Converter* ChineseConverters::converter_for(ChineseTable table) {
  // The enum value is the index, so a new table also needs a larger slots_ array.
  Slot& slot = slots_[static_cast<std::size_t>(table)];
  std::call_once(slot.once, [&] {
    // Each slot has its own once flag, so two different tables can reach this point together. The
    // lock keeps opencc_open and the opencc_error that explains it in one piece.
    std::lock_guard<std::mutex> lock(creation_mutex_);
    ++creation_attempts_;
    const std::string name = config_dir_.empty() ? std::string(config_file(table))
                                                 : (config_dir_ / config_file(table)).string();
    std::string failure;
    // An exception leaving call_once would keep the flag unset and the next call would try again;
    // caught here, the failure counts as done.
    try {
      const opencc_t handle = opencc_open(name.c_str());
      // OpenCC signals a failed open with -1 cast to the handle type, not with null.
      if (handle == reinterpret_cast<opencc_t>(-1)) {
        const char* why = opencc_error();
        failure = why != nullptr ? why : "unknown error";
      } else {
        slot.converter = std::make_unique<Converter>(handle);
      }
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
    if (!slot.converter) {
      NORU_ERROR(kTarget, "Failed to initialize OpenCC converter: {}. Keeping the original script.",
                 failure);
    }
  });
  return slot.converter.get();
}

std::string ChineseConverters::convert(std::string_view text, bool is_cantonese,
                                       ChineseScript script) {
  const std::optional<ChineseTable> table = chinese_table_for(script, is_cantonese);
  if (!table) return std::string(text);
  Converter* converter = converter_for(*table);
  if (converter == nullptr) return std::string(text);
  char* converted = nullptr;
  try {
    // The length is passed explicitly, as a string_view need not end in a null byte.
    converted = opencc_convert_utf8(converter->handle, text.data(), text.size());
  } catch (...) {
    converted = nullptr;
  }
  if (converted == nullptr) return std::string(text);
  std::string out(converted);
  // The buffer belongs to OpenCC's allocator, so it is copied first and then released with the
  // library's own function.
  opencc_convert_utf8_free(converted);
  return out;
}

std::string convert_chinese_script(std::string_view text, bool is_cantonese, ChineseScript script) {
  // NOTE: process-wide by design: a converter loads its dictionaries once and every caller
  // (the transcription thread, background jobs, the live preview) shares it.
  // Never destroyed, so a thread still converting at exit finds it intact.
  static ChineseConverters* const converters = new ChineseConverters();
  return converters->convert(text, is_cantonese, script);
}

}  // namespace noru
