#pragma once
// The capture library's record of one input device, shared by the audio host (which lists
// devices) and the recorder (which names the device in its errors). A plain value: copy it
// freely, from any thread.

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace zalto::recorder {

struct InputDevice {
  // "wasapi:" and the endpoint identifier when it could be read; otherwise `name`, "#" and
  // `occurrence` (then `id_is_stable` is false).
  std::string id;
  std::string name;
  // How many capture endpoints of the same `name` came before this one in one enumeration.
  std::uint32_t occurrence = 0;
  std::string backend;  // the host's name, "WASAPI"
  bool is_default = false;
  bool id_is_stable = false;
  std::optional<std::uint16_t> channels;  // of the default input format, when asked for
  bool is_monitor = false;                // device lists shown to the user leave these out

  friend bool operator==(const InputDevice&, const InputDevice&) = default;
};

// The debug form, fields in declaration order:
// InputDevice { id: "wasapi:{0.0.1}", name: "USB Mic", occurrence: 0, backend: "WASAPI",
// is_default: true, id_is_stable: true, channels: Some(2), is_monitor: false }
std::string debug_string(const InputDevice& device);

}  // namespace zalto::recorder

// `{}` writes the debug form: a device has no display form of its own.
template <>
struct fmt::formatter<zalto::recorder::InputDevice> : fmt::formatter<std::string_view> {
  auto format(const zalto::recorder::InputDevice& device, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(zalto::recorder::debug_string(device), ctx);
  }
};
