/*
 * Converts notice levels, sources and codes to and from JSON strings through the name tables
 * declared beside the enums. Writing indexes a table with the enumerator's value; reading finds
 * the name and casts its position back. Table and enum must therefore keep the same order and
 * length, or names shift silently to other values.
 */
#include "notices/notice.h"

#include "core/error/error.h"

namespace noru {
namespace {

template <class E, std::size_t N>
Status read_plain_enum(json::Source& in, const std::array<std::string_view, N>& names,
                       std::string_view expected, E& out) {
  // Looking at the kind first lets a number or null be reported as a wrong type, naming
  // `expected`, instead of as an unknown name.
  const json::Kind kind = NORU_TRY(in.peek());
  if (kind != json::Kind::String) return tl::unexpected(in.invalid_type(expected));
  const auto name = NORU_TRY(in.take_string());
  auto index = json::variant_index(name, names);
  if (!index) return tl::unexpected(in.error(json::unknown_variant(name, names)));
  // `out` is assigned only here, so a failed read leaves the caller's value alone. Position 2
  // among the sources gives NoticeSource::model.
  out = static_cast<E>(*index);
  return {};
}

}  // namespace

std::string_view name_of(NoticeLevel level) {
  return kNoticeLevelNames[static_cast<std::size_t>(level)];
}
std::string_view name_of(NoticeSource source) {
  return kNoticeSourceNames[static_cast<std::size_t>(source)];
}
std::string_view name_of(NoticeCode code) {
  return kNoticeCodeNames[static_cast<std::size_t>(code)];
}

void write_value(json::Sink& out, NoticeLevel level) { out.string(name_of(level)); }
void write_value(json::Sink& out, NoticeSource source) { out.string(name_of(source)); }
void write_value(json::Sink& out, NoticeCode code) { out.string(name_of(code)); }

std::string to_json_text(const std::vector<Notice>& notices) {
  return json::write_to_text([&](json::Sink& out) { json::write_value(out, notices); });
}

std::string to_json_text(const NoticesChanged& change) {
  return json::write_to_text([&](json::Sink& out) { json::write_value(out, change); });
}

Status read_value(json::Source& in, NoticeLevel& out) {
  return read_plain_enum(in, kNoticeLevelNames, "enum NoticeLevel", out);
}

Status read_value(json::Source& in, NoticeSource& out) {
  return read_plain_enum(in, kNoticeSourceNames, "enum NoticeSource", out);
}

Status read_value(json::Source& in, NoticeCode& out) {
  return read_plain_enum(in, kNoticeCodeNames, "enum NoticeCode", out);
}

}  // namespace noru
