#include "gen_bindings/typescript.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include <fmt/format.h>

namespace noru::gen_bindings {
namespace {

using namespace typed_export;

// What the module declares or imports, and the globals its own code uses: a type of that name
// would not compile, or would shadow what the wrappers rely on (`instanceof Error`).
constexpr std::array<std::string_view, 18> kTakenNames = {
    "CommandResult", "EventOperations", "TypedEvent", "commands", "events",  "settle",
    "typedEvent",    "invoke",          "listen",     "once",     "emit",    "EventHandler",
    "UnlistenFn",    "WindowHandle",    "Error",      "Object",   "Promise", "Record"};

// Words that cannot name a parameter.
constexpr std::array<std::string_view, 43> kReservedWords = {
    "arguments", "await",      "break",   "case",    "catch",      "class",     "const",
    "continue",  "debugger",   "default", "delete",  "do",         "else",      "enum",
    "eval",      "export",     "extends", "false",   "finally",    "for",       "function",
    "if",        "implements", "import",  "in",      "instanceof", "interface", "let",
    "new",       "null",       "package", "private", "protected",  "public",    "return",
    "static",    "super",      "switch",  "this",    "throw",      "true",      "try",
    "typeof"};

constexpr std::size_t kLineWidth = 96;

bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  auto is_start = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
  };
  if (!is_start(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return is_start(c) || (c >= '0' && c <= '9'); });
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string property(std::string_view name) {
  return is_identifier(name) ? std::string(name) : quoted(name);
}

// A doc text (lines that begin with a blank) as a comment above a declaration at `pad`.
std::string doc_comment(std::string_view docs, std::string_view pad) {
  if (docs.empty()) return {};
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = docs.find('\n', start);
    std::string line(docs.substr(start, end == std::string_view::npos ? end : end - start));
    for (std::size_t at = 0; (at = line.find("*/", at)) != std::string::npos; at += 3)
      line.replace(at, 2, "*\\/");
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (lines.size() == 1) return fmt::format("{}/**{} */\n", pad, lines[0]);
  std::string out = fmt::format("{}/**\n", pad);
  for (const auto& line : lines) out += fmt::format("{} *{}\n", pad, line);
  return out + fmt::format("{} */\n", pad);
}

std::string kebab_to_camel(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '-' && i + 1 < name.size() && name[i + 1] >= 'a' && name[i + 1] <= 'z') {
      out += static_cast<char>(name[++i] - 'a' + 'A');
    } else {
      out += name[i];
    }
  }
  return out;
}

struct Member {
  std::string name;
  std::string_view docs;
  bool optional = false;
  std::string type;
};

struct Rendered {
  std::string text;
  bool is_union = false;  // needs brackets as a list's element
};

class TypeWriter {
 public:
  explicit TypeWriter(const TypeRegistry& types) : types_(types) {}

  Rendered inline_type(const TypeDescription& description) {
    return std::visit([&](const auto& kind) { return render(kind); }, description.kind);
  }

  // A named type's declaration, with its doc comment.
  std::string declaration(const NamedTypeDescription& named) {
    std::string out = doc_comment(named.docs, "");
    if (const auto* record = std::get_if<RecordType>(&named.description.kind)) {
      return out + fmt::format("export type {} = {};\n", named.name,
                               object(members_of(record->fields), 0, true));
    }
    if (const auto* enumeration = std::get_if<EnumerationType>(&named.description.kind)) {
      const std::string prefix = fmt::format("export type {} =", named.name);
      return out + prefix + union_of(*enumeration, prefix.size()) + ";\n";
    }
    return out +
           fmt::format("export type {} = {};\n", named.name, inline_type(named.description).text);
  }

  std::vector<std::string> warnings;

 private:
  Rendered render(const Primitive& kind) {
    switch (kind) {
      case Primitive::Bool: return {"boolean"};
      case Primitive::Char:
      case Primitive::String: return {"string"};
      default: return {"number"};
    }
  }
  Rendered render(const ListType& list) {
    Rendered element = inline_type(*list.element);
    return {element.is_union ? fmt::format("({})[]", element.text) : element.text + "[]"};
  }
  Rendered render(const MapType& map) {
    return {fmt::format("{{ [key in {}]: {} }}", inline_type(*map.key).text,
                        inline_type(*map.value).text)};
  }
  Rendered render(const NullableType& nullable) {
    return {inline_type(*nullable.inner).text + " | null", true};
  }
  Rendered render(const RecordType& record) {
    return {object(members_of(record.fields), 0, false)};
  }
  Rendered render(const EnumerationType& enumeration) {
    std::string text = union_of(enumeration, 0);
    return {text.substr(1), true};
  }
  Rendered render(const TupleType& tuple) {
    if (tuple.elements.empty()) return {"null"};
    std::string out = "[";
    for (std::size_t i = 0; i < tuple.elements.size(); ++i)
      out += (i ? ", " : "") + inline_type(*tuple.elements[i]).text;
    return {out + "]"};
  }
  Rendered render(const ReferenceType& reference) {
    if (const auto* named = types_.find(reference.identity)) return {std::string(named->name)};
    note(fmt::format("a reference to the undescribed type `{}` is written as `unknown`",
                     reference.identity.name));
    return {"unknown"};
  }

  void note(std::string warning) {
    if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end())
      warnings.push_back(std::move(warning));
  }

  std::vector<Member> members_of(const std::vector<FieldDescription>& fields) {
    std::vector<Member> members;
    members.reserve(fields.size());
    for (const auto& field : fields)
      members.push_back(
          {std::string(field.name), field.docs, field.optional, inline_type(*field.type).text});
    return members;
  }

  // An object type whose closing brace sits at `indent`: on one line when it has no doc texts,
  // no member spans lines and it fits, unless `multiline`.
  static std::string object(const std::vector<Member>& members, std::size_t indent,
                            bool multiline) {
    if (members.empty()) return "Record<string, never>";
    auto line_of = [](const Member& m) {
      return fmt::format("{}{}: {}", property(m.name), m.optional ? "?" : "", m.type);
    };
    const bool is_plain = std::all_of(members.begin(), members.end(), [](const Member& m) {
      return m.docs.empty() && m.type.find('\n') == std::string::npos;
    });
    if (!multiline && is_plain) {
      std::string out = "{ ";
      for (std::size_t i = 0; i < members.size(); ++i) out += (i ? "; " : "") + line_of(members[i]);
      out += " }";
      if (indent + out.size() <= kLineWidth) return out;
    }
    const std::string pad(indent + 2, ' ');
    std::string out = "{\n";
    for (const auto& m : members) out += doc_comment(m.docs, pad) + pad + line_of(m) + ";\n";
    return out + std::string(indent, ' ') + "}";
  }

  // " A | B" after the declaration's `prefix` when short and without doc texts, else one
  // alternative a line, each after its doc comment.
  std::string union_of(const EnumerationType& enumeration, std::size_t prefix) {
    if (enumeration.variants.empty()) return " never";
    std::vector<std::pair<std::string_view, std::string>> alternatives;
    for (const auto& variant : enumeration.variants) {
      std::vector<Member> fields =
          variant.fields ? members_of(*variant.fields) : std::vector<Member>{};
      std::string text;
      if (enumeration.tag.empty()) {
        // A variant with fields: an object of one member, named as the variant.
        text = variant.fields
                   ? object({{std::string(variant.name), {}, false, object(fields, 6, false)}}, 4,
                            false)
                   : quoted(variant.name);
      } else {
        fields.insert(fields.begin(),
                      Member{std::string(enumeration.tag), {}, false, quoted(variant.name)});
        text = object(fields, 4, false);
      }
      alternatives.emplace_back(variant.docs, std::move(text));
    }
    const bool is_plain = std::all_of(alternatives.begin(), alternatives.end(), [](const auto& a) {
      return a.first.empty() && a.second.find('\n') == std::string::npos;
    });
    if (is_plain) {
      std::string line;
      for (const auto& [docs, text] : alternatives) line += " | " + text;
      line = " " + line.substr(3);
      if (prefix + line.size() + 1 <= kLineWidth) return line;
    }
    std::string out;
    for (const auto& [docs, text] : alternatives)
      out += "\n" + doc_comment(docs, "  ") + "  | " + text;
    return out;
  }

  const TypeRegistry& types_;
};

constexpr std::string_view kHeader =
    R"(// Generated from the command table and the typed events by tools/gen_bindings. Do not edit:
// `make bindings` writes it again, and a test fails while the two differ.

import { emit, invoke, listen, once } from "./ipc.js";
import type { EventHandler, UnlistenFn, WindowHandle } from "./ipc.js";

// The answer of a command that may fail: its value, or the core's failure value.
export type CommandResult<T, E> = { status: "ok"; data: T } | { status: "error"; error: E };

)";

constexpr std::string_view kEventTypes = R"(
// A typed event's operations: from any source, or (the member called with a window handle)
// bound to that window's own listening and emitting.
export type EventOperations<T> = {
  listen(handler: EventHandler<T>): Promise<UnlistenFn>;
  once(handler: EventHandler<T>): Promise<UnlistenFn>;
  emit(payload: T): Promise<void>;
};
export type TypedEvent<T> = EventOperations<T> & ((window: WindowHandle) => EventOperations<T>);

)";

constexpr std::string_view kHelpers =
    R"(// The core's failure value becomes an "error" result; a script error (the page or the IPC layer
// itself failing) is thrown on.
async function settle<T, E>(call: Promise<T>): Promise<CommandResult<T, E>> {
  try {
    return { status: "ok", data: await call };
  } catch (error) {
    if (error instanceof Error) throw error;
    return { status: "error", error: error as E };
  }
}

function typedEvent<T>(name: string): TypedEvent<T> {
  const on = (target: WindowHandle): EventOperations<T> => ({
    listen: (handler) => target.listen<T>(name, handler),
    once: (handler) => target.once<T>(name, handler),
    emit: async (payload) => {
      await target.emit(name, payload);
    },
  });
  return Object.assign(on, on({ listen, once, emit }));
}
)";

std::string wrapper(TypeWriter& writer, const CommandDescription& command) {
  std::vector<std::string> parameters;
  std::vector<std::string> keys;
  for (const auto& argument : command.arguments) {
    const std::string key = lower_camel_case(argument.name);
    const bool is_reserved =
        std::find(kReservedWords.begin(), kReservedWords.end(), key) != kReservedWords.end();
    const std::string parameter = is_reserved ? key + "_" : key;
    parameters.push_back(fmt::format("{}: {}", parameter, writer.inline_type(argument.type).text));
    keys.push_back(is_reserved ? fmt::format("{}: {}", key, parameter) : key);
  }
  std::string call = quoted(command.name);
  if (!keys.empty()) call += fmt::format(", {{ {} }}", fmt::join(keys, ", "));

  const auto value = [&] {
    return command.value ? writer.inline_type(*command.value).text : "null";
  };
  std::string returns;
  std::string body;
  switch (command.shape) {
    case ResultShape::Fallible:
      returns = fmt::format("CommandResult<{}, {}>", value(),
                            command.error ? writer.inline_type(*command.error).text : "string");
      body = fmt::format("return settle(invoke({}));", call);
      break;
    case ResultShape::Value:
      returns = value();
      body = fmt::format("return invoke({});", call);
      break;
    case ResultShape::None:
      returns = "void";
      body = fmt::format("await invoke({});", call);
      break;
  }
  return fmt::format("{}  async {}({}): Promise<{}> {{\n    {}\n  }},\n",
                     doc_comment(command.docs, "  "), lower_camel_case(command.name),
                     fmt::join(parameters, ", "), returns, body);
}

}  // namespace

Result<Bindings> write_bindings(const BindingsInput& input) {
  const TypeRegistry& types = *input.types;
  const auto named = types.entries();

  std::set<std::string_view> type_names;
  for (const auto* entry : named) {
    if (!type_names.insert(entry->name).second)
      return fail(ErrorKind::InvalidInput, "two exported types are named `{}`", entry->name);
    if (std::find(kTakenNames.begin(), kTakenNames.end(), entry->name) != kTakenNames.end())
      return fail(ErrorKind::InvalidInput, "the exported type `{}` takes a name the bindings use",
                  entry->name);
  }
  std::set<std::string_view> command_names;
  for (const auto& command : input.commands)
    if (!command_names.insert(command.name).second)
      return fail(ErrorKind::InvalidInput, "the command `{}` is listed twice", command.name);

  std::vector<TypedEventBinding> events(input.events.begin(), input.events.end());
  std::sort(events.begin(), events.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (std::size_t i = 1; i < events.size(); ++i)
    if (events[i].name == events[i - 1].name)
      return fail(ErrorKind::InvalidInput, "the event `{}` is listed twice", events[i].name);

  TypeWriter writer(types);
  std::string text(kHeader);

  text += "export const commands = {\n";
  for (const auto& command : input.commands) text += wrapper(writer, command);
  text += "};\n";

  text += kEventTypes;
  text += "export const events = {\n";
  for (const auto& event : events) {
    std::string payload = "unknown";
    if (const auto* entry = types.find_named(event.payload_type)) {
      payload = std::string(entry->name);
    } else {
      writer.warnings.push_back(fmt::format(
          "the payload `{}` of the event \"{}\" is not described; its type is written as `unknown`",
          event.payload_type, event.name));
    }
    text += fmt::format("  {}: typedEvent<{}>({}),\n", kebab_to_camel(event.name), payload,
                        quoted(event.name));
  }
  text += "};\n\n";

  for (const auto* entry : named) text += writer.declaration(*entry) + "\n";
  text += kHelpers;

  return Bindings{std::move(text), std::move(writer.warnings)};
}

}  // namespace noru::gen_bindings
