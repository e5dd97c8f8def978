#pragma once
// The typed events: events whose name is tied to their payload type and whose payload types
// belong to the exported IPC surface. Start-up registers them and describes their payloads
// (main thread, before the application runs), the set-up hook mounts them, and from then on
// `emit_typed` sends one from any thread.

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/format/record.h"
#include "core/json/json.h"
#include "shell/app_handle.h"
#include "typed_export/describe.h"
#include "typed_export/type_description.h"

namespace noru {

inline constexpr const char* kTypedEventsTarget = "noru_app_lib::typed_export::events";

// Enters a payload type (and every named type it reaches) in the registry and answers its
// identity: `typed_export::identity_of<T>`.
using DescribePayload = std::function<typed_export::TypeIdentity(typed_export::TypeRegistry&)>;

// The typed events. At start-up `events` holds the event list (event name → the payload's
// description builder) until `describe_typed_events` turns it into `payloads`; the mounted
// registry, in managed state as a Guarded<TypedEventRegistry>, holds `payloads` only.
struct TypedEventRegistry {
  std::map<std::string, DescribePayload, std::less<>> events;  // ordered by name
  std::set<typed_export::TypeIdentity> payloads;
};

// Inserts `name` with `describe`, replacing an earlier entry of the same name; returns the
// builder stored under it before (empty when there was none).
DescribePayload register_typed_event(TypedEventRegistry& registry, std::string name,
                                     DescribePayload describe);

// Calls every builder in ascending name order with `types`, collects the identities into
// `payloads` and drops the event list. `types` then holds the payload types too.
void describe_typed_events(TypedEventRegistry& registry, typed_export::TypeRegistry& types);

// Makes sure a Guarded<TypedEventRegistry> is managed and enters every payload of `events`.
// Called by the set-up hook before anything can emit.
void mount_typed_events(const shell::AppHandle& app, const TypedEventRegistry& events);

// The identity `identity_of<T>` gives a payload type, without describing it.
template <class T>
requires format::Described<T>
inline constexpr typed_export::TypeIdentity kPayloadIdentity{
    format::kTable<T>.name, typed_export::location_number(format::kTable<T>.location)};

template <class T>
requires format::Described<T> typed_export::TypeIdentity payload_identity() {
  return kPayloadIdentity<T>;
}

namespace detail {
// `kebab_case` at compile time: a "-" before every capital but the first, letters lower-cased.
constexpr std::size_t kebab_length(std::string_view name) {
  std::size_t length = name.size();
  for (std::size_t i = 1; i < name.size(); ++i) length += name[i] >= 'A' && name[i] <= 'Z';
  return length;
}
template <class T>
constexpr auto kebab_text() {
  constexpr std::string_view name = format::kTable<T>.name;
  std::array<char, kebab_length(name)> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool is_capital = c >= 'A' && c <= 'Z';
    if (is_capital && i > 0) out[at++] = '-';
    out[at++] = is_capital ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}
template <class T>
inline constexpr auto kKebabText = kebab_text<T>();
}  // namespace detail

// The event name of a payload type: its name in kebab case ("notices-changed").
template <class T>
requires format::Described<T>
constexpr std::string_view typed_event_name() {
  return {detail::kKebabText<T>.data(), detail::kKebabText<T>.size()};
}

namespace detail {
// Ends the process unless `payload` is registered in the mounted registry.
void confirm_typed_event(const shell::AppHandle& app, const typed_export::TypeIdentity& payload);
}  // namespace detail

// Sends `payload` to every window, then to the core's listeners, as the event named after its
// type, in the JSON form of its table. Emitting before the mount, or a payload type that was
// never registered, ends the process. A name the shell refuses or a failed delivery is returned
// (and then no listener gets the event).
template <class T>
requires format::Described<T> Status emit_typed(const shell::AppHandle& app, const T& payload) {
  detail::confirm_typed_event(app, kPayloadIdentity<T>);
  std::string text = json::write_to_text([&](json::Sink& out) { json::write_value(out, payload); });
  return app.emitter().emit(typed_event_name<T>(), std::move(text));
}

}  // namespace noru
