/*
 * Implements the registry of named types, the table of primitive names and the conversions between
 * name forms. A named type enters the registry in two steps: a placeholder reserves its identity,
 * then fill puts the finished description in its place. Between the two, contains already answers
 * true while the find methods and entries pass over it, which is what lets a self-reaching type
 * stop.
 */
#include "typed_export/type_description.h"

#include <array>
#include <utility>

#include "core/utf/ascii.h"
#include "typed_export/describe.h"

namespace noru::typed_export {
namespace {

// The order must match the Primitive enumerators, since values and indices are cast into each
// other: U64 has value 9 and "u64" sits at index 9.
constexpr std::array<std::string_view, 17> kPrimitiveNames{
    "i8",  "i16",  "i32",   "i64", "i128", "isize", "u8",   "u16",   "u32",
    "u64", "u128", "usize", "f32", "f64",  "bool",  "char", "String"};

}  // namespace

std::string_view name_of(Primitive kind) { return kPrimitiveNames[static_cast<std::size_t>(kind)]; }

// The match is exact and case-sensitive: "String" is found, "string" gives nullopt.
std::optional<Primitive> primitive_named(std::string_view name) {
  for (std::size_t i = 0; i < kPrimitiveNames.size(); ++i)
    if (kPrimitiveNames[i] == name) return static_cast<Primitive>(i);
  return std::nullopt;
}

TypeBox boxed(TypeDescription description) {
  return std::make_shared<const TypeDescription>(std::move(description));
}

bool TypeRegistry::contains(const TypeIdentity& identity) const {
  return entries_.find(identity) != entries_.end();
}

void TypeRegistry::enter_placeholder(const TypeIdentity& identity) {
  // An entry that already exists is left alone, so a finished description is not reset to a
  // placeholder.
  entries_.try_emplace(identity, std::nullopt);
}

void TypeRegistry::fill(NamedTypeDescription description) {
  // Replaces the placeholder, or inserts directly when there was none.
  entries_.insert_or_assign(description.identity, std::move(description));
}

// The pointer leads into the map's node, which later insertions do not move, so it stays valid as
// long as the registry does.
const NamedTypeDescription* TypeRegistry::find(const TypeIdentity& identity) const {
  auto it = entries_.find(identity);
  return it == entries_.end() || !it->second ? nullptr : &*it->second;
}

const NamedTypeDescription* TypeRegistry::find_named(std::string_view name) const {
  // Entries are ordered by name, then number, so among finished types of the same name the lowest
  // number wins.
  for (const auto& [identity, entry] : entries_)
    if (identity.name == name && entry) return &*entry;
  return nullptr;
}

std::size_t TypeRegistry::placeholders() const {
  std::size_t count = 0;
  for (const auto& entry : entries_) count += entry.second ? 0 : 1;
  return count;
}

std::vector<const NamedTypeDescription*> TypeRegistry::entries() const {
  std::vector<const NamedTypeDescription*> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_)
    if (entry.second) out.push_back(&*entry.second);
  return out;
}

std::string lower_camel_case(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  for (std::size_t i = 0; i < snake.size(); ++i) {
    // An underscore is dropped only before an ASCII letter: "a_1" and a trailing "_" stay as they
    // are.
    if (snake[i] == '_' && i + 1 < snake.size() &&
        ((snake[i + 1] >= 'a' && snake[i + 1] <= 'z') ||
         (snake[i + 1] >= 'A' && snake[i + 1] <= 'Z'))) {
      out += utf::to_ascii_upper(snake[++i]);
    } else {
      out += snake[i];
    }
  }
  return out;
}

std::string snake_case(std::string_view camel) {
  std::string out;
  out.reserve(camel.size() + 4);
  for (char c : camel) {
    // A leading capital gets an underscore too: "Id" becomes "_id".
    if ((c >= 'A' && c <= 'Z')) {
      out += '_';
      out += utf::to_ascii_lower(c);
    } else {
      out += c;
    }
  }
  return out;
}

std::string kebab_case(std::string_view type_name) {
  std::string out;
  out.reserve(type_name.size() + 4);
  for (std::size_t i = 0; i < type_name.size(); ++i) {
    const char c = type_name[i];
    if ((c >= 'A' && c <= 'Z')) {
      if (i > 0) out += '-';
      out += utf::to_ascii_lower(c);
    } else {
      out += c;
    }
  }
  return out;
}

namespace detail {

TypeDescription primitive(std::string_view name) {
  auto kind = primitive_named(name);
  // A name outside the table is described as String.
  return TypeDescription{kind.value_or(Primitive::String)};
}

TypeDescription nullable(TypeDescription inner) {
  return TypeDescription{NullableType{boxed(std::move(inner))}};
}

TypeDescription reference(const TypeIdentity& identity) {
  return TypeDescription{ReferenceType{identity}};
}

}  // namespace detail
}  // namespace noru::typed_export
