#pragma once
// Managed state: one shared instance per type, registered once and read by reference for the
// rest of the application's life.

#include <memory>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "core/sync/guarded.h"

namespace noru::shell {

namespace detail {
struct AppCore;
}

// Safe from any thread: `manage` may run while other threads read. A reference from `state`
// stays valid until the application is destroyed.
class ManagedState {
 public:
  // Adds the instance for T. False when T is already managed: the first one is kept.
  template <class T>
  bool manage(T value) {
    return manage<T>(std::make_shared<T>(std::move(value)));
  }
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return insert(typeid(T), std::move(value));
  }

  // The instance for T. A missing type is a programming error: logged, then abort.
  template <class T>
  T& state() const {
    if (T* found = try_state<T>()) return *found;
    missing(typeid(T));
  }
  // The instance for T, or nullptr.
  template <class T>
  T* try_state() const {
    return static_cast<T*>(find(typeid(T)));
  }

  // The managed types, in registration order.
  std::vector<std::type_index> types() const;

  // Drops every instance, the last added first. For the end of the application.
  void clear();

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> value;
  };

  friend struct detail::AppCore;  // adds the builder's type-erased instances
  bool insert(std::type_index type, std::shared_ptr<void> value);
  void* find(std::type_index type) const;
  [[noreturn]] static void missing(const std::type_info& type);

  mutable Guarded<std::vector<Entry>> entries_;  // few entries: a list, in registration order
};

}  // namespace noru::shell
