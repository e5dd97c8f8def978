#include "core/sync/guarded.h"

#include <cstdlib>

#include "core/log/log.h"

namespace noru {

namespace {
constexpr std::string_view kTarget = "noru::sync";
}

OnPoison OnPoison::warn(std::string_view target, std::string message) {
  return OnPoison(Action::Warn, std::string(target), std::move(message));
}

OnPoison OnPoison::recover() { return OnPoison(Action::Recover, {}, {}); }

OnPoison OnPoison::fail() { return OnPoison(Action::Fail, {}, {}); }

OnPoison OnPoison::abort(std::string message) {
  return OnPoison(Action::Abort, std::string(kTarget), std::move(message));
}

Status OnPoison::on_poisoned() const {
  switch (action_) {
    case Action::Warn:
      NORU_WARN(target_, "{}", message_);
      return {};
    case Action::Recover:
      return {};
    case Action::Fail:
      return noru::fail(ErrorKind::Internal, "lock poisoned");
    case Action::Abort:
      log::fatal(target_, message_);
  }
  return {};
}

namespace detail {
void require_recovering(const OnPoison& on_poison) {
  if (on_poison.action() != OnPoison::Action::Fail) return;
  log::fatal(kTarget, "Guarded::with cannot report a poisoned lock: use try_with or lock");
}
}  // namespace detail

}  // namespace noru
