#include "actions/key_synthesis.h"

namespace noru {

Result<ScreenPoint> KeySynthesizer::mouse_location() const { return cursor_position(); }

}  // namespace noru

namespace noru {

tl::expected<void, std::string> send_paste_chord(const shell::AppHandle&, PasteMethod) {
  return tl::unexpected(std::string("not available"));
}
tl::expected<void, std::string> send_auto_submit(const shell::AppHandle&, AutoSubmitKey) {
  return tl::unexpected(std::string("not available"));
}
tl::expected<void, std::string> type_text_directly(const shell::AppHandle&, std::string_view) {
  return tl::unexpected(std::string("not available"));
}

}  // namespace noru
