#pragma once
// Guarded<T>: a value and the mutex that protects it, with poisoning. A holder that unwinds by
// an exception (inside `with`, or while a Guard is alive) marks the value poisoned; the next
// locker does what its OnPoison says.

#include <concepts>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error/error.h"

namespace noru {

// The failing policy, from OnPoison::fail(): `lock`, `try_lock` and `try_with` return an Error
// of kind Internal "lock poisoned". `with` does not take it: it has no way to report the error.
struct FailOnPoison {};

// What a locker does when it finds the value poisoned: recover (with a warning or without a
// word) or end the process. A literal type over views of constants, so a lock builds no string;
// `warn` and `abort` run at compile time, so their texts cannot be built at run time.
class OnPoison {
 public:
  // Recover, logging `message` at warn level under `target` on every lock while poisoned.
  static consteval OnPoison warn(std::string_view target, std::string_view message) {
    return OnPoison(Action::Warn, target, message);
  }
  // Recover without a word.
  static constexpr OnPoison recover() { return OnPoison(Action::Recover, {}, {}); }
  // Return the poisoned error: see FailOnPoison.
  static constexpr FailOnPoison fail() { return {}; }
  // Log `message` as an error and end the process.
  static consteval OnPoison abort(std::string_view message) {
    return OnPoison(Action::Abort, kTarget, message);
  }

  // Runs the behaviour for a poisoned lock; returns only when it recovers.
  void on_poisoned() const;

 private:
  enum class Action { Warn, Recover, Abort };
  static constexpr std::string_view kTarget = "noru::sync";

  constexpr OnPoison(Action action, std::string_view target, std::string_view message)
      : action_(action), target_(target), message_(message) {}

  Action action_;
  std::string_view target_;
  std::string_view message_;
};

namespace detail {
// What a fallible entry does with a poisoned value: Ok to go on, or the "lock poisoned" error.
inline Status on_poisoned(const OnPoison& on_poison) {
  on_poison.on_poisoned();
  return {};
}
inline Status on_poisoned(FailOnPoison) { return fail(ErrorKind::Internal, "lock poisoned"); }

template <class P>
concept LockPolicy = std::same_as<P, OnPoison> || std::same_as<P, FailOnPoison>;

// Sets the flag when destroyed by stack unwinding that started after its construction.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(bool& poisoned) : poisoned_(poisoned) {}
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > uncaught_) poisoned_ = true;
  }

 private:
  bool& poisoned_;
  int uncaught_ = std::uncaught_exceptions();
};
}  // namespace detail

template <class T>
class Guarded;

// Holds the lock of a Guarded<T> and gives access to the value. Movable, not copyable.
// Destroyed while an exception unwinds the stack, it marks the value poisoned.
template <class T>
class Guard {
 public:
  Guard(Guard&& other) noexcept = default;
  Guard& operator=(Guard&&) = delete;
  ~Guard() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_) *poisoned_ = true;
  }

  T& get() const { return *value_; }
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  friend class Guarded<T>;
  Guard(std::unique_lock<std::mutex> lock, T& value, bool& poisoned)
      : lock_(std::move(lock)), value_(&value), poisoned_(&poisoned) {}

  std::unique_lock<std::mutex> lock_;
  T* value_;
  bool* poisoned_;
  int uncaught_ = std::uncaught_exceptions();
};

// A value shared between threads. Every access goes through `with` (preferred: no reference
// escapes the callback) or a Guard from `lock` / `try_lock`. Safe from any thread.
template <class T>
class Guarded {
 public:
  explicit Guarded(T value = {}) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs f(T&) under the lock and returns what f returns. Takes only a recovering or aborting
  // OnPoison; use `try_with` to get the poisoned error instead.
  template <class F>
  decltype(auto) with(F&& f, const OnPoison& on_poison) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) on_poison.on_poisoned();
    detail::PoisonOnUnwind mark(poisoned_);
    return std::invoke(std::forward<F>(f), value_);
  }

  // Like `with`, but reports a poisoned value as an error when `on_poison` is fail().
  template <class F, detail::LockPolicy P>
  auto try_with(F&& f, const P& on_poison) -> Result<std::invoke_result_t<F, T&>> {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) NORU_TRY(detail::on_poisoned(on_poison));
    detail::PoisonOnUnwind mark(poisoned_);
    if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
      std::invoke(std::forward<F>(f), value_);
      return {};
    } else {
      return std::invoke(std::forward<F>(f), value_);
    }
  }

  // Blocks until the lock is free; the Guard keeps it.
  template <detail::LockPolicy P>
  Result<Guard<T>> lock(const P& on_poison) {
    return make_guard(std::unique_lock<std::mutex>(mutex_), on_poison);
  }

  // Never blocks: a held lock is an Error of kind Unavailable "lock busy".
  template <detail::LockPolicy P>
  Result<Guard<T>> try_lock(const P& on_poison) {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return fail(ErrorKind::Unavailable, "lock busy");
    return make_guard(std::move(lock), on_poison);
  }

  // Whether a holder unwound by an exception. A racy snapshot, for tests and diagnostics.
  bool is_poisoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  template <class P>
  Result<Guard<T>> make_guard(std::unique_lock<std::mutex> lock, const P& on_poison) {
    if (poisoned_) NORU_TRY(detail::on_poisoned(on_poison));
    return Guard<T>(std::move(lock), value_, poisoned_);
  }

  std::mutex mutex_;
  bool poisoned_ = false;  // written and read under mutex_
  T value_;
};

}  // namespace noru
