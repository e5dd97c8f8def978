/*
 * Keeps at most one shared value per type, in the order of insertion, and finds it by walking the
 * list under a lock. insert() refuses a second value of a type, find() lends a raw pointer, and
 * clear() drops the values from the newest to the oldest.
 */
#include "shell/managed_state.h"

#include <cxxabi.h>

#include <cstdlib>

#include "core/log/log.h"

namespace noru::shell {
namespace {

constexpr OnPoison kManagedStatePoison =
    OnPoison::warn("noru::shell", "managed state lock was poisoned, recovering");

std::string readable_name(const std::type_info& type) {
  int status = 0;
  // The demangler allocates with malloc, hence std::free. It turns `i` into `int`; if it fails,
  // the raw name is used.
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

bool ManagedState::insert(std::type_index type, std::shared_ptr<void> value) {
  // A null value would look like a missing type to find() and would end clear() early.
  if (!value) return false;
  return entries_.with(
      [&](std::vector<Entry>& entries) {
        for (const auto& entry : entries) {
          if (entry.type == type) return false;
        }
        entries.push_back({type, std::move(value)});
        return true;
      },
      kManagedStatePoison);
}

// The pointer is borrowed: the entry shares ownership of the value until clear() drops it.
void* ManagedState::find(std::type_index type) const {
  return entries_.with(
      [&](std::vector<Entry>& entries) -> void* {
        for (const auto& entry : entries) {
          if (entry.type == type) return entry.value.get();
        }
        return nullptr;
      },
      kManagedStatePoison);
}

std::vector<std::type_index> ManagedState::types() const {
  return entries_.with(
      [](std::vector<Entry>& entries) {
        std::vector<std::type_index> types;
        for (const auto& entry : entries) types.push_back(entry.type);
        return types;
      },
      kManagedStatePoison);
}

void ManagedState::clear() {
  // One at a time, outside the lock: a destructor may still read the state added before it.
  for (;;) {
    // Added as A, B, C, the values go as C, B, A, and C's destructor still finds A and B.
    std::shared_ptr<void> last = entries_.with(
        [](std::vector<Entry>& entries) {
          if (entries.empty()) return std::shared_ptr<void>();
          auto value = std::move(entries.back().value);
          entries.pop_back();
          return value;
        },
        kManagedStatePoison);
    if (!last) return;
  }
}

void ManagedState::missing(const std::type_info& type) {
  log::fatal("noru::shell", fmt::format("state `{}` is not managed: manage it before reading it",
                                        readable_name(type)));
}

}  // namespace noru::shell
