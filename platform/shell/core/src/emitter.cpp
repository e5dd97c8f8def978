/*
 * Hands named events to the window delivery on the calling thread, then to in-process listeners
 * later, on the runtime's ordered queue. The emit forms check the name and meet in Impl::send,
 * where a failed window delivery ends the emission before a listener hears of it. An event with a
 * label does not go to the listeners. They sit in a list under one lock; the posted task holds its
 * own references to them, and their is_active flag tells it which were removed meanwhile.
 */
#include "shell/emitter.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/error/panic.h"
#include "core/log/log.h"
#include "core/sync/guarded.h"
#include "shell/core/emit_tap.h"
#include "shell/core/runtime_impl.h"

namespace noru::shell {
namespace {
constexpr std::string_view kEmitterTarget = "noru::shell::emitter";
constexpr OnPoison kEmitterPoison =
    OnPoison::warn(kEmitterTarget, "emitter lock was poisoned, recovering");

// Checked before anything else, so a refused name consumes no injected failure either.
Status check_event_name(std::string_view name) {
  if (is_valid_event_name(name)) return {};
  return fail(ErrorKind::InvalidInput,
              "illegal event name `{}`: only letters, digits, `-`, `/`, `:` and `_` are allowed",
              name);
}

}  // namespace

// Plain ASCII ranges, so the answer does not hang on the locale: `app:saved-2` passes, `app.saved`
// fails on the dot.
bool is_valid_event_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

struct Emitter::Impl {
  struct Listener {
    ListenerId id;
    std::string event;
    std::function<void(const Event&)> handler;
    // Atomic because unlisten() and clear() write it while a posted task may be reading it without
    // the listeners lock.
    std::atomic<bool> is_active{true};
  };
  struct Listeners {
    // Only counts up, so the id of a removed listener is not given out again.
    ListenerId next_id = 1;
    std::vector<std::shared_ptr<Listener>> list;
  };

  Impl(Runtime& runtime, std::shared_ptr<WindowDelivery> windows)
      : runtime(runtime), windows(std::move(windows)) {}

  Status send(std::optional<std::string> label, Event event);

  Runtime& runtime;
  std::shared_ptr<WindowDelivery> windows;
  std::shared_ptr<detail::EmitTap> tap;  // set once, before the application starts
  Guarded<Listeners> listeners;
};

Status Emitter::Impl::send(std::optional<std::string> label, Event event) {
  // The injected failure is taken out as it is read: it fails one emission and the next goes
  // through.
  if (tap) {
    auto injected = tap->state.with(
        [](detail::EmitTap::State& s) { return std::exchange(s.fail_next, {}); }, kEmitterPoison);
    if (injected) return tl::unexpected(std::move(*injected));
  }
  if (auto delivered = windows->deliver(label, event); !delivered) return delivered;
  if (tap) {
    tap->state.with(
        [&](detail::EmitTap::State& s) {
          // Recorded after delivery, so the tap lists no emission that the windows refused; copied
          // because the event is moved into the task below.
          s.emitted.push_back({event.name, label, event.payload});
        },
        kEmitterPoison);
  }
  if (label) return {};

  // Taken now, so a listener added after this emission does not see it.
  auto matching = listeners.with(
      [&](Listeners& l) {
        std::vector<std::shared_ptr<Listener>> found;
        for (const auto& listener : l.list) {
          if (listener->event == event.name) found.push_back(listener);
        }
        return found;
      },
      kEmitterPoison);
  if (matching.empty()) return {};
  runtime.impl().post_ordered([matching = std::move(matching), event = std::move(event)] {
    for (const auto& listener : matching) {
      // Read just before the call: a listener removed after the emission, but before its turn, is
      // skipped. One already running is not waited for.
      if (!listener->is_active.load()) continue;
      // A panic costs only this listener its turn; the rest of the loop still runs.
      if (auto what = catch_panic([&] { listener->handler(event); }))
        NORU_ERROR(kEmitterTarget, "listener of `{}` panicked: {}", event.name, *what);
    }
  });
  return {};
}

Emitter::Emitter(Runtime& runtime, std::shared_ptr<WindowDelivery> windows)
    : impl_(std::make_unique<Impl>(runtime, std::move(windows))) {}

Emitter::~Emitter() = default;

Status Emitter::emit(std::string_view event, std::string payload) {
  return emit(event, std::move(payload), std::chrono::milliseconds(0));
}

Status Emitter::emit(std::string_view event, std::string payload,
                     std::chrono::milliseconds may_wait) {
  NORU_TRY(check_event_name(event));
  return impl_->send(std::nullopt, Event{std::string(event), std::move(payload), may_wait});
}

Status Emitter::emit_to(std::string_view label, std::string_view event, std::string payload) {
  NORU_TRY(check_event_name(event));
  return impl_->send(std::string(label), Event{std::string(event), std::move(payload)});
}

ListenerId Emitter::listen(std::string event, std::function<void(const Event&)> handler) {
  return impl_->listeners.with(
      [&](Impl::Listeners& l) {
        auto listener = std::make_shared<Impl::Listener>();
        listener->id = l.next_id++;
        listener->event = std::move(event);
        listener->handler = std::move(handler);
        l.list.push_back(listener);
        return listener->id;
      },
      kEmitterPoison);
}

void Emitter::unlisten(ListenerId id) {
  impl_->listeners.with(
      [&](Impl::Listeners& l) {
        std::erase_if(l.list, [&](const std::shared_ptr<Impl::Listener>& listener) {
          if (listener->id != id) return false;
          listener->is_active = false;
          return true;
        });
      },
      kEmitterPoison);
}

void Emitter::clear() {
  // The list is swapped out under the lock and released at the end of this function, so
  // destructors of the handlers run without the lock.
  auto dropped = impl_->listeners.with([](Impl::Listeners& l) { return std::exchange(l.list, {}); },
                                       kEmitterPoison);
  for (const auto& listener : dropped) listener->is_active = false;
}

namespace detail {
// send() reads `tap` without a lock, so a call while another thread emits would be a data race.
void set_emit_tap(Emitter& emitter, std::shared_ptr<EmitTap> tap) {
  emitter.impl().tap = std::move(tap);
}
}  // namespace detail

}  // namespace noru::shell
