#pragma once
// The descriptions of C++ types, derived from what already says how they cross the IPC
// boundary: a record's or tagged union's field table (`describe`, core/format/record.h), an
// enumeration's name table (`describe_enum`) and a named map's (`describe_map`). Nothing here
// is written twice by hand.

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/format/record.h"
#include "typed_export/type_description.h"

namespace noru::typed_export {

// A stable number for a type's identity: its place of declaration. FNV-1a over the file and
// line, stable from build to build; constexpr so that a typed event's check costs no hashing.
constexpr std::uint64_t location_number(const format::Location& location) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  auto mix = [&](unsigned char byte) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  };
  for (const char* p = location.file; p && *p; ++p) mix(static_cast<unsigned char>(*p));
  for (unsigned line = location.line; line; line >>= 8) mix(line & 0xff);
  return hash;
}

// A map from text with a name of its own (a type deriving from std::map<std::string, V>): named
// in the registry, described as the map. The type makes it known by a `describe_map(const T*)`
// function beside it, found by argument-dependent lookup:
//
//   constexpr auto describe_map(const SecretMap*) { return typed_export::named_map("SecretMap"); }
struct NamedMap {
  std::string_view name;
  std::string_view docs;
  format::Location location;

  constexpr NamedMap documented(std::string_view text) const {
    NamedMap m = *this;
    m.docs = text;
    return m;
  }
};

constexpr NamedMap named_map(format::Declared name) { return {name.name, {}, name.location}; }

template <class T>
concept DescribedMap = requires(const T* p) {
  { describe_map(p) } -> std::same_as<NamedMap>;
};

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
constexpr std::optional<Primitive> primitive_of() {
  if constexpr (std::is_same_v<T, bool>) return Primitive::Bool;
  else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>)
    return Primitive::String;
  else if constexpr (std::is_same_v<T, float>) return Primitive::F32;
  else if constexpr (std::is_same_v<T, double>) return Primitive::F64;
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return Primitive::I8;
    else if constexpr (sizeof(T) == 2) return Primitive::I16;
    else if constexpr (sizeof(T) == 4) return Primitive::I32;
    else return Primitive::I64;
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (sizeof(T) == 1) return Primitive::U8;
    else if constexpr (sizeof(T) == 2) return Primitive::U16;
    else if constexpr (sizeof(T) == 4) return Primitive::U32;
    else return Primitive::U64;
  } else {
    return std::nullopt;
  }
}

TypeDescription primitive(std::string_view name);
TypeDescription nullable(TypeDescription inner);
TypeDescription reference(const TypeIdentity& identity);

}  // namespace detail

template <class T>
TypeDescription describe_type(TypeRegistry& registry);

// A member's type, or the primitive kind its table names instead ("usize"), kept nullable
// when the member is.
template <class M>
TypeDescription describe_as(TypeRegistry& registry, std::string_view exported_as) {
  if (exported_as.empty()) return describe_type<M>(registry);
  if constexpr (detail::IsOptional<M>::value) {
    return detail::nullable(detail::primitive(exported_as));
  } else {
    return detail::primitive(exported_as);
  }
}

template <class Table>
std::vector<FieldDescription> describe_fields(TypeRegistry& registry, const Table& table) {
  std::vector<FieldDescription> fields;
  fields.reserve(Table::kSize);
  std::apply(
      [&](const auto&... f) {
        (fields.push_back(
             FieldDescription{f.name, f.docs, !f.required,
                              boxed(describe_as<typename std::decay_t<decltype(f)>::Value>(
                                  registry, f.exported_as))}),
         ...);
      },
      table.fields);
  return fields;
}

namespace detail {

// Enters the named type once (placeholder first) and answers a reference to it.
template <class Describe>
TypeDescription named(TypeRegistry& registry, std::string_view name, std::string_view docs,
                      const format::Location& location, Describe&& describe) {
  const TypeIdentity identity{name, location_number(location)};
  if (!registry.contains(identity)) {
    registry.enter_placeholder(identity);
    TypeDescription description = describe();
    registry.fill({name, docs, location, identity, std::move(description)});
  }
  return reference(identity);
}

template <class T, class V, std::size_t N, std::size_t... I>
std::vector<VariantDescription> describe_variants(TypeRegistry& registry,
                                                  const format::Tagged<T, V, N>& table,
                                                  std::index_sequence<I...>) {
  std::vector<VariantDescription> variants;
  variants.reserve(N);
  auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    using Alternative = std::variant_alternative_t<K, V>;
    VariantDescription variant{table.names[K], table.variant_docs[K], std::nullopt};
    if (table.shapes[K] != format::Shape::Unit) {
      static_assert(format::DescribedRecord<Alternative> || std::is_empty_v<Alternative>,
                    "a variant with content is described by its record's fields");
      if constexpr (format::DescribedRecord<Alternative>)
        variant.fields = describe_fields(registry, format::kTable<Alternative>);
    }
    variants.push_back(std::move(variant));
  };
  (one(std::integral_constant<std::size_t, I>{}), ...);
  return variants;
}

}  // namespace detail

template <class T>
TypeDescription describe_type(TypeRegistry& registry) {
  if constexpr (constexpr auto kind = detail::primitive_of<T>(); kind.has_value()) {
    return TypeDescription{*kind};
  } else if constexpr (std::is_void_v<T> || std::is_same_v<T, std::monostate>) {
    return TypeDescription{TupleType{}};
  } else if constexpr (detail::IsOptional<T>::value) {
    return detail::nullable(describe_type<typename T::value_type>(registry));
  } else if constexpr (detail::IsVector<T>::value) {
    return TypeDescription{ListType{boxed(describe_type<typename T::value_type>(registry))}};
  } else if constexpr (DescribedMap<T>) {
    static_assert(std::is_same_v<typename T::key_type, std::string>,
                  "a named map is keyed by text");
    constexpr NamedMap table = describe_map(static_cast<const T*>(nullptr));
    return detail::named(registry, table.name, table.docs, table.location, [&] {
      return TypeDescription{MapType{boxed(TypeDescription{Primitive::String}),
                                     boxed(describe_type<typename T::mapped_type>(registry))}};
    });
  } else if constexpr (detail::IsStringMap<T>::value) {
    return TypeDescription{MapType{boxed(TypeDescription{Primitive::String}),
                                   boxed(describe_type<typename T::mapped_type>(registry))}};
  } else if constexpr (format::DescribedTagged<T>) {
    constexpr auto& table = format::kTable<T>;
    return detail::named(registry, table.name, table.docs, table.location, [&] {
      return TypeDescription{
          EnumerationType{table.name, table.tag,
                          detail::describe_variants(
                              registry, table, std::make_index_sequence<table.names.size()>{})}};
    });
  } else if constexpr (format::DescribedRecord<T>) {
    constexpr auto& table = format::kTable<T>;
    if constexpr (table.newtype) {
      using Only = typename std::tuple_element_t<0, std::decay_t<decltype(table.fields)>>::Value;
      return describe_type<Only>(registry);
    } else {
      return detail::named(registry, table.name, table.docs, table.location, [&] {
        return TypeDescription{RecordType{table.name, describe_fields(registry, table)}};
      });
    }
  } else if constexpr (format::DescribedEnum<T>) {
    constexpr auto& table = format::kEnumTable<T>;
    return detail::named(registry, table.name, table.docs, table.location, [&] {
      EnumerationType enumeration{table.name, {}, {}};
      enumeration.variants.reserve(table.names.size());
      for (std::size_t i = 0; i < table.names.size(); ++i)
        enumeration.variants.push_back({table.names[i], table.variant_docs[i], std::nullopt});
      return TypeDescription{std::move(enumeration)};
    });
  } else {
    static_assert(sizeof(T) == 0,
                  "no description: give the type a field table (describe) or a name table "
                  "(describe_enum)");
  }
}

// The identity of a named type after describing it (the typed events' payloads).
template <class T>
TypeIdentity identity_of(TypeRegistry& registry) {
  return std::get<ReferenceType>(describe_type<T>(registry).kind).identity;
}

}  // namespace noru::typed_export
