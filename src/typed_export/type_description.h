#pragma once
// The typed export: the IPC surface described as data, from which the web UI's bindings are
// generated. Named records and enumerations are described once, in a `TypeRegistry`; every use
// of one is a reference to it. Names, doc texts and locations are static text: a description
// refers to them and never copies them.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/format/record.h"

namespace noru::typed_export {

enum class Primitive {
  I8,
  I16,
  I32,
  I64,
  I128,
  Isize,
  U8,
  U16,
  U32,
  U64,
  U128,
  Usize,
  F32,
  F64,
  Bool,
  Char,
  String,
};

// "u64", "String": the names the export and the bindings use.
std::string_view name_of(Primitive kind);
std::optional<Primitive> primitive_named(std::string_view name);

// A named type: its name and a number that tells apart two types of the same name.
struct TypeIdentity {
  std::string_view name;
  std::uint64_t number = 0;
  friend auto operator<=>(const TypeIdentity&, const TypeIdentity&) = default;
  friend bool operator==(const TypeIdentity&, const TypeIdentity&) = default;
};

struct TypeDescription;
using TypeBox = std::shared_ptr<const TypeDescription>;

struct FieldDescription {
  std::string_view name;
  std::string_view docs;
  bool optional = false;  // may be missing from the object (nullable is the type's business)
  TypeBox type;
};

struct VariantDescription {
  std::string_view name;  // the variant's JSON name
  std::string_view docs;
  std::optional<std::vector<FieldDescription>> fields;  // none: a unit variant
};

struct ListType {
  TypeBox element;
};
struct MapType {
  TypeBox key;
  TypeBox value;
};
struct NullableType {
  TypeBox inner;
};
struct RecordType {
  std::string_view name;
  std::vector<FieldDescription> fields;
};
struct EnumerationType {
  std::string_view name;
  std::string_view tag;  // empty: externally tagged; else the tag member of the internal form
  std::vector<VariantDescription> variants;
};
struct TupleType {
  std::vector<TypeBox> elements;  // only the empty tuple occurs: JSON null
};
struct ReferenceType {
  TypeIdentity identity;
};

struct TypeDescription {
  std::variant<Primitive, ListType, MapType, NullableType, RecordType, EnumerationType, TupleType,
               ReferenceType>
      kind;
};

TypeBox boxed(TypeDescription description);

struct NamedTypeDescription {
  std::string_view name;
  std::string_view docs;
  format::Location location;
  TypeIdentity identity;
  TypeDescription description;  // a record, an enumeration, or (SecretMap) a map
};

// Every named type the surface reaches, ordered by identity. A type is entered at most once; a
// placeholder stands for one while it is being described, so that a type reaching itself stops.
class TypeRegistry {
 public:
  // True when the identity has an entry, finished or placeholder.
  bool contains(const TypeIdentity& identity) const;
  void enter_placeholder(const TypeIdentity& identity);
  void fill(NamedTypeDescription description);

  const NamedTypeDescription* find(const TypeIdentity& identity) const;
  // The first entry of that name (tests and tools).
  const NamedTypeDescription* find_named(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }
  std::size_t placeholders() const;

  // The finished entries in identity order.
  std::vector<const NamedTypeDescription*> entries() const;

 private:
  std::map<TypeIdentity, std::optional<NamedTypeDescription>> entries_;
};

enum class ResultShape { None, Value, Fallible };

struct ArgumentDescription {
  std::string name;  // lower snake case; the JSON key is its lower camel case form
  TypeDescription type;
};

// What a command's runner decodes and answers; the rest of its description is the table's.
struct CommandSignature {
  std::vector<ArgumentDescription> arguments;
  ResultShape shape = ResultShape::None;
  std::optional<TypeDescription> value;  // T of `value` and `fallible`
  std::optional<TypeDescription> error;  // E of `fallible`: always String
};

struct CommandDescription {
  std::string_view name;
  std::vector<ArgumentDescription> arguments;
  ResultShape shape = ResultShape::None;
  std::optional<TypeDescription> value;
  std::optional<TypeDescription> error;
  std::string_view docs;
  bool is_async = false;
};

// "provider_id" → "providerId": each underscore followed by a letter becomes that letter in
// upper case.
std::string lower_camel_case(std::string_view snake);
// The inverse for keys written in lower camel case: "providerId" → "provider_id".
std::string snake_case(std::string_view camel);
// "NoticesChanged" → "notices-changed".
std::string kebab_case(std::string_view type_name);

}  // namespace noru::typed_export
