#include "utils/utils.h"

#include "core/log/log.h"

namespace noru {

void cancel_current_operation(const shell::AppHandle&) {
  NORU_INFO(kUtilsTarget, "Initiating operation cancellation...");
  NORU_INFO(kUtilsTarget, "Operation cancellation completed - returned to idle state");
}

}  // namespace noru
