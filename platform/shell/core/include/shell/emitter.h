#pragma once
// Events from the core to the windows and to in-core listeners. Payloads are JSON text the
// caller already wrote; the shell passes them on unread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace noru::shell {

class Runtime;

struct Event {
  std::string name;
  std::string payload;  // JSON text
  // How long a window's page may be kept waiting for the event, so that it comes with the
  // ones after it: for a stream the page draws in its own time, not at each event.
  std::chrono::milliseconds may_wait{0};
};

using ListenerId = std::uint64_t;

// Event names are made of ASCII letters and digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

// Where events for windows go. The window layer implements it; until then nothing is there.
class WindowDelivery {
 public:
  virtual ~WindowDelivery() = default;
  // Sends `event` to the window labelled `label`, or to every window when `label` is empty.
  // Called on the emitting thread.
  virtual Status deliver(const std::optional<std::string>& label, const Event& event) = 0;
};

// Safe from any thread. Listeners never run on the emitting thread: they run one at a time,
// in emission order, on an ordered queue of the runtime, so a listener may call back into the
// component that emitted even while that component still holds its lock.
class Emitter {
 public:
  Emitter(Runtime& runtime, std::shared_ptr<WindowDelivery> windows);
  ~Emitter();
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  // To every window and to the in-core listeners of `event`. A failed window delivery is
  // returned, and then no listener gets the event. A name that is not valid is refused
  // (InvalidInput) and nothing is sent.
  Status emit(std::string_view event, std::string payload);
  // The same, for an event that may wait up to `may_wait` to reach the windows (see Event).
  Status emit(std::string_view event, std::string payload, std::chrono::milliseconds may_wait);
  // To the window labelled `label` only; names as for `emit`.
  Status emit_to(std::string_view label, std::string_view event, std::string payload);

  ListenerId listen(std::string event, std::function<void(const Event&)> handler);
  // After this the handler gets no further event; a call already running may finish.
  void unlisten(ListenerId id);

  // Drops every listener. For the end of the application.
  void clear();

  struct Impl;
  Impl& impl() const { return *impl_; }  // for the control API

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace noru::shell
