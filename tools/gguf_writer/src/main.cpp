// gguf_writer: writes a GGUF file with the given metadata and one tiny tensor.
//   gguf_writer --out FILE [--version N] [--no-tensor] KEY=TYPE:VALUE ...
// TYPE is u8 i8 u16 i16 u32 i32 f32 bool u64 i64 f64 str, or strs (comma-separated list).

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "gguf_writer/gguf_writer.h"

namespace {

using noru::gguf::Value;

// Succeeds only when the whole text is one number that fits T: from_chars reports overflow through
// ec ("300" as std::uint8_t), and `end` stops short on leftovers ("12x"). It skips no leading
// white space and takes no plus sign, so " 5" and "+5" give nothing, as does empty text.
template <class T>
std::optional<T> number(std::string_view text) {
  T v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<Value> parse_value(std::string_view type, std::string_view text) {
  // T stands in no parameter, so it cannot be deduced and each call names it through
  // as.operator(). `make` runs only on a number that parsed in full.
  auto as = [&]<class T>(auto make) -> std::optional<Value> {
    auto v = number<T>(text);
    if (!v) return std::nullopt;
    return make(*v);
  };
  if (type == "u8") return as.operator()<std::uint8_t>(Value::u8);
  if (type == "i8") return as.operator()<std::int8_t>(Value::i8);
  if (type == "u16") return as.operator()<std::uint16_t>(Value::u16);
  if (type == "i16") return as.operator()<std::int16_t>(Value::i16);
  if (type == "u32") return as.operator()<std::uint32_t>(Value::u32);
  if (type == "i32") return as.operator()<std::int32_t>(Value::i32);
  if (type == "u64") return as.operator()<std::uint64_t>(Value::u64);
  if (type == "i64") return as.operator()<std::int64_t>(Value::i64);
  if (type == "f32") return as.operator()<float>(Value::f32);
  if (type == "f64") return as.operator()<double>(Value::f64);
  if (type == "bool") {
    if (text == "true") return Value::boolean(true);
    if (text == "false") return Value::boolean(false);
    return std::nullopt;
  }
  if (type == "str") return Value::string(std::string(text));
  if (type == "strs") {
    std::vector<std::string> items;
    // Each pass takes the part before the next comma, or all that is left when there is none.
    // Empty text gives an empty list, "a,,b" keeps its empty middle item, and "a," gives just "a",
    // since the loop ends once nothing is left.
    while (!text.empty()) {
      const auto comma = text.find(',');
      items.emplace_back(text.substr(0, comma));
      text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return Value::strings(items);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  noru::gguf::GgufFile file;
  std::string out;
  bool tensor = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--version" && i + 1 < argc) {
      auto v = number<std::uint32_t>(argv[++i]);
      if (!v) return std::fprintf(stderr, "gguf_writer: bad version\n"), 2;
      file.version = *v;
    } else if (arg == "--no-tensor") {
      tensor = false;
    } else {
      // The key ends at the first '=' and the type at the first ':' after it, so a key may hold
      // ':' and a value may hold both. For "a:b=str:x:y" eq is 3 and colon is 7, which gives key
      // "a:b", type "str" and text "x:y".
      const auto eq = arg.find('=');
      const auto colon = arg.find(':', eq == std::string_view::npos ? 0 : eq);
      std::optional<Value> value;
      if (eq != std::string_view::npos && colon != std::string_view::npos)
        value = parse_value(arg.substr(eq + 1, colon - eq - 1), arg.substr(colon + 1));
      if (!value) return std::fprintf(stderr, "gguf_writer: cannot read '%s'\n", argv[i]), 2;
      file.metadata.emplace_back(std::string(arg.substr(0, eq)), std::move(*value));
    }
  }
  if (out.empty()) {
    std::fprintf(stderr,
                 "usage: gguf_writer --out FILE [--version N] [--no-tensor] KEY=TYPE:VALUE ...\n");
    return 2;
  }
  if (tensor) file.tensors.push_back({"encoder.weight", {2, 2}, {0.5f, -0.5f, 0.25f, -0.25f}});
  if (auto written = noru::gguf::write_gguf(out, file); !written) {
    std::fprintf(stderr, "gguf_writer: %s\n", written.error().message.c_str());
    return 1;
  }
  return 0;
}
