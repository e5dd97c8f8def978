#include "settings/settings_changed.h"

#include "core/json/json.h"

namespace noru {
namespace {

template <class Write>
void emit_setting(const shell::AppHandle& app, std::string_view key, Write&& write_value) {
  json::Writer out;
  out.begin_object();
  out.key("setting");
  out.string(key);
  out.key("value");
  write_value(out);
  out.end_object();
  // A window that missed the event still reads the stored value on its next load.
  (void)app.emitter().emit(kSettingsChangedEvent, out.take());
}

}  // namespace

void emit_settings_changed(const shell::AppHandle& app, std::string_view key, bool value) {
  emit_setting(app, key, [&](json::Sink& out) { out.boolean(value); });
}

void emit_settings_changed(const shell::AppHandle& app, std::string_view key,
                           std::string_view value) {
  emit_setting(app, key, [&](json::Sink& out) { out.string(value); });
}

}  // namespace noru
