#pragma once
// The web UI's bindings as a TypeScript module: the exported types, the command wrappers in
// catalogue order and the typed events. Pure: the same input gives the same text, byte for byte.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "typed_export/type_description.h"

namespace noru::gen_bindings {

struct TypedEventBinding {
  std::string_view name;          // "notices-changed"
  std::string_view payload_type;  // "NoticesChanged", looked up in the registry by name
};

struct BindingsInput {
  std::span<const typed_export::CommandDescription> commands;
  const typed_export::TypeRegistry* types = nullptr;
  std::span<const TypedEventBinding> events;
};

struct Bindings {
  std::string text;
  // What the registry lacks (a reference to an undescribed type, an event payload not
  // registered); each is written as `unknown`.
  std::vector<std::string> warnings;
};

// Fails when two named types share a name, a name clashes with the module's own, or a command
// or event appears twice: the module would not compile or would shadow what it uses.
Result<Bindings> write_bindings(const BindingsInput& input);

}  // namespace noru::gen_bindings
