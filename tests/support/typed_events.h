#pragma once
// The typed events of a test application, mounted as the set-up hook mounts them: for tests
// whose code raises notices, saves history or reports a dictation, which the program does only
// after the mount.

#include "shell/app_handle.h"
#include "typed_export/typed_events.h"

namespace noru::test_support {

// Registers, describes and mounts `Payloads` (all of them may be named, or only those the test
// emits). Call it before the code under test emits.
template <class... Payloads>
void mount_test_typed_events(const shell::AppHandle& app) {
  TypedEventRegistry events;
  (register_typed_event(events, std::string(typed_event_name<Payloads>()),
                        &typed_export::identity_of<Payloads>),
   ...);
  typed_export::TypeRegistry types;
  describe_typed_events(events, types);
  mount_typed_events(app, events);
}

}  // namespace noru::test_support
