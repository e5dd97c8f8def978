/*
 * Reacts to a poisoned lock: logs a warning, stays silent, or ends the process with a message.
 */
#include "core/sync/guarded.h"

#include "core/log/log.h"

namespace noru {

void OnPoison::on_poisoned() const {
  switch (action_) {
    case Action::Warn: NORU_WARN(target_, "{}", message_); return;
    case Action::Recover: return;
    case Action::Abort: log::fatal(target_, message_);
  }
}

}  // namespace noru
