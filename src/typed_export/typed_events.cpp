/*
 * Keeps the set of payload types that may be sent as typed events and checks it on every emit.
 * Registration stores builders by event name, describing runs them and keeps the identities they
 * return, and mounting copies those identities into the application's managed state. Emitting
 * consults only that mounted copy, so the three steps have to happen in this order.
 */
#include "typed_export/typed_events.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/log/log.h"
#include "core/sync/guarded.h"

namespace noru {
namespace {

using MountedTypedEvents = Guarded<TypedEventRegistry>;

// Written once, at mount time; a holder that unwound leaves the set whole.
constexpr OnPoison kTypedEventsPoisoned =
    OnPoison::abort("The typed event registry's lock was poisoned");

}  // namespace

DescribePayload register_typed_event(TypedEventRegistry& registry, std::string name,
                                     DescribePayload describe) {
  // The builder is copied here because, when the name is taken, it is still needed for the
  // exchange below.
  auto [it, inserted] = registry.events.try_emplace(std::move(name), describe);
  if (inserted) return {};
  return std::exchange(it->second, std::move(describe));
}

void describe_typed_events(TypedEventRegistry& registry, typed_export::TypeRegistry& types) {
  for (const auto& [name, describe] : registry.events) registry.payloads.insert(describe(types));
  // With the list emptied, a second call runs no builder again.
  registry.events.clear();
}

void mount_typed_events(const shell::AppHandle& app, const TypedEventRegistry& events) {
  // A later mount finds the existing registry and merges into it.
  if (app.try_state<MountedTypedEvents>() == nullptr)
    app.manage(std::make_shared<MountedTypedEvents>());
  app.state<MountedTypedEvents>().with(
      [&](TypedEventRegistry& mounted) {
        // Only identities are copied, so events not yet described are left out.
        mounted.payloads.insert(events.payloads.begin(), events.payloads.end());
      },
      kTypedEventsPoisoned);
}

namespace detail {

void confirm_typed_event(const shell::AppHandle& app, const typed_export::TypeIdentity& payload) {
  auto* mounted = app.try_state<MountedTypedEvents>();
  if (mounted == nullptr)
    log::fatal(kTypedEventsTarget,
               fmt::format("Typed event {} emitted before the TypedEventRegistry was mounted",
                           payload.name));
  // Identities compare by name and number, so another type of the same name does not pass.
  const bool registered =
      mounted->with([&](const TypedEventRegistry& r) { return r.payloads.contains(payload); },
                    kTypedEventsPoisoned);
  if (!registered)
    log::fatal(kTypedEventsTarget,
               fmt::format("{} is not registered as a typed event in the TypedEventRegistry",
                           payload.name));
}

}  // namespace detail
}  // namespace noru
