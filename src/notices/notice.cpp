#include "notices/notice.h"

#include "core/error/error.h"

namespace noru {
namespace {

template <class E, std::size_t N>
Status read_plain_enum(json::Source& in, const std::array<std::string_view, N>& names,
                       std::string_view expected, E& out) {
  const json::Kind kind = NORU_TRY(in.peek());
  if (kind != json::Kind::String) return tl::unexpected(in.invalid_type(expected));
  const auto name = NORU_TRY(in.take_string());
  auto index = json::variant_index(name, names);
  if (!index) return tl::unexpected(in.error(json::unknown_variant(name, names)));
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

void write_value(json::Sink& out, const Notice& notice) {
  out.begin_object();
  out.key("code");
  out.string(name_of(notice.code));
  out.key("level");
  out.string(name_of(notice.level));
  out.key("source");
  out.string(name_of(notice.source));
  out.key("detail");
  if (notice.detail) out.string(*notice.detail);
  else out.null();
  out.end_object();
}

void write_value(json::Sink& out, const NoticesChanged& change) {
  out.begin_object();
  out.key("notices");
  out.begin_array();
  for (const Notice& notice : change.notices) write_value(out, notice);
  out.end_array();
  out.key("raised");
  if (change.raised) write_value(out, *change.raised);
  else out.null();
  out.end_object();
}

std::string to_json_text(const std::vector<Notice>& notices) {
  return json::write_to_text([&](json::Sink& out) {
    out.begin_array();
    for (const Notice& notice : notices) write_value(out, notice);
    out.end_array();
  });
}

std::string to_json_text(const NoticesChanged& change) {
  return json::write_to_text([&](json::Sink& out) { write_value(out, change); });
}

Status read_value(json::Source& in, NoticeSource& out) {
  return read_plain_enum(in, kNoticeSourceNames, "enum NoticeSource", out);
}

Status read_value(json::Source& in, NoticeCode& out) {
  return read_plain_enum(in, kNoticeCodeNames, "enum NoticeCode", out);
}

}  // namespace noru
