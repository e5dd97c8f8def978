/*
 * Checks that C++ types come out of a TypeRegistry as the expected descriptions, and that the
 * name-form helpers convert as expected. Each fixture type pairs with a constexpr describe,
 * describe_enum or describe_map overload whose unnamed pointer parameter only selects the type.
 * The registry tests fill a fresh registry through describe_type or identity_of, then look entries
 * up and unwrap each kind with std::get, which throws when another alternative is held, so a wrong
 * kind fails the test.
 */
#include "typed_export/describe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace noru::typed_export {
namespace {

enum class Colour { Red, Dark };
// Names follow the enumerator order: "red" belongs to Red and "dark" to Dark.
inline constexpr std::array<std::string_view, 2> kColourNames{"red", "dark"};
constexpr auto describe_enum(const Colour*) {
  // The first text documents the type, the list documents the variants by position, so "red" gets
  // " Warm." and "dark" stays undocumented.
  return format::enumeration("Colour", kColourNames).documented(" A colour.", {" Warm.", ""});
}

// Gathers the cases a record field can raise: a plain primitive, an optional, a list of the type
// itself, an overridden number kind and a map to a named enumeration.
struct Node {
  std::string name;
  std::optional<std::uint32_t> size;
  std::vector<Node> children;  // reaches itself
  std::uint64_t limit = 0;
  std::map<std::string, Colour> colours;
};
constexpr auto describe(const Node*) {
  // The test reads the fields by this order: 0 name, 1 size, 2 children, 3 limit, 4 colours. The
  // limit is a 64-bit integer in C++ but is exported as usize.
  return format::record("Node", format::field("name", &Node::name).documented(" Its name."),
                        format::field("size", &Node::size).defaulted(),
                        format::field("children", &Node::children),
                        format::field("limit", &Node::limit).exported_as_kind("usize"),
                        format::field("colours", &Node::colours));
}

struct Running {
  std::uint8_t percent = 0;
};
constexpr auto describe(const Running*) {
  return format::record("Running", format::field("percent", &Running::percent));
}
struct Status {
  std::variant<std::monostate, Running> state;
};
constexpr auto describe(const Status*) {
  // Both arrays run parallel to the variant's alternatives: std::monostate is "queued" with no
  // fields, Running is "running" with the fields of its record. Adding an alternative means
  // extending both, and the doc list too.
  return format::tagged("Status", &Status::state,
                        std::array<std::string_view, 2>{"queued", "running"},
                        std::array{format::Shape::Unit, format::Shape::Struct})
      .internally_tagged("state")
      .documented("", {" Waiting.", ""});
}

// A map with a name of its own, reached twice.
struct Palette : std::map<std::string, Colour> {};
constexpr auto describe_map(const Palette*) {
  // Naming the map gives it a registry entry, so its users hold a reference instead of spelling
  // out the map.
  return named_map("Palette").documented(" Named colours.");
}
// Uses the palette once directly and once inside an optional, so the test can compare the two
// references.
struct Canvas {
  Palette front;
  std::optional<Palette> back;
};
constexpr auto describe(const Canvas*) {
  return format::record("Canvas", format::field("front", &Canvas::front),
                        format::field("back", &Canvas::back));
}

// The box must not be null, and the returned reference lasts only as long as something still owns
// the description.
const TypeDescription& boxed_type(const TypeBox& box) { return *box; }

TEST(TypedExport, ARecordIsEnteredOnceAndReachesItself) {
  TypeRegistry registry;
  const TypeDescription first = describe_type<Node>(registry);
  // Describing a list of Node in the same registry must add nothing: the list is written inline
  // and its element refers to the entry made above.
  const TypeDescription again = describe_type<std::vector<Node>>(registry);
  // Strings, optionals, lists and maps get no entry of their own, which leaves the two named
  // types.
  ASSERT_EQ(registry.size(), 2u);  // Node and Colour
  // The children field meets Node while Node is still being described. A placeholder left behind
  // would mean its description was never filled in.
  EXPECT_EQ(registry.placeholders(), 0u);
  const auto& ref = std::get<ReferenceType>(first.kind);
  EXPECT_EQ(ref.identity.name, "Node");
  EXPECT_EQ(
      std::get<ReferenceType>(boxed_type(std::get<ListType>(again.kind).element).kind).identity,
      ref.identity);

  const NamedTypeDescription* node = registry.find(ref.identity);
  ASSERT_NE(node, nullptr);
  EXPECT_NE(std::string_view(node->location.file).find("describe_test.cpp"),
            std::string_view::npos);
  // The path has to start at the source root; an absolute build path would fail here.
  EXPECT_EQ(std::string_view(node->location.file).substr(0, 4), "src/");
  const auto& fields = std::get<RecordType>(node->description.kind).fields;
  // Stops the test before the indexing below could run past the end.
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[0].docs, " Its name.");
  EXPECT_EQ(std::get<Primitive>(fields[0].type->kind), Primitive::String);
  // Optional and nullable are separate facts: size may be missing from the object, and its type is
  // also a nullable around U32. A plain field such as name has neither.
  EXPECT_TRUE(fields[1].optional);
  EXPECT_FALSE(fields[0].optional);
  EXPECT_EQ(std::get<Primitive>(std::get<NullableType>(fields[1].type->kind).inner->kind),
            Primitive::U32);
  EXPECT_EQ(std::get<Primitive>(fields[3].type->kind), Primitive::Usize);
  const auto& map = std::get<MapType>(fields[4].type->kind);
  EXPECT_EQ(std::get<Primitive>(map.key->kind), Primitive::String);

  // Colour was reached only as the value type of the colours map. It is looked up by name because
  // the test holds no identity for it.
  const NamedTypeDescription* colour = registry.find_named("Colour");
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->docs, " A colour.");
  const auto& variants = std::get<EnumerationType>(colour->description.kind).variants;
  ASSERT_EQ(variants.size(), 2u);
  EXPECT_EQ(variants[0].name, "red");
  EXPECT_EQ(variants[0].docs, " Warm.");
  EXPECT_FALSE(variants[1].fields.has_value());
}

TEST(TypedExport, AnInternallyTaggedUnionListsItsVariantsFields) {
  TypeRegistry registry;
  // Asking for the identity is enough to describe the type, as the look-up on the next line relies
  // on.
  const TypeIdentity id = identity_of<Status>(registry);
  const NamedTypeDescription* status = registry.find(id);
  ASSERT_NE(status, nullptr);
  const auto& e = std::get<EnumerationType>(status->description.kind);
  EXPECT_EQ(e.tag, "state");
  ASSERT_EQ(e.variants.size(), 2u);
  EXPECT_FALSE(e.variants[0].fields.has_value());
  EXPECT_EQ(e.variants[0].docs, " Waiting.");
  // The fields of Running are listed directly in the variant, not behind a reference, which is why
  // the registry ends up with one entry.
  ASSERT_TRUE(e.variants[1].fields.has_value());
  EXPECT_EQ((*e.variants[1].fields)[0].name, "percent");
  EXPECT_EQ(std::get<Primitive>((*e.variants[1].fields)[0].type->kind), Primitive::U8);
  // The variant's record is not a named type of its own.
  EXPECT_EQ(registry.size(), 1u);
}

TEST(TypedExport, ANamedMapIsEnteredOnceAndDescribedAsTheMap) {
  TypeRegistry registry;
  const NamedTypeDescription* canvas = registry.find(identity_of<Canvas>(registry));
  ASSERT_NE(canvas, nullptr);
  // Palette is reached twice and counts once; Colour comes in through the palette's values.
  ASSERT_EQ(registry.size(), 3u);  // Canvas, Palette and Colour
  EXPECT_EQ(registry.placeholders(), 0u);

  const auto& fields = std::get<RecordType>(canvas->description.kind).fields;
  const auto& front = std::get<ReferenceType>(fields[0].type->kind).identity;
  const auto& back =
      std::get<ReferenceType>(std::get<NullableType>(fields[1].type->kind).inner->kind).identity;
  EXPECT_EQ(front, back);

  const NamedTypeDescription* palette = registry.find(front);
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->name, "Palette");
  EXPECT_EQ(palette->docs, " Named colours.");
  EXPECT_NE(std::string_view(palette->location.file).find("describe_test.cpp"),
            std::string_view::npos);
  const auto& map = std::get<MapType>(palette->description.kind);
  EXPECT_EQ(std::get<Primitive>(map.key->kind), Primitive::String);
  // Colour is already in the registry, so asking again must give the identity that the map's value
  // refers to.
  EXPECT_EQ(std::get<ReferenceType>(map.value->kind).identity, identity_of<Colour>(registry));
}

TEST(TypedExport, NameForms) {
  const struct {
    std::string_view snake, camel;
  } keys[] = {{"provider_id", "providerId"},
              {"duration_secs", "durationSecs"},
              {"always_on", "alwaysOn"},
              {"id", "id"},
              {"device_name", "deviceName"}};
  // Each pair is checked in both directions. In "provider_id" the underscore and the "i" become
  // "I", and going back "I" becomes "_i"; "id" has neither, so it passes unchanged both ways.
  for (const auto& k : keys) {
    EXPECT_EQ(lower_camel_case(k.snake), k.camel);
    EXPECT_EQ(snake_case(k.camel), k.snake);
  }
  EXPECT_EQ(lower_camel_case("start_zalto_keys_recording"), "startZaltoKeysRecording");
  // The leading "N" gets no dash, only the later "C" does.
  EXPECT_EQ(kebab_case("NoticesChanged"), "notices-changed");
  EXPECT_EQ(kebab_case("HistoryUpdatePayload"), "history-update-payload");
}

}  // namespace
}  // namespace noru::typed_export
