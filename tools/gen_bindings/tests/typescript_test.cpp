// The TypeScript forms of the exported types and the three wrapper shapes, on a small surface.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gen_bindings/typescript.h"

namespace noru::gen_bindings {
namespace {

using namespace typed_export;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The kind converts into the description's variant, so one pair of braces is enough for a
// primitive.
TypeDescription prim(Primitive kind) { return {kind}; }
TypeDescription nullable(TypeDescription inner) { return {NullableType{boxed(std::move(inner))}}; }
// The identity is the name plus number 1, the default that `add` uses. `ref("Entry")` therefore
// resolves, while `ref("Gone")` finds nothing because no such type is added.
TypeDescription ref(std::string_view name) { return {ReferenceType{{name, 1}}}; }

// `number` is the second half of the identity. Passing 2 registers another type under a name
// already in use without sharing the first one's identity.
void add(TypeRegistry& types, std::string_view name, std::string_view docs, TypeDescription d,
         std::uint64_t number = 1) {
  types.fill({name, docs, {}, {name, number}, std::move(d)});
}

struct Surface {
  TypeRegistry types;
  std::vector<CommandDescription> commands;
};

// Every entry here is picked to drive a particular branch of the writer, and the expected texts
// below depend on its exact names, docs and order.
Surface small_surface() {
  Surface s;
  add(s.types, "Entry", " An entry.\n Kept */ safe.",
      {RecordType{
          "Entry",
          {{"id", "", false, boxed(prim(Primitive::I64))},
           {"title", " Shown first.", true, boxed(nullable(prim(Primitive::String)))},
           {"tags", "", false, boxed({ListType{boxed(nullable(prim(Primitive::String)))}})}}}});
  // The non-empty tag `state` turns each variant into an object with that member first. `queued`
  // has no fields and becomes the tag alone. Its doc text also rules out the one-line union, so
  // each alternative gets its own line.
  add(s.types, "Status", "",
      {EnumerationType{
          "Status",
          "state",
          {{"queued", " Waiting.", std::nullopt},
           {"running", "",
            std::vector<FieldDescription>{{"percent", "", false, boxed(prim(Primitive::U8))}}}}}});
  // With an empty tag, a variant without fields becomes a string and one with fields an object
  // keyed by its name. `Url` fits on one line. The doc text in `File` breaks its inner object over
  // lines, and that line break then forces the outer object open too.
  add(s.types, "Source", "",
      {EnumerationType{
          "Source",
          "",
          {{"Local", "", std::nullopt},
           {"Url", "",
            std::vector<FieldDescription>{{"url", "", false, boxed(prim(Primitive::String))}}},
           {"File", "",
            std::vector<FieldDescription>{
                {"path", " Where it lies.", false, boxed(prim(Primitive::String))}}}}}});
  add(s.types, "Secrets", "",
      {MapType{boxed(prim(Primitive::String)), boxed(prim(Primitive::String))}});

  // `entry_id` checks the change to `entryId`, both as parameter and as key.
  s.commands.push_back({"get_entry",
                        {{"entry_id", prim(Primitive::I64)}},
                        ResultShape::Fallible,
                        nullable(ref("Entry")),
                        prim(Primitive::String),
                        " One entry.",
                        true});
  s.commands.push_back({"is_ready", {}, ResultShape::Value, prim(Primitive::Bool)});
  // `default` cannot name a parameter, so the wrapper takes `default_` and still sends the key
  // `default`.
  s.commands.push_back({"stop_all", {{"default", prim(Primitive::Bool)}}, ResultShape::None});
  // An empty tuple as the value is written as `null`, giving `CommandResult<null, string>`.
  s.commands.push_back(
      {"clear", {}, ResultShape::Fallible, TypeDescription{TupleType{}}, prim(Primitive::String)});
  // `Gone` is left undescribed on purpose: the parameter becomes `unknown` and a warning is
  // recorded.
  s.commands.push_back(
      {"use_source", {{"source", ref("Source")}, {"other", ref("Gone")}}, ResultShape::None});
  return s;
}

TEST(WriteBindings, WritesTypesWrappersAndEvents) {
  const Surface s = small_surface();
  // The events are listed out of order, so the expected text, with `missingThing` first, also
  // proves the sorting by name.
  const TypedEventBinding events[] = {{"status", "Status"}, {"missing-thing", "MissingThing"}};
  auto written = write_bindings({s.commands, &s.types, events});
  ASSERT_TRUE(written.has_value()) << written.error().message;
  const std::string& ts = written->text;

  for (const char* expected : {
           // Records: optional members, nullables, brackets around a union element, docs.
           "/**\n * An entry.\n * Kept *\\/ safe.\n */\nexport type Entry = {\n  id: number;\n"
           "  /** Shown first. */\n  title?: string | null;\n  tags: (string | null)[];\n};\n",
           // An internal tag comes first; a unit variant is the tag alone.
           "export type Status =\n  /** Waiting. */\n  | { state: \"queued\" }\n"
           "  | { state: \"running\"; percent: number };\n",
           // A variant's fields under its name; over lines once a field has a doc text.
           "export type Source =\n  | \"Local\"\n  | { Url: { url: string } }\n  | {\n"
           "      File: {\n        /** Where it lies. */\n        path: string;\n      };\n    "
           "};\n",
           "export type Secrets = { [key in string]: string };\n",
           // The three shapes, argument keys in lower camel case, none for no arguments.
           "  /** One entry. */\n  async getEntry(entryId: number): "
           "Promise<CommandResult<Entry | null, string>> {\n"
           "    return settle(invoke(\"get_entry\", { entryId }));\n  },\n",
           "  async isReady(): Promise<boolean> {\n    return invoke(\"is_ready\");\n  },\n",
           "  async stopAll(default_: boolean): Promise<void> {\n"
           "    await invoke(\"stop_all\", { default: default_ });\n  },\n",
           "  async clear(): Promise<CommandResult<null, string>> {\n"
           "    return settle(invoke(\"clear\"));\n  },\n",
           "  async useSource(source: Source, other: unknown): Promise<void> {\n",
           // Events by name, an undescribed payload as unknown.
           "export const events = {\n  missingThing: typedEvent<unknown>(\"missing-thing\"),\n"
           "  status: typedEvent<Status>(\"status\"),\n};\n",
       }) {
    // Each fragment is matched exactly, spaces and line breaks included, but its place in the
    // module is not checked here.
    EXPECT_THAT(ts, HasSubstr(expected));
  }
  // Commands keep the order of the input, unlike events. Sorting them by name would put `clear`
  // first but leave this pair in order.
  EXPECT_LT(ts.find("async getEntry"), ts.find("async isReady"));
  // Exactly two warnings, in this order: command wrappers are written before events, so the one
  // for `Gone` comes first.
  EXPECT_THAT(
      written->warnings,
      ElementsAre(HasSubstr("`Gone`"), HasSubstr("`MissingThing` of the event \"missing-thing\"")));
}

TEST(WriteBindings, RefusesNamesThatWouldClash) {
  // The lambdas capture nothing, so they convert to plain function pointers.
  const struct {
    std::string_view name;
    void (*change)(Surface&);
  } cases[] = {
      {"two types of one name",
       [](Surface& s) {
         // Number 2 keeps this apart from the first `Entry`, so only the name collides.
         add(s.types, "Entry", "", {RecordType{"Entry", {}}}, 2);
       }},
      {"a type named as the module's own",
       [](Surface& s) {
         // The module's header declares `CommandResult` itself.
         add(s.types, "CommandResult", "", {RecordType{"CommandResult", {}}});
       }},
      {"a command twice", [](Surface& s) { s.commands.push_back(s.commands.front()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh surface for each case keeps one case's clash from causing the next one's refusal.
    Surface s = small_surface();
    c.change(s);
    auto written = write_bindings({s.commands, &s.types, {}});
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, ErrorKind::InvalidInput);
  }
}

}  // namespace
}  // namespace noru::gen_bindings
