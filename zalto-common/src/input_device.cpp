#include "zalto_recorder/input_device.h"

#include <fmt/format.h>

#include "debug_text.h"

namespace zalto::recorder {

namespace detail {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string quoted_option(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", quoted(*text)) : std::string("None");
}

}  // namespace detail

std::string debug_string(const InputDevice& device) {
  const std::string channels =
      device.channels ? fmt::format("Some({})", *device.channels) : std::string("None");
  return fmt::format(
      "InputDevice {{ id: {}, name: {}, occurrence: {}, backend: {}, is_default: {}, "
      "id_is_stable: {}, channels: {}, is_monitor: {} }}",
      detail::quoted(device.id), detail::quoted(device.name), device.occurrence,
      detail::quoted(device.backend), device.is_default, device.id_is_stable, channels,
      device.is_monitor);
}

}  // namespace zalto::recorder
